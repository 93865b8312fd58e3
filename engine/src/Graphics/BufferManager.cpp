/*
 * Packs many vertex or index buffers into a few Direct3D buffers. CreateBuffer makes a handle and
 * AddToPool puts it into an entry of the same format, usage and pool that has room, or opens a new
 * entry. An entry notes which members changed; UpdateManagedBuffers then creates or grows its
 * Direct3D buffer, copies the handles' CPU data in, closes the gaps of handles that are gone and
 * tells each copied handle its place. OnHandleGone drops an entry with its last handle.
 * OnDeviceLost releases the buffers but keeps the entries, so the next update can fill them again.
 */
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

    // An FVF of 0 has a vertex size of 0, so code that multiplies or divides by the stride must
    // allow for that.
    static unsigned Stride(unsigned long fvf) { return D3DXGetFVFVertexSize(fvf); }
    static HRESULT Create(unsigned bytes, DWORD usage, unsigned long fvf, D3DPOOL pool,
                          IDirect3DVertexBuffer9 **buffer) {
        return RenderStateManager::Instance()->CreateVertexBuffer(bytes, usage, fvf, pool, buffer);
    }
    // A handle may go after the render-state manager, at the program's end.
    static void Forget(int bytes) {
        if (RenderStateManager *manager = RenderStateManager::GetExistingInstance())
            manager->ForgetVertexBufferBytes(bytes);
    }
};

template <>
struct BufferKind<IDirect3DIndexBuffer9> {
    static constexpr const char *UPDATE_NAME =
        "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
        "UpdateManagedBuffers";

    static constexpr const char *NAME = "index buffer";

