#pragma once
// The handle to one pooled vertex or index buffer: a named block of bytes with a CPU
// copy, and its place (Direct3D buffer and byte offset) in a shared buffer that the
// buffer manager assigns and refills. Held by shared pointer; made only by
// `CBufferManager::CreateBuffer`.
//
// Use:
//   1. Create once and keep the shared pointer, named after its user.
//   2. Lock(true) and write at most GetSize() bytes to change the contents.
//   3. Before each draw: Prepare(), then bind GetBuffer() at GetOffset(). Read both
//      after Prepare on every draw: an upload may move the data.
//      Vertices: SetStreamSource(stream, GetBuffer(), GetOffset(), GetStride()).
//      Indices:  SetIndices(GetBuffer()), start index GetOffset() / GetStride(),
//                base vertex index 0.
// A device reset or a write makes the handle not valid; Prepare uploads it again from
// the CPU copy. A handle whose manager was destroyed never gets a buffer again.

#include "Engine/BufferManager.h"

#include <string>

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
class CManagedBuffer {
public:
    typedef CBufferManager<TBuffer, TFormat, MaxElements, GrowElements> Manager;
    typedef typename Manager::TBufferInfo BufferInfo;

    // The CPU copy, all GetSize() bytes writable. Writing makes the handle not valid.
    unsigned char *Lock(bool write) {
        if (write) {
            m_valid = false;
            if (std::shared_ptr<BufferInfo> info = m_bufferInfo.lock())
                info->MarkChanged(m_slot);
        }
        return m_data.data();
    }
    // Uploads the handle when it is not valid; true when its data is in a Direct3D
    // buffer afterwards.
    bool Prepare() {
        std::shared_ptr<BufferInfo> info = m_bufferInfo.lock();
        if (!info)
            return false;
        if (!m_valid)
            info->UpdateManagedBuffers();
        return m_valid;
    }
    // Prepare, then the Direct3D buffer (null when there is none or the pool entry is gone).
    TBuffer GetBuffer() {
        Prepare();
        return m_bufferInfo.expired() ? nullptr : m_buffer;
    }
    // Prepare, then the byte offset of this handle's data in that buffer.
    unsigned GetOffset() {
        Prepare();
        return m_offset;
    }
    std::shared_ptr<BufferInfo> GetBufferInfo() const { return m_bufferInfo.lock(); }

    const unsigned char *GetData() const { return m_data.data(); }
    unsigned GetSize() const { return unsigned(m_data.size()); }
    unsigned GetElementCount() const { return m_elementCount; }
    unsigned GetStride() const { return m_stride; }
    TFormat GetFormat() const { return m_format; }
    DWORD GetUsage() const { return m_usage; }
    D3DPOOL GetPool() const { return m_pool; }
    bool HasOwnBuffer() const { return m_ownBuffer; }
    bool IsValid() const { return m_valid; }
    const std::string &GetName() const { return m_name; }
    Manager *GetManager() const { return m_manager; }

private:
    friend Manager;
    friend BufferInfo;

    CManagedBuffer(unsigned bytes, TFormat format, DWORD usage, D3DPOOL pool, bool ownBuffer, unsigned stride,
                   const char *name, Manager *manager)
        : m_data(bytes, 0),
          m_manager(manager),
          m_buffer(nullptr),
          m_offset(0),
          m_slot(0),
          m_valid(false),
          m_ownBuffer(ownBuffer),
          m_format(format),
          m_usage(usage),
          m_pool(pool),
          m_stride(stride),
          m_elementCount(stride ? bytes / stride : 0),
          m_name(name ? name : "") {}
    CManagedBuffer(const CManagedBuffer &) = delete;
    CManagedBuffer &operator=(const CManagedBuffer &) = delete;

    // Used by the manager only.
    void SetBufferInfo(const std::shared_ptr<BufferInfo> &info, size_t slot) {
        m_bufferInfo = info;
        m_slot = slot;
    }
    void Place(TBuffer buffer, unsigned offset) {
        m_buffer = buffer;
        m_offset = offset;
        m_valid = true;
    }
    void Lose() {
        m_buffer = nullptr;
        m_valid = false;
    }

    std::vector<unsigned char> m_data;
    Manager *m_manager;
    std::weak_ptr<BufferInfo> m_bufferInfo;
    TBuffer m_buffer;      // not owned: the pool entry holds the reference
    unsigned m_offset;
    size_t m_slot;         // its place among its entry's members
    bool m_valid;
    bool m_ownBuffer;
    TFormat m_format;
    DWORD m_usage;
    D3DPOOL m_pool;
    unsigned m_stride;
    unsigned m_elementCount;
    std::string m_name;
};

typedef CVertexBufferManager::ManagedBuffer CManagedVertexBuffer;
typedef CIndexBufferManager::ManagedBuffer CManagedIndexBuffer;
