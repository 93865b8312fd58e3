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

// A pointer that holds one reference of a RefCounter object while it points to it.
template <class T>
class RefPtr {
public:
    RefPtr() : m_object(nullptr) {}
    explicit RefPtr(T *object) : m_object(object) {
        if (m_object)
            m_object->AddRef();
    }
    RefPtr(const RefPtr &other) : RefPtr(other.m_object) {}
    RefPtr(RefPtr &&other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~RefPtr() { Reset(); }

    RefPtr &operator=(RefPtr other) noexcept {
        T *held = m_object;
        m_object = other.m_object;
        other.m_object = held;
        return *this;
    }

    // Drops the reference held, if any.
    void Reset() {
        T *held = m_object;
        m_object = nullptr;
        if (held)
            held->Release();
    }

    T *Get() const { return m_object; }
    T *operator->() const { return m_object; }
    T &operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const RefPtr &other) const { return m_object == other.m_object; }
    bool operator!=(const RefPtr &other) const { return m_object != other.m_object; }

private:
    T *m_object;
};
