// The controlled cameras' state file "ControlledCameraStates.bin", read as each
// of the two cameras reads it. A refused file leaves the slots as they were; an
// accepted one writes itself back byte for byte, and every record a camera may
// recall holds finite values.
#include "Engine/CameraStateFile.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "camera_states: %s\n", what);
    std::abort();
}

bool Finite(const float *values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

void Check(const uint8_t *data, size_t size, CameraStateLayout layout) {
    CameraStateSlots slots;
    slots[4].valid = 1;
    slots[4].roll = 42;
    const std::vector<uint8_t> before = SerialiseCameraStates(slots);
    if (!ParseCameraStates(data, size, layout, slots)) {
        if (SerialiseCameraStates(slots) != before)
            Fail("a refused file changed the slots");
        return;
    }
    if (size != CAMERA_STATE_FILE_SIZE)
        Fail("a file that is not ten records was accepted");
    const std::vector<uint8_t> written = SerialiseCameraStates(slots);
    if (written.size() != size || std::memcmp(written.data(), data, size) != 0)
        Fail("an accepted file does not write itself back");
    for (const CameraStateRecord &record : slots) {
        if (record.valid > 1 || record.writer > CAMERA_STATE_ORBIT)
            Fail("an unknown valid or writer byte was accepted");
        if (!IsRecallable(record, layout))
            continue;
        if (!Finite(record.position, 3) || !Finite(&record.farPlane, 1) || !Finite(&record.nearPlane, 1) ||
            !Finite(&record.fieldOfView, 1))
            Fail("a recallable record holds a value that is not finite");
        if (layout == CAMERA_STATE_NAVIGATION && !Finite(record.orientation, 16))
            Fail("a recallable orientation is not finite");
        if (layout == CAMERA_STATE_ORBIT && (!Finite(record.centre, 3) || !Finite(record.look, 3)))
            Fail("a recallable orbit is not finite");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Check(data, size, CAMERA_STATE_NAVIGATION);
    Check(data, size, CAMERA_STATE_ORBIT);
    return 0;
}
