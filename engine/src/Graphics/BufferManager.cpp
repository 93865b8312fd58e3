#include "Engine/BufferManager.h"

#include "Engine/RenderStateManager.h"
#include "Engine/SceneLoadScope.h"
#include "foundation/Log.h"

#include <d3dx9.h>
#include <dxerr9.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// What differs between the vertex and the index pools.
template <class BufferInterface>
struct BufferKind;

template <>
struct BufferKind<IDirect3DVertexBuffer9> {
    // The name the log line gives this operation, fixed so it reads the same whatever
    // compiler built the module.
    static constexpr const char *UPDATE_NAME =
        "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
        "UpdateManagedBuffers";

    static constexpr const char *NAME = "vertex buffer";

    static unsigned Stride(unsigned long fvf) { return D3DXGetFVFVertexSize(fvf); }
    static HRESULT Create(unsigned bytes, DWORD usage, unsigned long fvf, D3DPOOL pool,
                          IDirect3DVertexBuffer9 **buffer) {
        return RenderStateManager::Instance()->CreateVertexBuffer(bytes, usage, fvf, pool, buffer);
    }
    static void Forget(int bytes) { RenderStateManager::Instance()->ForgetVertexBufferBytes(bytes); }
};

template <>
struct BufferKind<IDirect3DIndexBuffer9> {
    static constexpr const char *UPDATE_NAME =
        "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
        "UpdateManagedBuffers";

    static constexpr const char *NAME = "index buffer";

    static unsigned Stride(D3DFORMAT format) { return format == D3DFMT_INDEX16 ? 2 : 4; }
    static HRESULT Create(unsigned bytes, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DIndexBuffer9 **buffer) {
        return RenderStateManager::Instance()->CreateIndexBuffer(bytes, usage, format, pool, buffer);
    }
    static void Forget(int bytes) { RenderStateManager::Instance()->ForgetIndexBufferBytes(bytes); }
};

} // namespace

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
std::shared_ptr<CManagedBuffer<TBuffer, TFormat, MaxElements, GrowElements>>
CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::CreateBuffer(unsigned bytes, TFormat format,
                                                                          DWORD usage, D3DPOOL pool,
                                                                          unsigned char ownBuffer,
                                                                          const char *name) {
    const bool own = DeviceHasStreamOffsets() ? ownBuffer != 0 : true;
    std::shared_ptr<ManagedBuffer> managedBuffer(new ManagedBuffer(
        bytes, format, usage, pool, own, BufferKind<BufferInterface>::Stride(format), name, this));
    AddToPool(managedBuffer);
    return managedBuffer;
}

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
bool CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::DeviceHasStreamOffsets() {
    RenderStateManager *manager = RenderStateManager::Instance();
    if (!m_capsTaken || m_capsDeviceSerial != manager->GetDeviceSerial()) {
        m_streamOffsets = (manager->GetDeviceCaps()->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET) != 0;
        m_capsDeviceSerial = manager->GetDeviceSerial();
        m_capsTaken = true;
    }
    return m_streamOffsets;
}

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
unsigned long long CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::ChargeFor(
    const ManagedBuffer &managedBuffer, bool newEntry) {
    // The CPU copy and the copy in the Direct3D buffer, the handle itself; a
    // new entry adds its bookkeeping and up to one growth step of slack.
    unsigned long long bytes = 2ull * managedBuffer.GetSize() + sizeof(ManagedBuffer) + managedBuffer.GetName().size();
    if (newEntry)
        bytes += sizeof(TBufferInfo) + 64 + static_cast<unsigned long long>(std::max(managedBuffer.m_stride, 1u)) *
                                               GrowElements;
    return bytes;
}

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::AddToPool(
    std::shared_ptr<ManagedBuffer> managedBuffer) {
    const PoolKey key{managedBuffer->m_format, managedBuffer->m_usage, managedBuffer->m_pool};
    TBufferInfo *joined = nullptr;
    if (!managedBuffer->m_ownBuffer) {
        auto shared = m_shared.find(key);
        if (shared != m_shared.end()) {
            for (TBufferInfo *info : shared->second) {
                if (static_cast<unsigned long long>(info->totalElements) + managedBuffer->m_elementCount <=
                    MaxElements) {
                    joined = info;
                    break;
                }
            }
        }
    }
    if (SceneLoadScope *load = SceneLoadScope::GetCurrent()) {
        const std::string what =
            std::string(BufferKind<BufferInterface>::NAME) + " \"" + managedBuffer->GetName() + "\"";
        if (!load->Charge(SCENE_COST_BUFFER, ChargeFor(*managedBuffer, !joined), what))
            return;
    }
    if (joined) {
        joined->totalBytes += managedBuffer->GetSize();
        joined->totalElements += managedBuffer->m_elementCount;
        joined->members.push_back(managedBuffer);
        managedBuffer->SetBufferInfo(m_pool[joined->number]);
        return;
    }
    std::shared_ptr<TBufferInfo> info = std::make_shared<TBufferInfo>();
    info->usage = managedBuffer->m_usage;
    info->pool = managedBuffer->m_pool;
    info->format = managedBuffer->m_format;
    info->stride = managedBuffer->m_stride;
    info->totalBytes = managedBuffer->GetSize();
    info->totalElements = managedBuffer->m_elementCount;
    info->ownBuffer = managedBuffer->m_ownBuffer;
    info->number = unsigned(m_pool.size());
    info->members.push_back(managedBuffer);
    m_pool.push_back(info);
    if (!info->ownBuffer)
        m_shared[key].push_back(info.get());
    managedBuffer->SetBufferInfo(info);
}

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::OnDeviceLost() {
    for (const std::shared_ptr<TBufferInfo> &info : m_pool) {
        info->ForgetAllocation();
        info->LoseMembers();
    }
}

