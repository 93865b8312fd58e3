// The text descriptor of the self-drawing font (BMFont "common" and "char"
// lines) as Font reads it from a file or a resource. Glyphs only come from
// "char" lines after a "common" line with a texture size: every glyph value is
// finite, and the base never wraps below 0.
#include "Engine/FontDescriptor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "fontdescriptor: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FontDescriptor descriptor;
    descriptor.Read(reinterpret_cast<const char *>(data), size);
    if (descriptor.height != float(descriptor.base))
        Fail("a height other than the base");
    for (const FontDescriptorGlyph &g : descriptor.glyphs) {
        const float values[] = {g.u, g.v, g.du, g.dv, g.width, g.height, g.xOffset, g.yOffset, g.advance};
        for (float v : values)
            if (!std::isfinite(v))
                Fail("a glyph value that is not finite");
    }
    return 0;
}
