#pragma once
// Pooled vertex and index buffers. Engine code asks a manager for a named block of
// bytes (`CreateBuffer`) and gets a `CManagedBuffer` handle with a CPU copy of them;
// the manager packs every request with the same format, usage and pool into one
// shared Direct3D buffer (a pool entry, `TBufferInfo`), grown in large steps, and
// rebuilds it from the CPU copies whenever it was thrown away (device reset, growth).
//
// Two managers exist, each a single object created on first use:
//   CVertexBufferManager  FVF codes,  no element limit per buffer,  grows by 5000 vertices
//   CIndexBufferManager   D3DFORMAT,  at most 1,000,000 indices,   grows by 40000 indices
// Use these names (and CManagedVertexBuffer, CManagedIndexBuffer) rather than
// spelling out the template arguments.
//
// Without D3DDEVCAPS2_STREAMOFFSET every request gets a Direct3D buffer of its own.
// A request made with the own-buffer flag starts an entry that stays its own.
// The entries a request may join are found by their format, usage and pool, so a
// request costs the same however many formats there are.
//
// A request made while a scene loads is charged to the load's account
// (SCENE_COST_BUFFER) for what the manager holds beyond the bytes the mesh
// charged for its copies: the handle, and for a new entry its bookkeeping and
// the buffer's growth step. A request past the budget gets a handle that joins
// no entry: it has its
// CPU copy but never a Direct3D buffer, so what uses it draws nothing.
// Render thread only.

#include <d3d9.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <wrl/client.h>

#include "Engine/DeviceObject.h"
#include "Engine/Singleton.h"

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
class CManagedBuffer;

template <class TBuffer, class TFormat, unsigned MaxElements, unsigned GrowElements>
class CBufferManager : public singleton<CBufferManager<TBuffer, TFormat, MaxElements, GrowElements>>,
                       public CDeviceObject {
public:
    typedef CManagedBuffer<TBuffer, TFormat, MaxElements, GrowElements> ManagedBuffer;
    typedef typename std::remove_pointer<TBuffer>::type BufferInterface;

    // A member of an entry: its handle, and where its bytes are (or go) in the
    // Direct3D buffer, which a member whose handle is gone keeps until an
    // upload drops it.
    struct Member : std::weak_ptr<ManagedBuffer> {
        Member(const std::shared_ptr<ManagedBuffer> &handle, unsigned at)
            : std::weak_ptr<ManagedBuffer>(handle), offset(at) {}
        unsigned offset;
    };

    // One shared Direct3D buffer and the handles whose data it holds.
    class TBufferInfo {
    public:
        // Creates or grows the Direct3D buffer and copies the members' CPU copies into
        // it. Called by a member's Prepare. An upload starts at the first member
        // written or added since the last (a dynamic buffer, or one just made, is
        // written whole) and goes on while members are written or move: those
        // whose handle is gone within it, or just before it, are dropped and the
        // members after them move up. So an upload costs what changed, not the
        // entry's every member.
        void UpdateManagedBuffers();
        // Member `slot` was written or added: the next upload starts no later.
        void MarkChanged(size_t slot) {
            lastChanged = firstChanged == SIZE_MAX ? slot : std::max(lastChanged, slot);
            firstChanged = std::min(firstChanged, slot);
        }

        unsigned totalBytes = 0;       // sizes of all members, dead ones included until the next upload
        unsigned allocatedBytes = 0;   // size of the Direct3D buffer, 0 when there is none
        DWORD usage = 0;
        D3DPOOL pool = D3DPOOL_DEFAULT;
        TFormat format = TFormat();
        Microsoft::WRL::ComPtr<BufferInterface> buffer;
        unsigned stride = 0;
        unsigned totalElements = 0;
        unsigned number = 0;           // its place in GetPool()
        bool ownBuffer = false;        // started by an own-buffer request: nobody joins it
        // In the order the members joined, which is the order of their data.
        std::vector<Member> members;
        // The members written or added since the last upload lie in
        // [firstChanged, lastChanged]; none when firstChanged is past the end.
        size_t firstChanged = SIZE_MAX;
        size_t lastChanged = 0;

    private:
        friend CBufferManager;

        void ForgetAllocation();
        void Recreate();
        void LoseMembers();
    };

    CBufferManager() = default;
    ~CBufferManager() override = default;

    // A new handle with `bytes` zero bytes; never empty. Reads the device's caps once
    // for each device set on the RenderStateManager.
    std::shared_ptr<ManagedBuffer> CreateBuffer(unsigned bytes, TFormat format, DWORD usage, D3DPOOL pool,
                                                unsigned char ownBuffer, const char *name);
    // Puts a new handle into the first entry of its format, usage and pool that has
    // room, or into a new entry; while a scene loads, only when its account takes
    // the charge.
    void AddToPool(std::shared_ptr<ManagedBuffer> managedBuffer);
    // Releases every Direct3D buffer; members rebuild at their next Prepare.
    void OnDeviceLost() override;

    const std::vector<std::shared_ptr<TBufferInfo>> &GetPool() const { return m_pool; }

private:
    // Whether the current device takes stream offsets, from its caps as they were when
    // the device was set.
    bool DeviceHasStreamOffsets();

    // What entries a request may join have in common.
    struct PoolKey {
        TFormat format;
        DWORD usage;
        D3DPOOL pool;
        bool operator<(const PoolKey &other) const {
            if (format != other.format)
                return format < other.format;
            if (usage != other.usage)
                return usage < other.usage;
            return pool < other.pool;
        }
    };

    // The bytes the manager holds for the handle, and for a new entry.
    static unsigned long long ChargeFor(const ManagedBuffer &managedBuffer, bool newEntry);

    std::vector<std::shared_ptr<TBufferInfo>> m_pool;
    // The shared entries of each key, in the order they were made.
    std::map<PoolKey, std::vector<TBufferInfo *>> m_shared;
    bool m_capsTaken = false;
    unsigned m_capsDeviceSerial = 0;
    bool m_streamOffsets = false;
};

typedef CBufferManager<IDirect3DVertexBuffer9 *, unsigned long, 4294967295u, 5000> CVertexBufferManager;
typedef CBufferManager<IDirect3DIndexBuffer9 *, D3DFORMAT, 1000000, 40000> CIndexBufferManager;

#include "Engine/ManagedBuffer.h"