    // Any format other than the 16-bit one is counted as 4 bytes an index.
    static unsigned Stride(D3DFORMAT format) { return format == D3DFMT_INDEX16 ? 2 : 4; }
    static HRESULT Create(unsigned bytes, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DIndexBuffer9 **buffer) {
        return RenderStateManager::Instance()->CreateIndexBuffer(bytes, usage, format, pool, buffer);
    }
    static void Forget(int bytes) {
        if (RenderStateManager *manager = RenderStateManager::GetExistingInstance())
            manager->ForgetIndexBufferBytes(bytes);
    }
};

} // namespace

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
std::shared_ptr<CManagedBuffer<TBuffer, TFormat, MaxElements, GrowElements>>
CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::CreateBuffer(unsigned bytes, TFormat format,
                                                                          DWORD usage, D3DPOOL pool,
                                                                          unsigned char ownBuffer,
                                                                          const char *name) {
    // A member at a nonzero offset can only be drawn from when the device supports stream offsets.
    // Without them each handle gets a Direct3D buffer to itself, where its offset is 0.
    const bool own = DeviceHasStreamOffsets() ? ownBuffer != 0 : true;
    std::shared_ptr<ManagedBuffer> managedBuffer(new ManagedBuffer(
        bytes, format, usage, pool, own, BufferKind<BufferInterface>::Stride(format), name, this));
    // AddToPool may refuse the handle during a scene load; the caller still gets it, but with no
    // entry behind it.
    AddToPool(managedBuffer);
    return managedBuffer;
}

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
bool CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::DeviceHasStreamOffsets() {
    RenderStateManager *manager = RenderStateManager::Instance();
    // The caps are asked for once per device; a changed serial means a new device whose caps may
    // differ.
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
    // The handle itself; a new entry adds its bookkeeping and up to one growth
    // step of slack. The CPU copy and the copy in the Direct3D buffer are the
    // mesh's, which charges them with its vertices and indices.
    unsigned long long bytes = sizeof(ManagedBuffer) + managedBuffer.GetName().size();
    // For a vertex stride of 32 the slack is 32 * 5000 = 160000 bytes.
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
    // A handle with a buffer of its own skips the search, and its entry is never listed in
    // m_shared, so no other handle can join it.
    if (!managedBuffer->m_ownBuffer) {
        auto shared = m_shared.find(key);
        if (shared != m_shared.end()) {
            for (TBufferInfo *info : shared->second) {
                // The sum is made in 64 bits: the vertex pool's bound is the largest 32-bit value,
                // which a 32-bit sum could never exceed. In the index pool, 990000 elements take
                // 10000 more but not 10001.
                if (static_cast<unsigned long long>(info->totalElements) + managedBuffer->m_elementCount <=
                    MaxElements) {
                    joined = info;
                    break;
                }
            }
        }
    }
    if (SceneLoadScope *load = SceneLoadScope::GetCurrent()) {
        // The part's name is written only into a refusal's line.
        const auto what = [&managedBuffer] {
            return std::string(BufferKind<BufferInterface>::NAME) + " \"" + managedBuffer->GetName() + "\"";
        };
        // Charged before any entry is touched, so a refusal leaves the pool as it was.
        if (!load->ChargeDescribed(SCENE_COST_BUFFER, ChargeFor(*managedBuffer, !joined), what))
            return;
    }
    if (joined) {
        ++joined->liveMembers;
        // The new member starts where the entry ends, so its offset must be taken before the total
        // grows: at 3200 bytes, a handle of 640 gets offset 3200 and the total becomes 3840.
        joined->members.push_back(Member(managedBuffer, joined->totalBytes));
        joined->MarkChanged(joined->members.size() - 1);
        joined->totalBytes += managedBuffer->GetSize();
        joined->totalElements += managedBuffer->m_elementCount;
        // `joined` is a bare pointer; the owning one is found through its number, which must
        // therefore always be the entry's index in m_pool.
        managedBuffer->SetBufferInfo(m_pool[joined->number], joined->members.size() - 1);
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
    info->members.push_back(Member(managedBuffer, 0));
    info->liveMembers = 1;
    info->manager = this;
    info->MarkChanged(0);
    m_pool.push_back(info);
    // These are bare pointers that own nothing, so OnHandleGone must take the entry out of this
    // list before it leaves the pool.
    if (!info->ownBuffer)
        m_shared[key].push_back(info.get());
    managedBuffer->SetBufferInfo(info, 0);
}

// An entry can outlive the manager if something else still holds it, so its pointer back is
// cleared.
template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::~CBufferManager() {
    for (const std::shared_ptr<TBufferInfo> &info : m_pool)
        info->manager = nullptr;
}

// Called when a handle of the entry goes. While others remain only the count drops, and the gap in
// the buffer waits for UpdateManagedBuffers; with the last one the whole entry is taken out.
template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::OnHandleGone(TBufferInfo &info) {
    if (info.liveMembers > 0)
        --info.liveMembers;
    // The entry must still be the one at its number; if it has left the pool already, going on
    // would remove another entry in its place.
    if (info.liveMembers > 0 || info.number >= m_pool.size() || m_pool[info.number].get() != &info)
        return;
    info.ForgetAllocation();
    info.members.clear();
    info.totalBytes = 0;
    info.totalElements = 0;
    info.firstChanged = SIZE_MAX;
    info.manager = nullptr;
    if (!info.ownBuffer) {
        auto shared = m_shared.find(PoolKey{info.format, info.usage, info.pool});
        if (shared != m_shared.end()) {
            std::vector<TBufferInfo *> &entries = shared->second;
            entries.erase(std::remove(entries.begin(), entries.end(), &info), entries.end());
            if (entries.empty())
                m_shared.erase(shared);
        }
    }
    // The caller holds the entry while it leaves.
    const unsigned place = info.number;
    // The last entry fills the gap, so nothing else moves. In a pool of 5, when entry 1 leaves,
    // entry 4 becomes number 1. The moved entry must get its new number, or later lookups by
    // number would go wrong.
    if (place + 1 != m_pool.size()) {
        m_pool[place] = std::move(m_pool.back());
        m_pool[place]->number = place;
    }
    m_pool.pop_back();
}

// The handles keep their CPU data, from which the next UpdateManagedBuffers fills new buffers.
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
    // The counter is given the size before the next line clears it.
    BufferKind<BufferInterface>::Forget(int(allocatedBytes));
    allocatedBytes = 0;
    buffer.Reset();
}

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::TBufferInfo::LoseMembers() {
    for (const Member &member : members) {
        if (std::shared_ptr<ManagedBuffer> managedBuffer = member.lock())
            managedBuffer->Lose();
    }
    if (!members.empty()) {
        // Both ends are marked because UpdateManagedBuffers starts at firstChanged and may stop
        // once it is past lastChanged.
        MarkChanged(0);
        MarkChanged(members.size() - 1);
    }
}

// A new buffer of the next multiple of the growth unit strictly above the total.
template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::TBufferInfo::Recreate() {
    // The old contents are given up, not carried over, so the caller has to upload every member
    // again.
    ForgetAllocation();
    const unsigned unit = std::max(stride, 1u) * GrowElements;
    // With a vertex stride of 32 the unit is 160000 bytes: a total of 159999 gives 160000, and a
    // total of exactly 160000 gives 320000.
    const unsigned bytes = (totalBytes / unit + 1) * unit;
    const HRESULT result =
        BufferKind<BufferInterface>::Create(bytes, usage, format, pool, buffer.ReleaseAndGetAddressOf());
    if (FAILED(result) || !buffer) {
        LogPrintf(GlobalLog, "FAILED to create buffer: %s (%s)\n", BufferKind<BufferInterface>::UPDATE_NAME,
                  DXGetErrorString9A(result));
        // allocatedBytes stays 0 after a failure, so the next update with any bytes to hold tries
        // again.
        buffer.Reset();
        return;
    }
    allocatedBytes = bytes;
}