// Takes the Direct3D buffer off the memory counters and releases it.
template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::TBufferInfo::ForgetAllocation() {
    BufferKind<BufferInterface>::Forget(int(allocatedBytes));
    allocatedBytes = 0;
    buffer.Reset();
}

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::TBufferInfo::LoseMembers() {
    for (const std::weak_ptr<ManagedBuffer> &member : members) {
        if (std::shared_ptr<ManagedBuffer> managedBuffer = member.lock())
            managedBuffer->Lose();
    }
}

// A new buffer of the next multiple of the growth unit strictly above the total.
template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::TBufferInfo::Recreate() {
    ForgetAllocation();
    const unsigned unit = std::max(stride, 1u) * GrowElements;
    const unsigned bytes = (totalBytes / unit + 1) * unit;
    const HRESULT result =
        BufferKind<BufferInterface>::Create(bytes, usage, format, pool, buffer.ReleaseAndGetAddressOf());
    if (FAILED(result) || !buffer) {
        LogPrintf(GlobalLog, "FAILED to create buffer: %s (%s)\n", BufferKind<BufferInterface>::UPDATE_NAME,
                  DXGetErrorString9A(result));
        buffer.Reset();
        return;
    }
    allocatedBytes = bytes;
}

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::TBufferInfo::UpdateManagedBuffers() {
    if (members.empty()) {
        ForgetAllocation();
        totalBytes = 0;
        totalElements = 0;
        return;
    }

    bool recreated = false;
    if (totalBytes > allocatedBytes) {
        Recreate();
        recreated = true;
    }
    if (!buffer) {
        // No member may keep a pointer to a released buffer.
        if (recreated)
            LoseMembers();
        return;
    }

    // What to rewrite: everything after a growth, for a dynamic buffer or when a member
    // is gone; otherwise from the first member that is not valid.
    const bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
    auto first = members.end();
    unsigned lockOffset = 0;
    if (recreated || dynamic) {
        first = members.begin();
    } else {
        unsigned position = 0;
        for (auto it = members.begin(); it != members.end(); ++it) {
            std::shared_ptr<ManagedBuffer> member = it->lock();
            if (!member) {
                first = members.begin();
                lockOffset = 0;
                break;
            }
            if (!member->m_buffer || !member->m_valid) {
                if (first == members.end()) {
                    first = it;
                    lockOffset = position;
                }
                if (!member->m_buffer)
                    break;
            }
            position += member->GetSize();
        }
        if (first == members.end())
            return;
    }

    void *locked = nullptr;
    if (FAILED(buffer->Lock(lockOffset, totalBytes - lockOffset, &locked, dynamic ? D3DLOCK_DISCARD : 0)) ||
        !locked) {
        if (recreated)
            LoseMembers();
        return;
    }
    bool removed = false;
    unsigned position = lockOffset;
    for (auto it = first; it != members.end();) {
        std::shared_ptr<ManagedBuffer> member = it->lock();
        if (!member) {
            it = members.erase(it);
            removed = true;
            continue;
        }
        const unsigned size = member->GetSize();
        if (size)
            std::memcpy(static_cast<unsigned char *>(locked) + (position - lockOffset), member->GetData(), size);
        member->Place(buffer.Get(), position);
        position += size;
        ++it;
    }
    buffer->Unlock();

    if (removed) {
        totalBytes = 0;
        totalElements = 0;
        for (const std::weak_ptr<ManagedBuffer> &weak : members) {
            if (std::shared_ptr<ManagedBuffer> member = weak.lock()) {
                totalBytes += member->GetSize();
                totalElements += member->GetElementCount();
            }
        }
    }
}

template class CBufferManager<IDirect3DVertexBuffer9 *, unsigned long, 4294967295u, 5000>;
template class CBufferManager<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000>;
