// Writes the files of one kind of hostile data (HostileData.h) into a folder,
// to replay by hand what a test of engine_viewer_hostile_tests runs:
//   wine make_hostile_data.exe FOLDER NAME     (the test's name, e.g. SceneParentChain)
//   wine make_hostile_data.exe                 (lists the names)
// It prints the viewer options that place the files: run the viewer with them
// ahead of the demo scene's (see ViewerRun.cpp).

#include "HostileData.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc < 3) {
        for (const HostileData::Case &hostile : HostileData::Cases())
            std::printf("%-40s %s\n", hostile.name, hostile.what);
        return argc == 1 ? 0 : 1;
    }
    for (const HostileData::Case &hostile : HostileData::Cases()) {
        if (argv[2] != std::string(hostile.name))
            continue;
        HostileData::Placement placement;
        placement.folder = argv[1];
        if (!hostile.write(placement)) {
            std::fprintf(stderr, "make_hostile_data: cannot write %s into %s\n", hostile.name, argv[1]);
            return 1;
        }
        std::printf("--data \"%s\"", placement.folder.c_str());
        if (!placement.tuning.empty())
            std::printf(" --tuning \"%s\"", placement.tuning.c_str());
        if (!placement.fonts.empty())
            std::printf(" --fonts \"%s\"", placement.fonts.c_str());
        std::printf(" %s\n", placement.options.c_str());
        return 0;
    }
    std::fprintf(stderr, "make_hostile_data: no kind named %s\n", argv[2]);
    return 1;
}
