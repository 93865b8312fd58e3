// A texture file's bytes through the DDS header reader and the trimming of a
// DXT file's largest levels, as a smaller texture request does. Input: the
// number of levels to skip (first byte, 0 to 15), then the file.
//
// Checks: nothing outside the file is read; a trimmed copy is the header with
// the new size and level count followed by exactly the file's bytes after the
// skipped levels; a refusal happens only when those levels reach past the end.
// The image measurer reads the size of what D3DX is given, the file or its trimmed
// copy, as the header says.
#include "Engine/ImageSize.h"
#include "Engine/TextureFormats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "dds: %s\n", what);
    std::abort();
}

uint32_t ReadU32(const unsigned char *at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t levels = data[0] & 15;
    // A copy of exactly the file's size, so that the sanitizer sees any read past it.
    std::vector<unsigned char> file(data + 1, data + size);
    const unsigned char *bytes = file.empty() ? nullptr : file.data();

    DdsHeaderInfo header;
    const bool isDds = ReadDdsHeader(bytes, file.size(), header);
    if (isDds && file.size() < DDS_HEADER_SIZE)
        Fail("a header was read from a file shorter than a header");
    ImageSize measured;
    if (isDds && header.width != 0 && header.height != 0 &&
        (!ReadImageSize(bytes, file.size(), measured) || measured.width != header.width ||
         measured.height != header.height))
        Fail("a DDS file measures as another size than its header's");

    std::vector<unsigned char> trimmed;
    const DdsTrimResult result = SkipDdsTopLevels(bytes, file.size(), levels, trimmed);
    if (result != DdsTrimResult::Trimmed && !trimmed.empty())
        Fail("bytes were written without a trim");
    if (result != DdsTrimResult::Unchanged && (!isDds || !header.IsDxt()))
        Fail("a file that is no DXT DDS was not left alone");

    // What the skip should come to, worked out here independently.
    uint64_t sum = 0;
    uint32_t width = isDds ? header.width : 0, height = isDds ? header.height : 0;
    uint32_t count = isDds ? header.mipMapCount : 0, skipped = 0;
    bool beyond = false;
    while (isDds && header.IsDxt() && skipped < levels && count > 1) {
        uint64_t blocks = ((uint64_t(width) + 3) / 4 ? (uint64_t(width) + 3) / 4 : 1) *
                          ((uint64_t(height) + 3) / 4 ? (uint64_t(height) + 3) / 4 : 1);
        sum += blocks * (header.IsDxt1() ? 8 : 16);
        if (sum > file.size() - DDS_HEADER_SIZE) {
            beyond = true;
            break;
        }
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        --count;
        ++skipped;
    }
    if ((result == DdsTrimResult::Refused) != beyond)
        Fail("refused when the levels fit, or kept levels that reach past the end");
    if (result != DdsTrimResult::Trimmed)
        return 0;
    if (trimmed.size() != file.size() - sum || sum == 0)
        Fail("the trimmed copy has the wrong size");
    if (ReadU32(&trimmed[12]) != height || ReadU32(&trimmed[16]) != width || ReadU32(&trimmed[28]) != count)
        Fail("the trimmed header does not describe the remaining levels");
    if (width != 0 && height != 0 &&
        (!ReadImageSize(trimmed.data(), trimmed.size(), measured) || measured.width != width ||
         measured.height != height))
        Fail("the trimmed copy measures as another size than its header's");
    if (std::memcmp(trimmed.data() + DDS_HEADER_SIZE, file.data() + DDS_HEADER_SIZE + sum,
                    trimmed.size() - DDS_HEADER_SIZE) != 0)
        Fail("the remaining levels are not the file's bytes after the skipped ones");
    return 0;
}
