// What one more material costs over a large effect file. The file's text and
// its split into Lua chunks, its build with the passes and named variables
// of its technique, are shared by every material that draws with it and by
// the effect manager's cache: a material pays for what it writes, so it
// costs as much over an effect of a megabyte as over one of 100 KB.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineTestHost.h"
#include "PeakMemory.h"
#include "Engine/Material.h"
#include "MaterialTestSupport.h"
#include "TestEffects.h"

namespace {

// More than a material of its own maps and variables may take; a copy of the
// effect files below takes hundreds of kilobytes.
const size_t BYTES_PER_MATERIAL_BOUND = 64 * 1024;
// What the heap may grow by at once, whatever the materials hold.
const size_t HEAP_SLACK = 4 << 20;

class MaterialMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        m_effects.Add("small.xml", LargeMetaEffect("Basic.Small", 100 * 1024));
        m_effects.Add("large.xml", LargeMetaEffect("Basic.Large", 1024 * 1024));
        m_effects.Mount();
    }

    Material &Prepare(const std::string &pattern) {
        m_materials.emplace_back(new Material("M" + std::to_string(m_materials.size())));
        Material &material = *m_materials.back();
        material.SetMapPresent(MAP_SLOT_DIFFUSE, true);
        material.SetEffectPattern(pattern);
        material.GetPassCount();
        return material;
    }

    // The private bytes each of `count` materials adds, prepared over the
    // effect after one that made what they share. It stops as soon as they
    // hold more than the bound allows, so that a copy of the effect per
    // material shows after a few of them.
    size_t BytesPerMaterial(const std::string &pattern, int count) {
        const Material &first = Prepare(pattern);
        EXPECT_NE(nullptr, first.GetBinding().GetTechnique()) << pattern;
        const size_t before = PrivateBytes();
        size_t grown = 0;
        for (int i = 1; i <= count; ++i) {
            Prepare(pattern);
            grown = PrivateBytes() - before;
            if (grown > size_t(i) * BYTES_PER_MATERIAL_BOUND + HEAP_SLACK)
                return grown / size_t(i);
        }
        return grown / size_t(count);
    }

    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    EffectFolder m_effects{"memory"};
    std::vector<std::unique_ptr<Material>> m_materials;
};

} // namespace

TEST_F(MaterialMemoryTest, OneMoreMaterialCostsNoMoreOverAMegabyteEffectThanOverOneOfAHundredKilobytes) {
    const size_t small = BytesPerMaterial("Basic\\.Small", 1000);
    const size_t large = BytesPerMaterial("Basic\\.Large", 1000);
    EXPECT_LT(small, BYTES_PER_MATERIAL_BOUND);
    EXPECT_LT(large, BYTES_PER_MATERIAL_BOUND);
    EXPECT_LT(large, small + 16 * 1024) << "a material's cost grows with its effect file";
    // They draw with the build: a technique of the file's passes.
    const std::string text = LargeMetaEffect("Basic.Large", 1024 * 1024);
    int filePasses = 0;
    for (size_t at = text.find("<Pass>"); at != std::string::npos; at = text.find("<Pass>", at + 1))
        ++filePasses;
    const Technique *technique = m_materials.back()->GetTechnique();
    ASSERT_NE(nullptr, technique);
    EXPECT_EQ("Large0", technique->GetName());
    EXPECT_GT(filePasses, 10);
    EXPECT_EQ(filePasses, technique->GetPassCount());
}
