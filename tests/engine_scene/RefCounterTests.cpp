// The intrusive reference count.

#include "Engine/RefCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Counts its own destructions.
class Counted : public RefCounter {
public:
    explicit Counted(int *destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++*m_destroyed; }

private:
    int *m_destroyed;
};

// A list that holds one reference per entry, as the scene's lists do.
class ReferenceList {
public:
    ReferenceList() { m_entries.reserve(4); }
    ~ReferenceList() {
        for (Counted *entry : m_entries)
            entry->Release();
    }
    void Add(Counted *object) {
        object->AddRef();
        m_entries.push_back(object);
    }
    // Takes the new reference first, then drops the old one.
    void Replace(size_t index, Counted *object) {
        object->AddRef();
        m_entries[index]->Release();
        m_entries[index] = object;
    }

private:
    std::vector<Counted *> m_entries;
};

} // namespace

TEST(RefCounter, StoredOnceThenDroppedIsDeleted) {
    int destroyed = 0;
    {
        ReferenceList list;
        // The creator's temporary reference, the list's own, then the temporary dropped.
        Counted *object = new Counted(&destroyed);
        EXPECT_EQ(0, object->GetRefCount());
        object->AddRef();
        list.Add(object);
        object->Release();
        EXPECT_EQ(1, object->GetRefCount());
        EXPECT_EQ(0, destroyed);
    }
    EXPECT_EQ(1, destroyed);
}

TEST(RefCounter, DroppingOneOfTwoKeepsTheObject) {
    int destroyed = 0;
    Counted *object = new Counted(&destroyed);
    object->AddRef();
    object->AddRef();
    object->Release();
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(1, object->GetRefCount());
    object->Release();
    EXPECT_EQ(1, destroyed);
}

TEST(RefCounter, CopiesStartWithoutReferences) {
    int destroyed = 0;
    ReferenceList a, b, c;
    Counted *original = new Counted(&destroyed);
    a.Add(original);
    b.Add(original);
    c.Add(original);
    std::unique_ptr<Counted> copy(new Counted(*original));
    EXPECT_EQ(0, copy->GetRefCount());
    EXPECT_EQ(3, original->GetRefCount());
    Counted assigned(&destroyed);
    assigned.AddRef();
    assigned = *original;
    EXPECT_EQ(1, assigned.GetRefCount());
    EXPECT_EQ(3, original->GetRefCount());
}

TEST(RefCounter, ReplacingAnEntryWithItselfKeepsIt) {
    int destroyed = 0;
    {
        ReferenceList list;
        Counted *object = new Counted(&destroyed);
        list.Add(object);
        list.Replace(0, object);
        EXPECT_EQ(0, destroyed);
        EXPECT_EQ(1, object->GetRefCount());
    }
    EXPECT_EQ(1, destroyed);
}
