// Writes the seeds of the camera_states fuzz target into a folder (run by hand
// under Wine): state files of each camera and of both, and the damaged files
// of the state file tests.
//
//   wine make_camera_state_seeds.exe tools/fuzz/corpus/camera_states
#include "Engine/CameraStateFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Write(const std::string &folder, const char *name, const std::vector<uint8_t> &bytes) {
    const std::string path = folder + "/" + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void StoreNavigation(CameraStateRecord &record, float angle) {
    record.valid = 1;
    record.writer = CAMERA_STATE_NAVIGATION;
    const float c = std::cos(angle), s = std::sin(angle);
    const float orientation[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
    std::memcpy(record.orientation, orientation, sizeof(orientation));
    record.position[0] = 100;
    record.position[1] = 50;
    record.position[2] = -20;
    record.nearPlane = 2;
    record.farPlane = 70000;
    record.fieldOfView = 1.0471976f;
}

void StoreOrbit(CameraStateRecord &record) {
    record.valid = 1;
    record.writer = CAMERA_STATE_ORBIT;
    record.position[2] = 20000;
    record.look[1] = 1;
    record.nearPlane = 2;
    record.farPlane = 70000;
    record.fieldOfView = 1.0471976f;
    record.roll = 0.3f;
}

void PutFloat(std::vector<uint8_t> &bytes, size_t offset, float value) { std::memcpy(&bytes[offset], &value, 4); }

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_camera_state_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    CameraStateSlots empty;
    Write(folder, "seed-empty", SerialiseCameraStates(empty));

    CameraStateSlots navigation;
    StoreNavigation(navigation[1], 0.5f);
    StoreNavigation(navigation[7], -1.0f);
    Write(folder, "seed-navigation", SerialiseCameraStates(navigation));

    CameraStateSlots orbit;
    StoreOrbit(orbit[1]);
    StoreOrbit(orbit[3]);
    Write(folder, "seed-orbit", SerialiseCameraStates(orbit));

    CameraStateSlots both = navigation;
    StoreOrbit(both[2]);
    both[5].kept[0] = 0x5A;
    both[5].reserved[1] = 0xDEADBEEF;
    Write(folder, "seed-both", SerialiseCameraStates(both));

    std::vector<uint8_t> bytes = SerialiseCameraStates(both);
    Write(folder, "hostile-short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    Write(folder, "hostile-long", longer);
    std::vector<uint8_t> damaged = bytes;
    damaged[5 * 128 + 108] = 2;
    Write(folder, "hostile-valid-byte", damaged);
    damaged = bytes;
    damaged[6 * 128 + 109] = 9;
    Write(folder, "hostile-writer-byte", damaged);
    damaged = bytes;
    PutFloat(damaged, 128 + 4, NAN);
    Write(folder, "hostile-position-nan", damaged);
    damaged = bytes;
    PutFloat(damaged, 128 + 36, 2.0f);
    Write(folder, "hostile-orientation-scaled", damaged);
    damaged = bytes;
    PutFloat(damaged, 2 * 128 + 28, 0.0f);
    Write(folder, "hostile-look-zero", damaged);
    damaged = bytes;
    PutFloat(damaged, 2 * 128 + 120, INFINITY);
    Write(folder, "hostile-fov-infinite", damaged);
    return 0;
}
