#include "Engine/CameraStateFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

const char CAMERA_STATE_FILE_NAME[] = "ControlledCameraStates.bin";

namespace {

// Rows of an orientation built from many small turns drift a little from unit
// length; a stored matrix further off than this is not a rotation.
const float kRotationTolerance = 0.01f;
const float kHalfTurn = 3.14159265f;

// Offsets of the record's fields in the file.
const size_t kPosition = 0;
const size_t kCentre = 12;
const size_t kLook = 24;
const size_t kOrientation = 36;
const size_t kReserved = 100;
const size_t kValid = 108;
const size_t kWriter = 109;
const size_t kKept = 110;
const size_t kFarPlane = 112;
const size_t kNearPlane = 116;
const size_t kFieldOfView = 120;
const size_t kRoll = 124;

// Hands every field of the record to `transfer` (offset in the file, field,
// byte size), in file order. The file is little-endian, as is every target of
// this code, so a field's bytes are copied as they are.
template <class Record, class Transfer>
void ForEachField(Record &record, Transfer transfer) {
    transfer(kPosition, record.position, sizeof(record.position));
    transfer(kCentre, record.centre, sizeof(record.centre));
    transfer(kLook, record.look, sizeof(record.look));
    transfer(kOrientation, record.orientation, sizeof(record.orientation));
    transfer(kReserved, record.reserved, sizeof(record.reserved));
    transfer(kValid, &record.valid, sizeof(record.valid));
    transfer(kWriter, &record.writer, sizeof(record.writer));
    transfer(kKept, record.kept, sizeof(record.kept));
    transfer(kFarPlane, &record.farPlane, sizeof(record.farPlane));
    transfer(kNearPlane, &record.nearPlane, sizeof(record.nearPlane));
    transfer(kFieldOfView, &record.fieldOfView, sizeof(record.fieldOfView));
    transfer(kRoll, &record.roll, sizeof(record.roll));
}

CameraStateRecord ReadRecord(const uint8_t *bytes) {
    CameraStateRecord record;
    ForEachField(record, [bytes](size_t offset, void *field, size_t size) { std::memcpy(field, bytes + offset, size); });
    return record;
}

void WriteRecord(const CameraStateRecord &record, uint8_t *bytes) {
    ForEachField(record, [bytes](size_t offset, const void *field, size_t size) {
        std::memcpy(bytes + offset, field, size);
    });
}

bool AllFinite(const float *values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

float Dot3(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The upper 3 x 3 of a row-by-row 4 x 4 matrix has orthonormal rows.
bool IsRotation(const float *m) {
    const float *rows[3] = {m, m + 4, m + 8};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(Dot3(rows[i], rows[i]) - 1.0f) > kRotationTolerance)
            return false;
        for (int j = i + 1; j < 3; ++j)
            if (std::fabs(Dot3(rows[i], rows[j])) > kRotationTolerance)
                return false;
    }
    return true;
}

bool IsSound(const CameraStateRecord &record, CameraStateLayout layout) {
    const float planes[4] = {record.farPlane, record.nearPlane, record.fieldOfView, record.roll};
    if (!AllFinite(planes, 4) || !AllFinite(record.position, 3) || record.fieldOfView >= kHalfTurn)
        return false;
    if (layout == CAMERA_STATE_NAVIGATION)
        return AllFinite(record.orientation, 16) && IsRotation(record.orientation);
    return AllFinite(record.centre, 3) && AllFinite(record.look, 3) && Dot3(record.look, record.look) > 1e-12f;
}

} // namespace

CameraStateRecord::CameraStateRecord()
    : position(), centre(), look(), orientation(), reserved(), valid(0), writer(0), kept(), farPlane(0),
      nearPlane(0), fieldOfView(0), roll(0) {}

bool IsRecallable(const CameraStateRecord &record, CameraStateLayout layout) {
    return record.valid == 1 && record.writer == layout && IsSound(record, layout);
}

bool ParseCameraStates(const uint8_t *data, size_t size, CameraStateLayout layout, CameraStateSlots &slots) {
    if (!data || size != CAMERA_STATE_FILE_SIZE)
        return false;
    CameraStateSlots read;
    for (size_t i = 0; i < CAMERA_STATE_COUNT; ++i) {
        const CameraStateRecord record = ReadRecord(data + i * CameraStateRecord::SIZE);
        if (record.valid > 1 || record.writer > CAMERA_STATE_ORBIT)
            return false;
        if (record.valid == 1 && record.writer == layout && !IsSound(record, layout))
            return false;
        read[i] = record;
    }
    slots = read;
    return true;
}

std::vector<uint8_t> SerialiseCameraStates(const CameraStateSlots &slots) {
    std::vector<uint8_t> bytes(CAMERA_STATE_FILE_SIZE);
    for (size_t i = 0; i < CAMERA_STATE_COUNT; ++i)
        WriteRecord(slots[i], bytes.data() + i * CameraStateRecord::SIZE);
    return bytes;
}

namespace {

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
typedef std::unique_ptr<FILE, FileCloser> FileHandle;

} // namespace

bool LoadCameraStateFile(const char *fileName, CameraStateLayout layout, CameraStateSlots &slots) {
    FileHandle file(std::fopen(fileName, "rb"));
    if (!file)
        return false;
    // One byte more than a state file holds, so that a longer file is seen.
    uint8_t bytes[CAMERA_STATE_FILE_SIZE + 1];
    const size_t size = std::fread(bytes, 1, sizeof(bytes), file.get());
    return ParseCameraStates(bytes, size, layout, slots);
}

bool SaveCameraStateFile(const char *fileName, const CameraStateSlots &slots) {
    const std::vector<uint8_t> bytes = SerialiseCameraStates(slots);
    FileHandle file(std::fopen(fileName, "wb"));
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    return std::fclose(file.release()) == 0 && written;
}
