// The engine's small helpers for hosts: a blank material and the walk over a
// node tree.

#include "Engine/EngineHelpers.h"
#include "Engine/Material.h"

#include "SceneContainerTestSupport.h"

#include <memory>

namespace {

std::vector<std::string> NamesOf(const std::vector<Object *> &objects) {
    std::vector<std::string> names;
    for (const Object *object : objects)
        names.push_back(object ? object->GetName() : "(null)");
    return names;
}

typedef std::vector<std::string> Names;

} // namespace

TEST(CollectObjectTree, GivesTheRootAndItsDescendantsBreadthFirst) {
    Object root("Root"), a("A"), b("B"), a1("A1"), a2("A2"), b1("B1"), a11("A11");
    root.AddChild(&a);
    root.AddChild(&b);
    a.AddChild(&a1);
    a.AddChild(&a2);
    b.AddChild(&b1);
    a1.AddChild(&a11);
    std::vector<Object *> objects;
    EXPECT_EQ(CollectObjectTree(&root, objects), 7);
    EXPECT_EQ(NamesOf(objects), Names({"Root", "A", "B", "A1", "A2", "B1", "A11"}));
    EXPECT_EQ(root.GetChildCount(), 2u) << "the tree is left as it was";

    std::vector<Object *> leaf;
    EXPECT_EQ(CollectObjectTree(&a11, leaf), 1);
    EXPECT_EQ(CollectObjectTree(nullptr, leaf), 1);

    // The walk starts at the list's first element, whatever was there.
    std::vector<Object *> more = {&b};
    EXPECT_EQ(CollectObjectTree(&a1, more), 4);
    EXPECT_EQ(NamesOf(more), Names({"B", "A1", "B1", "A11"}));
}

TEST(CreateMaterial, IsADefaultMaterialWithZeroColours) {
    std::unique_ptr<Material> material(CreateMaterial());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetName(), "");
    EXPECT_EQ(material->GetEffectPattern(), "Basic.*");
    const D3DMATERIAL9 &colours = material->GetD3DMaterial();
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&colours);
    for (size_t i = 0; i < sizeof colours; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    // A default material is white; this one is not.
    Material plain;
    EXPECT_EQ(plain.GetD3DMaterial().Diffuse.r, 1.0f);
}
