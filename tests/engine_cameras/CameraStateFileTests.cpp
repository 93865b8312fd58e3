// The state file's records: where each value lies, what a round trip keeps, and
// which files and records are refused.

#include "Engine/CameraStateFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

float FloatAt(const std::vector<uint8_t> &bytes, size_t offset) {
    float value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void PutFloat(std::vector<uint8_t> &bytes, size_t offset, float value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

void SetIdentity(float *orientation) {
    for (int i = 0; i < 16; ++i)
        orientation[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Slot 1 stored by the free-flying camera, slot 2 by the orbiting one.
CameraStateSlots TwoStoredSlots() {
    CameraStateSlots slots;
    CameraStateRecord &navigation = slots[1];
    navigation.valid = 1;
    navigation.writer = CAMERA_STATE_NAVIGATION;
    navigation.position[0] = 1;
    navigation.position[1] = 2;
    navigation.position[2] = 3;
    SetIdentity(navigation.orientation);
    navigation.farPlane = 5000;
    navigation.nearPlane = 5;
    navigation.fieldOfView = 0.9f;
    CameraStateRecord &orbit = slots[2];
    orbit.valid = 1;
    orbit.writer = CAMERA_STATE_ORBIT;
    orbit.position[2] = 300;
    orbit.look[1] = 1;
    orbit.farPlane = 9000;
    orbit.nearPlane = 9;
    orbit.fieldOfView = 1.2f;
    orbit.roll = 0.25f;
    return slots;
}

} // namespace

TEST(CameraStateFile, EmptySlotsAreZeroBytes) {
    const std::vector<uint8_t> bytes = SerialiseCameraStates(CameraStateSlots());
    ASSERT_EQ(1280u, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(0, bytes[i]) << "byte " << i;
    EXPECT_STREQ("ControlledCameraStates.bin", CAMERA_STATE_FILE_NAME);
}

TEST(CameraStateFile, ValuesLieAtTheirOffsets) {
    CameraStateSlots slots;
    CameraStateRecord &record = slots[3];
    for (int i = 0; i < 3; ++i) {
        record.position[i] = 10.0f + i;
        record.centre[i] = 20.0f + i;
        record.look[i] = 30.0f + i;
    }
    for (int i = 0; i < 16; ++i)
        record.orientation[i] = 40.0f + i;
    record.valid = 1;
    record.writer = CAMERA_STATE_ORBIT;
    record.kept[0] = 0xAB;
    record.kept[1] = 0xCD;
    record.farPlane = 112;
    record.nearPlane = 116;
    record.fieldOfView = 120;
    record.roll = 124;
    const std::vector<uint8_t> bytes = SerialiseCameraStates(slots);
    const size_t base = 3 * 128;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(10.0f + i, FloatAt(bytes, base + 0 + 4 * i));
        EXPECT_EQ(20.0f + i, FloatAt(bytes, base + 12 + 4 * i));
        EXPECT_EQ(30.0f + i, FloatAt(bytes, base + 24 + 4 * i));
    }
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(40.0f + i, FloatAt(bytes, base + 36 + 4 * i));
    for (size_t i = 100; i < 108; ++i)
        EXPECT_EQ(0, bytes[base + i]);
    EXPECT_EQ(1, bytes[base + 108]);
    EXPECT_EQ(2, bytes[base + 109]);
    EXPECT_EQ(0xAB, bytes[base + 110]);
    EXPECT_EQ(0xCD, bytes[base + 111]);
    EXPECT_EQ(112.0f, FloatAt(bytes, base + 112));
    EXPECT_EQ(116.0f, FloatAt(bytes, base + 116));
    EXPECT_EQ(120.0f, FloatAt(bytes, base + 120));
    EXPECT_EQ(124.0f, FloatAt(bytes, base + 124));
}

TEST(CameraStateFile, RoundTripKeepsEveryByte) {
    std::vector<uint8_t> bytes = SerialiseCameraStates(TwoStoredSlots());
    // Bytes neither camera stores in its own records come back as they were.
    for (size_t record = 0; record < 10; ++record)
        for (size_t i = 100; i < 108; ++i)
            bytes[record * 128 + i] = uint8_t(record * 16 + i);
    PutFloat(bytes, 128 + 12, 77.0f);
    CameraStateSlots slots;
    ASSERT_TRUE(ParseCameraStates(bytes.data(), bytes.size(), CAMERA_STATE_NAVIGATION, slots));
    EXPECT_EQ(bytes, SerialiseCameraStates(slots));
    ASSERT_TRUE(ParseCameraStates(bytes.data(), bytes.size(), CAMERA_STATE_ORBIT, slots));
    EXPECT_EQ(bytes, SerialiseCameraStates(slots));
}

TEST(CameraStateFile, EachCameraRecallsOnlyItsOwnRecords) {
    const CameraStateSlots slots = TwoStoredSlots();
    EXPECT_TRUE(IsRecallable(slots[1], CAMERA_STATE_NAVIGATION));
    EXPECT_FALSE(IsRecallable(slots[1], CAMERA_STATE_ORBIT));
    EXPECT_TRUE(IsRecallable(slots[2], CAMERA_STATE_ORBIT));
    EXPECT_FALSE(IsRecallable(slots[2], CAMERA_STATE_NAVIGATION));
    EXPECT_FALSE(IsRecallable(slots[0], CAMERA_STATE_NAVIGATION));
    EXPECT_FALSE(IsRecallable(slots[0], CAMERA_STATE_ORBIT));
    // A record marked valid by no known camera is recalled by neither.
    CameraStateRecord unmarked = slots[1];
    unmarked.writer = CAMERA_STATE_UNMARKED;
    EXPECT_FALSE(IsRecallable(unmarked, CAMERA_STATE_NAVIGATION));
}

TEST(CameraStateFile, DamagedFilesAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        CameraStateLayout reader;
        std::function<void(std::vector<uint8_t> &)> damage;
    } cases[] = {
        {"empty", CAMERA_STATE_NAVIGATION, [](std::vector<uint8_t> &b) { b.clear(); }},
        {"one byte short", CAMERA_STATE_NAVIGATION, [](std::vector<uint8_t> &b) { b.pop_back(); }},
        {"nine records", CAMERA_STATE_ORBIT, [](std::vector<uint8_t> &b) { b.resize(9 * 128); }},
        {"one byte long", CAMERA_STATE_NAVIGATION, [](std::vector<uint8_t> &b) { b.push_back(0); }},
        {"valid byte 2", CAMERA_STATE_NAVIGATION, [](std::vector<uint8_t> &b) { b[5 * 128 + 108] = 2; }},
        {"unknown writer", CAMERA_STATE_ORBIT, [](std::vector<uint8_t> &b) { b[7 * 128 + 109] = 3; }},
        {"position not a number", CAMERA_STATE_NAVIGATION,
         [nan](std::vector<uint8_t> &b) { PutFloat(b, 128 + 4, nan); }},
        {"orientation infinite", CAMERA_STATE_NAVIGATION,
         [infinity](std::vector<uint8_t> &b) { PutFloat(b, 128 + 36 + 4 * 5, infinity); }},
        {"orientation scaled", CAMERA_STATE_NAVIGATION,
         [](std::vector<uint8_t> &b) { PutFloat(b, 128 + 36, 2.0f); }},
        {"orientation rows not apart", CAMERA_STATE_NAVIGATION,
         [](std::vector<uint8_t> &b) {
             PutFloat(b, 128 + 36 + 4 * 4, 1.0f);
             PutFloat(b, 128 + 36 + 4 * 5, 0.0f);
         }},
        {"field of view half a turn", CAMERA_STATE_NAVIGATION,
         [](std::vector<uint8_t> &b) { PutFloat(b, 128 + 120, 3.1416f); }},
        {"far plane not a number", CAMERA_STATE_NAVIGATION,
         [nan](std::vector<uint8_t> &b) { PutFloat(b, 128 + 112, nan); }},
        {"look of no length", CAMERA_STATE_ORBIT, [](std::vector<uint8_t> &b) { PutFloat(b, 2 * 128 + 28, 0.0f); }},
        {"centre infinite", CAMERA_STATE_ORBIT,
         [infinity](std::vector<uint8_t> &b) { PutFloat(b, 2 * 128 + 12, -infinity); }},
        {"roll not a number", CAMERA_STATE_ORBIT, [nan](std::vector<uint8_t> &b) { PutFloat(b, 2 * 128 + 124, nan); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = SerialiseCameraStates(TwoStoredSlots());
        c.damage(bytes);
        CameraStateSlots slots;
        slots[9].valid = 1;   // a mark that a refused read must leave
        EXPECT_FALSE(ParseCameraStates(bytes.data(), bytes.size(), c.reader, slots));
        EXPECT_EQ(1, slots[9].valid);
    }
}

TEST(CameraStateFile, TheOtherCamerasDamageIsNotARefusal) {
    // An orbiting record without a look, read by the free-flying camera, which
    // neither recalls nor checks it.
    std::vector<uint8_t> bytes = SerialiseCameraStates(TwoStoredSlots());
    PutFloat(bytes, 2 * 128 + 28, 0.0f);
    CameraStateSlots slots;
    EXPECT_TRUE(ParseCameraStates(bytes.data(), bytes.size(), CAMERA_STATE_NAVIGATION, slots));
    EXPECT_FALSE(IsRecallable(slots[2], CAMERA_STATE_NAVIGATION));
    EXPECT_TRUE(IsRecallable(slots[1], CAMERA_STATE_NAVIGATION));
}

TEST(CameraStateFile, NullDataIsRefused) {
    CameraStateSlots slots;
    EXPECT_FALSE(ParseCameraStates(nullptr, 1280, CAMERA_STATE_NAVIGATION, slots));
}
