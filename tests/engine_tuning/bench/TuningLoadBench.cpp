// Benchmark, not a test: loading a parameter file of 20,000 parameters with
// TuningControl::LoadFromFile against reading the same file's lines with
// std::getline and splitting them on blanks. Prints both, their ratio (the
// goal is at most 10) and where the load's time goes.
//
// Run by hand under Wine after an x86_64 build:
//   VELORAN_ARCHS=x86_64 VELORAN_TARGETS=engine_tuning_bench tools/build.sh
//   wine build/win64/tests/engine_tuning/engine_tuning_bench.exe [rounds]

#include "Engine/TuningControl.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int PARAMETERS = 20000;

typedef std::chrono::steady_clock Clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Parameters spread over 100 branches of 200, in the forms a saved file holds.
std::string MakeFile() {
    std::string text;
    char line[256];
    for (int i = 0; i < PARAMETERS; ++i) {
        const char *name = "Scene.Group%03d.Param%03d";
        char path[64];
        std::snprintf(path, sizeof(path), name, i / 200, i % 200);
        switch (i % 4) {
        case 0:
            std::snprintf(line, sizeof(line), "%s %.10f\n", path, i * 0.25);
            break;
        case 1:
            std::snprintf(line, sizeof(line), "%s %.10f 0.0099999998 <0.0000000000, 100.0000000000> (2)\n", path,
                          i * 0.5);
            break;
        case 2:
            std::snprintf(line, sizeof(line), "#%s[] 1.0000000000; 2.0000000000; 3.0000000000 (int)\n", path);
            break;
        default:
            std::snprintf(line, sizeof(line), "%s 1.0000000000 (bool) {Off = 0.000000} {On = 1.000000}\n", path);
            break;
        }
        text += line;
    }
    return text;
}

size_t GetlineAndSplit(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::string line;
    std::vector<std::string> tokens;
    size_t count = 0;
    while (std::getline(file, line)) {
        tokens.clear();
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            tokens.push_back(word);
        count += tokens.size();
    }
    return count;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string path = std::string(temp) + "veloran-tuning-bench.txt";
    std::string text = MakeFile();
    std::ofstream(path, std::ios::binary) << text;

    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line + "\n");
    }

    double load = 1e9, plain = 1e9, parse = 1e9, store = 1e9;
    size_t tokens = 0;
    for (int round = 0; round < rounds; ++round) {
        Clock::time_point start = Clock::now();
        {
            TuningControl tuning;
            if (!tuning.LoadFromFile(path, 2))
                std::printf("the load failed\n");
            load = std::min(load, Seconds(start));
        }

        start = Clock::now();
        tokens = GetlineAndSplit(path);
        plain = std::min(plain, Seconds(start));

        // The grammar alone: every line parsed in mode 0, which stores the
        // commented lines nowhere; and again in mode 2 with the tree's stores.
        {
            TuningControl tuning;
            start = Clock::now();
            for (const std::string &line : lines)
                tuning.GetStructLoader().ParseLine(line, 0);
            parse = std::min(parse, Seconds(start));
        }
        {
            TuningControl tuning;
            start = Clock::now();
            for (const std::string &line : lines)
                tuning.GetStructLoader().ParseLine(line, 2);
            store = std::min(store, Seconds(start));
        }
    }
    DeleteFileA(path.c_str());

    std::printf("parameters:                      %d (%zu bytes, %zu blank-separated words)\n", PARAMETERS,
                text.size(), tokens);
    std::printf("TuningControl::LoadFromFile:     %8.2f ms\n", load * 1000);
    std::printf("std::getline and split:          %8.2f ms\n", plain * 1000);
    std::printf("ratio:                           %8.2f (goal: at most 10)\n", load / plain);
    std::printf("of the load, lines in memory:\n");
    std::printf("  parsing (mode 0)               %8.2f ms\n", parse * 1000);
    std::printf("  parsing and storing (mode 2)   %8.2f ms\n", store * 1000);
    std::printf("  reading the file in pieces     %8.2f ms\n", (load - store) * 1000);
    return 0;
}