// Brings the Direct3D buffer in line with the members. It may move members and renumber their
// slots, so offsets and slots read before the call may no longer hold.
template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
void CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>::TBufferInfo::UpdateManagedBuffers() {
    if (members.empty()) {
        ForgetAllocation();
        totalBytes = 0;
        totalElements = 0;
        firstChanged = SIZE_MAX;
        return;
    }

    bool recreated = false;
    // Also true after a lost device, since ForgetAllocation sets allocatedBytes to 0. A total that
    // shrinks keeps the larger buffer.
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

    // Where to start: at the first member after a growth or for a dynamic
    // buffer (its lock discards the rest); otherwise at the first member
    // written or added since the last upload, with the members gone just
    // before it, whose bytes it takes over.
    const bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
    const bool whole = recreated || dynamic;
    size_t start = 0;
    if (!whole) {
        // SIZE_MAX stands for nothing changed, so it ends the update here too.
        if (firstChanged >= members.size())
            return;
        start = firstChanged;
        while (start > 0 && members[start - 1].expired())
            --start;
    }
    const unsigned lockOffset = members[start].offset;
    void *locked = nullptr;
    // On failure the changed marks stay, so the next update tries again. After a growth the
    // members still point to the released buffer and must lose it.
    if (FAILED(buffer->Lock(lockOffset, totalBytes - lockOffset, &locked, dynamic ? D3DLOCK_DISCARD : 0)) ||
        !locked) {
        if (recreated)
            LoseMembers();
        return;
    }

    // Members are copied while written, added or moved up; past the last one
    // written (and the members gone right after it), once nothing has moved,
    // the rest is in place.
    unsigned position = lockOffset;
    // Say A has bytes 0 to 99, B 100 to 159 and C 160 to 199. B is gone and C was written: start
    // steps back from C to B, the lock begins at 100, B adds 60 to the dropped bytes, C is copied
    // to 100, and the total falls from 200 to 140.
    unsigned droppedBytes = 0, droppedElements = 0;
    size_t kept = start, next = start;
    for (; next < members.size(); ++next) {
        Member &member = members[next];
        std::shared_ptr<ManagedBuffer> handle = member.lock();
        if (handle && !whole && next > lastChanged && kept == next && position == member.offset)
            break;
        // A handle that is gone can't tell its size, so it is taken from the next member's offset,
        // which the loop has not changed yet.
        const unsigned end = next + 1 < members.size() ? members[next + 1].offset : totalBytes;
        if (!handle) {
            droppedBytes += end - member.offset;
            droppedElements += stride ? (end - member.offset) / stride : 0;
            continue;
        }
        const unsigned size = handle->GetSize();
        // A member that is valid and already in place is not copied again. For a grown or
        // discarded buffer everything is, since nothing of the old contents is left.
        if (whole || !handle->m_valid || !handle->m_buffer || position != member.offset) {
            // The source is the handle's CPU data and not the locked memory, so moving a member
            // down can't overwrite bytes still to be read.
            if (size)
                std::memcpy(static_cast<unsigned char *>(locked) + (position - lockOffset), handle->GetData(), size);
            handle->Place(buffer.Get(), position);
        }
        // Set only after the comparison above, which needs the old offset to see that the member
        // has moved.
        member.offset = position;
        if (kept != next) {
            members[kept] = std::move(member);
            // The handle knows its member by this index, so it must follow the move.
            handle->m_slot = kept;
        }
        position += size;
        ++kept;
    }
    buffer->Unlock();
    // The early break requires kept == next, so this runs only when the loop reached the last
    // member, and what it erases is the tail left over after the moves.
    if (kept != next)
        members.erase(members.begin() + std::ptrdiff_t(kept), members.begin() + std::ptrdiff_t(next));
    totalBytes -= droppedBytes;
    totalElements -= droppedElements;
    firstChanged = SIZE_MAX;
}

// The templates' bodies are visible only here, so a pool with other parameters needs its own line
// below or it won't link.
template class CBufferManager<IDirect3DVertexBuffer9 *, unsigned long, 4294967295u, 5000>;
template class CBufferManager<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000>;
