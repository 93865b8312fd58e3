/*
 * Builds file contents as byte strings and puts them on disk. The Put functions append to a string
 * the caller owns, so a format is made by calling them in file order; PutChunk and Field add the
 * lengths that frame a payload. FileWriter carries a failure from any step through to Close, whose
 * result is the one to check. The scene helpers hand out the demo scene to be changed, then
 * measure its serialized bytes. Failures come back as false, null or an empty string.
 */
#include "HostileFiles.h"

#include "HostileData.h"
#include "NightScene.h"
#include "SceneFixtures.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace HostileData {

// ---------------------------------------------------------------------------
// Files

FileWriter::FileWriter(const std::string &path) : m_file(std::fopen(path.c_str(), "wb")), m_ok(m_file != nullptr) {}

void FileWriter::Write(const void *bytes, size_t size) {
    // After one failure m_ok stays false and later writes do nothing, so a caller can write many
    // pieces and check only Close. m_ok is also what keeps a failed open's null file from fwrite.
    if (m_ok && size && std::fwrite(bytes, 1, size, m_file) != size)
        m_ok = false;
}

bool FileWriter::Close() {
    // fclose flushes what is still buffered, so a full disk may show up only here. Clearing m_file
    // makes a second Close, such as the destructor's, harmless.
    if (m_file && std::fclose(m_file) != 0)
        m_ok = false;
    m_file = nullptr;
    return m_ok;
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    FileWriter file(path);
    file.Write(bytes);
    return file.Close();
}

bool ReadFile(const std::string &path, std::string &bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::stringstream text;
    text << file.rdbuf();
    bytes = text.str();
    return true;
}

std::string Repeated(const std::string &piece, size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

void PutBigEndian32(std::string &bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char((value >> shift) & 0xFF);
}

void PutLittleEndian32(std::string &bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((value >> shift) & 0xFF);
}

void PutVarint(std::string &bytes, uint64_t value) {
    // Seven bits a byte, lowest first, the high bit set on all but the last: 300 becomes AC 02.
    // Zero still takes one byte.
    while (value >= 0x80) {
        bytes += char(0x80 | (value & 0x7F));
        value >>= 7;
    }
    bytes += char(value);
}

std::string Field(int number, const std::string &payload) {
    std::string bytes;
    // The low three bits are the wire type, 2 for length-delimited: field 3 gives the tag 0x1A.
    PutVarint(bytes, uint64_t(number) << 3 | 2);
    PutVarint(bytes, payload.size());
    return bytes + payload;
}

// ---------------------------------------------------------------------------
// PNG

namespace {

void PutChunk(std::string &png, const char *type, const std::string &data) {
    PutBigEndian32(png, uint32_t(data.size()));
    png.append(type, 4);
    png += data;
    // The checksum runs over type and data but not the length, and the length counts the data
    // alone.
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()));
    PutBigEndian32(png, uint32_t(crc));
}

} // namespace

std::string BlackPng(int width, int height, int channels) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBigEndian32(header, uint32_t(width));
    PutBigEndian32(header, uint32_t(height));
    header += char(8);                          // bits a channel
    header += char(channels == 4 ? 6 : 2);      // RGBA or RGB
    header.append(3, '\0');                     // deflate, adaptive filters, no interlace
    PutChunk(png, "IHDR", header);

    z_stream stream = {};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        return std::string();
    // One row serves the whole image: 4096 RGB pixels take 1 + 12,288 bytes.
    std::vector<unsigned char> row(1 + size_t(width) * size_t(channels), 0);   // filter 0, black
    std::string data;
    std::string out(1 << 16, '\0');
    bool ok = true;
    const auto pump = [&](int flush) {
        int result;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(&out[0]);
            stream.avail_out = uInt(out.size());
            result = deflate(&stream, flush);
            data.append(out, 0, out.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
        ok = ok && (result == Z_OK || result == Z_BUF_ERROR || result == Z_STREAM_END);
    };
    for (int y = 0; y < height && ok; ++y) {
        // deflate moves next_in forward, so each line must point it back at the row.
        stream.next_in = row.data();
        stream.avail_in = uInt(row.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&stream);
    if (!ok)
        return std::string();
    PutChunk(png, "IDAT", data);
    PutChunk(png, "IEND", "");
    return png;
}

// ---------------------------------------------------------------------------
// Scenes

ScenePack::Scene Night() {
    ScenePack::Scene scene;
    NightScene::BuildNightScene(scene);
    return scene;
}

bool WriteScene(const Placement &placement, const ScenePack::Scene &scene) {
    return SceneFixtures::WriteSceneFile(placement.folder + "\\" + NightScene::SCENE_FILE, scene);
}

ScenePack::ObjectProperties *FindObject(ScenePack::Scene &scene, const std::string &name) {
    for (ScenePack::GeomObject &object : *scene.mutable_geomobject())
        if (object.object().name() == name)
            return object.mutable_object();
    return nullptr;
}

SceneFileCounts CountRecords(const std::string &bytes) {
    google::protobuf::io::ArrayInputStream input(bytes.data(), int(bytes.size()));
    return CountSceneFileRecords(input);
}

bool WithinSceneFileBounds(const std::string &bytes) {
    const SceneFileCounts counts = CountRecords(bytes);
    // Incomplete counts fail whatever their numbers; a file exactly at a bound passes.
    return counts.complete && bytes.size() <= size_t(SCENE_FILE_MAX_BYTES) &&
           counts.records <= SCENE_FILE_MAX_RECORDS && counts.objects <= SCENE_FILE_MAX_OBJECTS &&
           counts.materials <= SCENE_FILE_MAX_MATERIALS;
}

std::string NumberedName(char first, int number) {
    char name[16];
    // 'T' and 42 give "T0000042". The width is fixed only up to 9,999,999, and WriteLargestScene
    // relies on it to keep its items one size.
    std::snprintf(name, sizeof name, "%c%07d", first, number);
    return name;
}

} // namespace HostileData
