#pragma once
// What the writers of hostile data share: files, protobuf fields written by
// hand, black PNGs of any size, and the demo scene's records with the checks
// of a scene file against the engine's bounds.

#include "Engine/SceneFile.h"
#include "Engine/ScenePack.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace HostileData {

struct Placement;

class FileWriter {
public:
    explicit FileWriter(const std::string &path);
    ~FileWriter() { Close(); }
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    void Write(const void *bytes, size_t size);
    void Write(const std::string &bytes) { Write(bytes.data(), bytes.size()); }
    bool Close();

private:
    FILE *m_file;
    bool m_ok;
};

bool WriteFile(const std::string &path, const std::string &bytes);
bool ReadFile(const std::string &path, std::string &bytes);
std::string Repeated(const std::string &piece, size_t count);

void PutBigEndian32(std::string &bytes, uint32_t value);
void PutLittleEndian32(std::string &bytes, uint32_t value);
void PutVarint(std::string &bytes, uint64_t value);
// A length-delimited field of a protobuf message.
std::string Field(int number, const std::string &payload);

// A PNG of black pixels, 8 bits a channel (3: RGB, 4: RGBA), compressed as
// tightly as deflate can; made row by row, so a huge image costs little memory
// to make. BlackPng keeps it in memory: an image of 4096 x 4096 is about 50 KB.
std::string BlackPng(int width, int height, int channels);

// The demo scene's records, and its scene file in the case's folder.
ScenePack::Scene Night();
bool WriteScene(const Placement &placement, const ScenePack::Scene &scene);
// The properties of the demo scene's geometry object of that name, or null.
ScenePack::ObjectProperties *FindObject(ScenePack::Scene &scene, const std::string &name);

// The records of a scene file's bytes as the engine counts them, and whether
// the file is within every bound the engine reads a file under.
SceneFileCounts CountRecords(const std::string &bytes);
bool WithinSceneFileBounds(const std::string &bytes);

// `first` and the number in seven digits.
std::string NumberedName(char first, int number);

} // namespace HostileData
