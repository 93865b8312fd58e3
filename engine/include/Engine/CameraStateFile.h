#pragma once
// The controlled cameras' state file "ControlledCameraStates.bin": ten 128-byte
// records back to back (1280 bytes, no header), record i for digit key i, all
// values little-endian IEEE single floats.
//
//   0  position x, y, z             100  two reserved 32-bit values (0)
//  12  orbit centre x, y, z         108  valid: 1 stored, 0 empty
//  24  look direction x, y, z       109  writer: which camera stored the record
//  36  orientation, 16 floats,      110  two bytes kept as read
//      row by row                   112  far plane   116  near plane
//                                   120  field of view (radians)   124  roll (radians)
//
// The free-flying camera stores position, orientation, planes and field of view;
// the orbiting camera position, centre, look direction, planes, field of view and
// roll. A camera rewrites every byte it does not store as it was read. The writer
// byte tells the two apart, so neither recalls the other's records. The reader
// needs no window and no device, so it also builds natively for fuzzing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The writer byte of a record.
enum CameraStateLayout : uint8_t {
    CAMERA_STATE_UNMARKED = 0,     // never stored by either camera
    CAMERA_STATE_NAVIGATION = 1,   // CControlledCamera
    CAMERA_STATE_ORBIT = 2,        // CRoundControlledCamera
};

struct CameraStateRecord {
    static constexpr size_t SIZE = 128;

    // Every byte zero: an empty record.
    CameraStateRecord();

    float position[3];
    float centre[3];
    float look[3];
    float orientation[16];
    uint32_t reserved[2];
    uint8_t valid;
    uint8_t writer;
    uint8_t kept[2];
    float farPlane;
    float nearPlane;
    float fieldOfView;
    float roll;
};

const size_t CAMERA_STATE_COUNT = 10;
const size_t CAMERA_STATE_FILE_SIZE = CAMERA_STATE_COUNT * CameraStateRecord::SIZE;
extern const char CAMERA_STATE_FILE_NAME[];   // "ControlledCameraStates.bin"

typedef std::array<CameraStateRecord, CAMERA_STATE_COUNT> CameraStateSlots;

// Reads a whole state file into `slots` for a camera of `layout`. False, with
// `slots` untouched, when the bytes are not ten records (a short or long file),
// a valid or writer byte holds an unknown value, or a stored record of `layout`
// holds values that camera cannot recall (not finite, an orientation that is
// not a rotation, a look direction of no length, a field of view of half a turn
// or more). Records of the other layout are read as they are and left alone.
bool ParseCameraStates(const uint8_t *data, size_t size, CameraStateLayout layout, CameraStateSlots &slots);

// The ten records as the file holds them.
std::vector<uint8_t> SerialiseCameraStates(const CameraStateSlots &slots);

// Whether a camera of `layout` may recall the record: stored by that layout
// and sound as ParseCameraStates checks it.
bool IsRecallable(const CameraStateRecord &record, CameraStateLayout layout);

// Reads the named file with the C runtime; false (slots untouched) when it does
// not open or is refused by ParseCameraStates.
bool LoadCameraStateFile(const char *fileName, CameraStateLayout layout, CameraStateSlots &slots);
// Writes the ten records in one block; false when the file does not open or the
// write falls short.
bool SaveCameraStateFile(const char *fileName, const CameraStateSlots &slots);
