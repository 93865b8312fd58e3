#include <gtest/gtest.h>

#include "foundation/ComReference.h"

#include <windows.h>
#include <unknwn.h>

namespace {

// An object that counts its references and tells when it is gone.
class CCountedObject : public IUnknown {
public:
    explicit CCountedObject(bool &destroyed) : m_references(1), m_destroyed(destroyed) { m_destroyed = false; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
        if (id == __uuidof(IUnknown)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            m_destroyed = true;
            delete this;
        }
        return left;
    }

    // The references other than the caller's probe.
    ULONG Count() {
        AddRef();
        return Release();
    }

private:
    virtual ~CCountedObject() = default;

    ULONG m_references;
    bool &m_destroyed;
};

using Microsoft::WRL::ComPtr;

TEST(ComReference, AnAdoptedObjectKeepsTheOneReferenceItCameWith) {
    bool destroyed = true;
    {
        CCountedObject *fresh = new CCountedObject(destroyed);
        ComPtr<IUnknown> holder;
        AdoptReference(holder, fresh);
        EXPECT_EQ(1u, fresh->Count());
        EXPECT_EQ(fresh, holder.Get());

        CCountedObject *other = new CCountedObject(destroyed);
        const ComPtr<IUnknown> second = AdoptReference<IUnknown>(other);
        EXPECT_EQ(1u, other->Count());
    }
    // Both holders gone: nothing is left alive.
    EXPECT_TRUE(destroyed);
}

TEST(ComReference, AdoptingReleasesWhatTheHolderHeldBefore) {
    bool firstDestroyed = false, secondDestroyed = false;
    ComPtr<IUnknown> holder;
    AdoptReference(holder, new CCountedObject(firstDestroyed));
    CCountedObject *second = new CCountedObject(secondDestroyed);
    AdoptReference(holder, second);
    EXPECT_TRUE(firstDestroyed);
    EXPECT_EQ(1u, second->Count());
    AdoptReference(holder, nullptr);
    EXPECT_TRUE(secondDestroyed);
    EXPECT_EQ(nullptr, holder.Get());
}

// Why the helper exists: this toolchain's Attach adds a reference, so an object
// handed to it fresh would never be destroyed.
TEST(ComReference, AttachOfThisToolchainAddsAReference) {
    bool destroyed = false;
    CCountedObject *fresh = new CCountedObject(destroyed);
    {
        ComPtr<IUnknown> holder;
        holder.Attach(fresh);
        EXPECT_EQ(2u, fresh->Count());
    }
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(0u, fresh->Release());
    EXPECT_TRUE(destroyed);
}

} // namespace
