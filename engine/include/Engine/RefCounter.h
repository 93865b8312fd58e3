#pragma once
// An intrusive reference count. A new object and every copy start with no
// references; the last Release deletes the object. Render thread only.

#include <cstdint>

class RefCounter {
public:
    RefCounter() : m_refCount(0) {}
    RefCounter(const RefCounter &) : m_refCount(0) {}
    RefCounter &operator=(const RefCounter &) { return *this; }
    virtual ~RefCounter() {}

    void AddRef() { ++m_refCount; }
    void Release() {
        if (--m_refCount == 0)
            delete this;
    }
    int32_t GetRefCount() const { return m_refCount; }

private:
    int32_t m_refCount;
};
