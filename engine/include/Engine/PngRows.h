#pragma once
// A PNG's compressed rows measured against what its header says they hold. A
// PNG decoder inflates the whole of its data, rows past the image's last
// included: deflate makes about a thousand bytes of a byte, so a 190 KB file of
// a 1 x 1 image inflated 200 MB inside D3DX (0.7 s), and a file of a few MB
// held it for seconds.

#include <cstddef>
#include <cstdint>

// The bytes of filtered rows the header of a PNG declares (IHDR's sides, bit
// depth, colour type and interlacing; each row with its filter byte), or 0 when
// the bytes hold no header whose rows have a size.
uint64_t GetPngRowBytes(const unsigned char *bytes, size_t count);

// True when the PNG's data (its IDAT chunks, in order) inflates to more than
// `rowBytes`: the inflation stops one byte past them, so the work is bounded by
// what the header declares. False for data that ends, breaks off or is
// damaged within them (the decoder refuses what is damaged).
bool InflatesPastRows(const unsigned char *bytes, size_t count, uint64_t rowBytes);
