// Pooled vertex and index buffers on Wine's device: sharing, growth, partial and
// whole refills, dead and orphaned members, the path without stream offsets, the
// rebuild after a reset, and a frame drawn from pooled buffers.

#include "EngineTestHost.h"

#include "Engine/BufferManager.h"
#include "Engine/RenderStateManager.h"
#include "Engine/SceneLoadScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

const DWORD FVF_20 = D3DFVF_XYZ | D3DFVF_TEX1;   // 20 bytes a vertex
typedef std::shared_ptr<CManagedVertexBuffer> VertexHandle;
typedef std::shared_ptr<CManagedIndexBuffer> IndexHandle;

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.IsReady()) << host.Error();
        manager = RenderStateManager::Instance();
        device = host.Counting();
        vertices = CVertexBufferManager::Instance();
        indices = CIndexBufferManager::Instance();
        device->ResetCounts();
    }

    VertexHandle Vertices(unsigned bytes, unsigned char fill, DWORD usage = 0, D3DPOOL pool = D3DPOOL_MANAGED,
                          unsigned char own = 0) {
        VertexHandle handle = vertices->CreateBuffer(bytes, FVF_20, usage, pool, own, "test");
        std::memset(handle->Lock(true), fill, bytes);
        return handle;
    }

    // The bytes the handle's Direct3D buffer holds at its offset.
    static std::vector<unsigned char> Uploaded(IDirect3DVertexBuffer9 *buffer, unsigned offset, unsigned size) {
        std::vector<unsigned char> bytes(size);
        void *data = nullptr;
        if (!buffer || FAILED(buffer->Lock(0, 0, &data, D3DLOCK_READONLY)))
            return {};
        std::memcpy(bytes.data(), static_cast<unsigned char *>(data) + offset, size);
        buffer->Unlock();
        return bytes;
    }
    static std::vector<unsigned char> Uploaded(const VertexHandle &handle) {
        return Uploaded(handle->GetBuffer(), handle->GetOffset(), handle->GetSize());
    }
    static bool Holds(const VertexHandle &handle, unsigned char fill) {
        const std::vector<unsigned char> bytes = Uploaded(handle);
        if (bytes.size() != handle->GetSize())
            return false;
        for (unsigned char byte : bytes) {
            if (byte != fill)
                return false;
        }
        return true;
    }

    EngineTestHost host{64, 64, EngineTestHost::COUNTING};
    RenderStateManager *manager = nullptr;
    CountingDevice *device = nullptr;
    CVertexBufferManager *vertices = nullptr;
    CIndexBufferManager *indices = nullptr;
    RenderStateManager *replaced = nullptr;   // the manager a case put aside
};

TEST_F(PoolTest, HandlesOfOneKindShareOneDirect3DBuffer) {
    std::vector<VertexHandle> handles;
    for (int i = 0; i < 5; ++i)
        handles.push_back(Vertices(80, static_cast<unsigned char>(0x10 + i)));
    for (const VertexHandle &handle : handles)
        EXPECT_FALSE(handle->IsValid());
    EXPECT_TRUE(handles[2]->Prepare());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(handles[i]->IsValid()) << i;
        EXPECT_EQ(handles[i]->GetBuffer(), handles[0]->GetBuffer());
        EXPECT_EQ(handles[i]->GetOffset(), unsigned(80 * i));
        EXPECT_TRUE(Holds(handles[i], static_cast<unsigned char>(0x10 + i))) << i;
    }
    EXPECT_EQ(device->Calls(DeviceMethod::CreateVertexBuffer), 1);
    EXPECT_EQ(vertices->GetPool().size(), 1u);
    EXPECT_EQ(vertices->GetPool()[0]->allocatedBytes, 100000u);
    EXPECT_EQ(manager->m_vertexBufferBytes, 100000);
    EXPECT_EQ(manager->GetVideoMemoryUsed(), 100000);
    EXPECT_EQ(manager->m_createdVertexBuffers.size(), 1u);

    // Other usage, pool or format: another entry.
    VertexHandle dynamic = Vertices(80, 1, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT);
    IndexHandle index = indices->CreateBuffer(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "test");
    VertexHandle other = vertices->CreateBuffer(64, D3DFVF_XYZRHW, 0, D3DPOOL_MANAGED, 0, "test");
    EXPECT_NE(dynamic->GetBufferInfo(), handles[0]->GetBufferInfo());
    EXPECT_NE(other->GetBufferInfo(), handles[0]->GetBufferInfo());
    EXPECT_EQ(vertices->GetPool().size(), 3u);
    EXPECT_EQ(indices->GetPool().size(), 1u);
    EXPECT_EQ(other->GetName(), "test");
}

TEST_F(PoolTest, WritingOneHandleLeavesItsNeighboursValidAndInPlace) {
    VertexHandle first = Vertices(80, 1);
    VertexHandle second = Vertices(80, 2);
    second->Prepare();
    EXPECT_EQ(first->Lock(false), first->GetData());
    EXPECT_TRUE(first->IsValid());   // reading the copy uploads nothing
    std::memset(first->Lock(true), 7, 80);
    EXPECT_FALSE(first->IsValid());
    EXPECT_TRUE(second->IsValid());
    first->Prepare();
    EXPECT_TRUE(second->IsValid());
    EXPECT_EQ(second->GetOffset(), 80u);
    EXPECT_TRUE(Holds(first, 7));
    EXPECT_TRUE(Holds(second, 2));
    EXPECT_EQ(device->Calls(DeviceMethod::CreateVertexBuffer), 1);
}

// A static buffer is rewritten from the first changed member on; a dynamic one whole.
TEST_F(PoolTest, StaticEntriesRefillFromTheFirstChangeAndDynamicOnesWhole) {
    for (DWORD usage : {DWORD(0), DWORD(D3DUSAGE_DYNAMIC)}) {
        SCOPED_TRACE(usage ? "dynamic" : "static");
        const D3DPOOL pool = usage ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
        VertexHandle first = Vertices(80, 1, usage, pool);
        VertexHandle second = Vertices(80, 2, usage, pool);
        second->Prepare();
        // Change the first one's copy behind the manager's back, then write the second.
        std::memset(first->Lock(false), 9, 80);
        std::memset(second->Lock(true), 3, 80);
        second->Prepare();
        EXPECT_TRUE(Holds(second, 3));
        EXPECT_TRUE(Holds(first, usage ? 9 : 1));
    }
}

TEST_F(PoolTest, GrowthPastTheBufferRecreatesItAndRecopiesEveryMember) {
    VertexHandle first = Vertices(80, 1);
    first->Prepare();
    EXPECT_EQ(first->GetBufferInfo()->allocatedBytes, 100000u);
    // Exactly 100000 bytes still fit.
    VertexHandle second = Vertices(100000 - 80, 2);
    second->Prepare();
    EXPECT_EQ(device->Calls(DeviceMethod::CreateVertexBuffer), 1);
    IDirect3DVertexBuffer9 *before = first->GetBuffer();
    EXPECT_EQ(second->GetBuffer(), before);

    VertexHandle third = Vertices(20, 3);
    third->Prepare();
    EXPECT_EQ(device->Calls(DeviceMethod::CreateVertexBuffer), 2);
    EXPECT_EQ(first->GetBufferInfo()->allocatedBytes, 200000u);
    EXPECT_TRUE(first->IsValid());
    EXPECT_TRUE(second->IsValid());
    EXPECT_EQ(first->GetBuffer(), third->GetBuffer());
    EXPECT_EQ(third->GetOffset(), 100000u);
    EXPECT_TRUE(Holds(first, 1));
    EXPECT_TRUE(Holds(second, 2));
    EXPECT_TRUE(Holds(third, 3));
    // The old buffer left the counters.
    EXPECT_EQ(manager->m_vertexBufferBytes, 200000);
    EXPECT_EQ(manager->GetVideoMemoryUsed(), 200000);
}

TEST_F(PoolTest, IndexEntriesHoldAtMostAMillionIndices) {
    IndexHandle big = indices->CreateBuffer(999990 * 2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "big");
    IndexHandle ten = indices->CreateBuffer(10 * 2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "ten");
    EXPECT_EQ(ten->GetBufferInfo(), big->GetBufferInfo());
    EXPECT_EQ(big->GetBufferInfo()->totalElements, 1000000u);
    IndexHandle one = indices->CreateBuffer(2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "one");
    EXPECT_NE(one->GetBufferInfo(), big->GetBufferInfo());
    EXPECT_EQ(indices->GetPool().size(), 2u);
    // A 16-bit index pool grows in steps of 40000 indices.
    one->Prepare();
    EXPECT_EQ(one->GetBufferInfo()->allocatedBytes, 80000u);
    EXPECT_EQ(manager->m_indexBufferBytes, 80000);
}

TEST_F(PoolTest, StrideAndElementCountFollowTheFormat) {
    IndexHandle sixteen = indices->CreateBuffer(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "16");
    EXPECT_EQ(sixteen->GetStride(), 2u);
    EXPECT_EQ(sixteen->GetElementCount(), 6u);
    IndexHandle thirtyTwo = indices->CreateBuffer(12, D3DFMT_INDEX32, 0, D3DPOOL_MANAGED, 0, "32");
    EXPECT_EQ(thirtyTwo->GetStride(), 4u);
    EXPECT_EQ(thirtyTwo->GetElementCount(), 3u);
    EXPECT_NE(thirtyTwo->GetBufferInfo(), sixteen->GetBufferInfo());

    // 82 bytes of a 20-byte format: 4 elements, all 82 bytes uploaded.
    VertexHandle odd = vertices->CreateBuffer(82, FVF_20, 0, D3DPOOL_MANAGED, 0, "odd");
    unsigned char *bytes = odd->Lock(true);
    for (int i = 0; i < 82; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    VertexHandle next = Vertices(20, 0xEE);
    EXPECT_EQ(odd->GetStride(), 20u);
    EXPECT_EQ(odd->GetElementCount(), 4u);
    EXPECT_EQ(odd->GetSize(), 82u);
    next->Prepare();
    const std::vector<unsigned char> uploaded = Uploaded(odd);
    ASSERT_EQ(uploaded.size(), 82u);
    EXPECT_EQ(uploaded[81], 82);
    EXPECT_EQ(next->GetOffset(), 82u);
    EXPECT_TRUE(Holds(next, 0xEE));
}

// Requests in as many formats as there are requests (the size bits of texture
// sets a format does not have make formats of one layout): each finds the
// entries it may join by its format, usage and pool, not by a walk over every
// entry, so ten times the formats take about ten times the time.
TEST_F(PoolTest, RequestsInTenTimesTheFormatsTakeAboutTenTimesTheTime) {
    double seconds[2] = {0, 0};
    // Measured again, three times at most, while a busy machine slows the
    // larger set alone; a cost growing with the square passes the bound every
    // time.
    for (int attempt = 0; attempt < 3 && (attempt == 0 || !(seconds[1] < 30 * seconds[0])); ++attempt) {
        for (int size = 0; size < 2; ++size) {
            const unsigned n = size == 0 ? 1500 : 15000;
            seconds[size] = 1e9;
            for (int round = 0; round < 5; ++round) {
                CVertexBufferManager::SetInstance(nullptr);
                vertices = CVertexBufferManager::Instance();
                std::vector<VertexHandle> handles;
                handles.reserve(n);
                LARGE_INTEGER start, end, frequency;
                QueryPerformanceCounter(&start);
                for (unsigned i = 0; i < n; ++i)
                    handles.push_back(vertices->CreateBuffer(20, FVF_20 | (i + 1) << 18, 0, D3DPOOL_MANAGED, 0, "f"));
                QueryPerformanceCounter(&end);
                QueryPerformanceFrequency(&frequency);
                const double taken = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
                seconds[size] = std::min(seconds[size], taken);
                ASSERT_EQ(vertices->GetPool().size(), size_t(n));
                // A second request of a format joins the entry of the first, whose
                // number is its place in the pool.
                for (unsigned i : {0u, n / 2, n - 1}) {
                    VertexHandle again = vertices->CreateBuffer(20, FVF_20 | (i + 1) << 18, 0, D3DPOOL_MANAGED, 0, "g");
                    ASSERT_EQ(again->GetBufferInfo(), handles[i]->GetBufferInfo());
                    EXPECT_EQ(vertices->GetPool()[again->GetBufferInfo()->number], again->GetBufferInfo());
                }
            }
        }
    }
    EXPECT_LT(seconds[1], 30 * seconds[0])
        << seconds[0] * 1e3 << " ms for 1,500 formats, " << seconds[1] * 1e3 << " ms for 15,000";
}

// While a scene loads, each request is charged to the load's account: the
// bytes of its CPU copy and of its place in the Direct3D buffer and, for a new
// entry, the entry's growth step. A request past the budget joins no entry:
// it keeps its CPU copy but never gets a Direct3D buffer, and one line names
// it and the scene file.
TEST_F(PoolTest, RequestsWhileASceneLoadsAreChargedToIt) {
    const uint64_t step = 20 * 5000;   // FVF_20's growth step
    VertexHandle kept;
    {
        SceneLoadScope load("Pools.scn");
        kept = Vertices(80, 1);
        const uint64_t entry = load.GetCharged(SCENE_COST_BUFFER);
        EXPECT_GE(entry, step);
        VertexHandle joining = Vertices(80, 2);
        const uint64_t member = load.GetCharged(SCENE_COST_BUFFER) - entry;
        EXPECT_GT(member, 0u);
        EXPECT_LT(member, step);
        IndexHandle index = indices->CreateBuffer(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "index");
        EXPECT_GE(load.GetCharged(SCENE_COST_BUFFER), entry + member + 2 * 40000);
        EXPECT_EQ(load.GetChargedTotal(), load.GetCharged(SCENE_COST_BUFFER));
    }
    const DWORD other = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    const size_t entries = vertices->GetPool().size();
    {
        // The buffers' share of this budget is 4,000 bytes: room for a member,
        // none for a new entry's growth step.
        SceneLoadScope load("Pools.scn", 4000 * 32);
        LogSince log;
        VertexHandle joins = Vertices(80, 3);
        EXPECT_EQ(joins->GetBufferInfo(), kept->GetBufferInfo());
        VertexHandle refused = vertices->CreateBuffer(80, other, 0, D3DPOOL_MANAGED, 0, "Rock_mesh00");
        EXPECT_FALSE(refused->GetBufferInfo());
        EXPECT_EQ(vertices->GetPool().size(), entries);
        EXPECT_FALSE(refused->Prepare());
        EXPECT_EQ(refused->GetBuffer(), nullptr);
        EXPECT_EQ(refused->GetSize(), 80u);
        EXPECT_EQ(log.CountLines("ERROR: vertex buffer \"Rock_mesh00\" of scene file Pools.scn is left out"), 1)
            << log.Text();
        EXPECT_EQ(load.GetRefusedParts(), 1u);
        EXPECT_LE(load.GetCharged(SCENE_COST_BUFFER), 4000u);
        EXPECT_TRUE(joins->Prepare());
        EXPECT_TRUE(Holds(joins, 3));
    }
    // Outside a load the request is the host's own.
    VertexHandle host = vertices->CreateBuffer(80, other, 0, D3DPOOL_MANAGED, 0, "host");
    EXPECT_TRUE(host->GetBufferInfo());
    EXPECT_EQ(vertices->GetPool().size(), entries + 1);
}

TEST_F(PoolTest, TheOwnBufferFlagKeepsAnEntryToItself) {
    VertexHandle own = Vertices(80, 1, 0, D3DPOOL_MANAGED, 1);
    VertexHandle shared = Vertices(80, 2);
    VertexHandle sharedToo = Vertices(80, 3);
    EXPECT_TRUE(own->HasOwnBuffer());
    EXPECT_FALSE(shared->HasOwnBuffer());
    EXPECT_NE(own->GetBufferInfo(), shared->GetBufferInfo());
    EXPECT_EQ(shared->GetBufferInfo(), sharedToo->GetBufferInfo());
    own->Prepare();
    shared->Prepare();
    EXPECT_NE(own->GetBuffer(), shared->GetBuffer());
    EXPECT_EQ(own->GetOffset(), 0u);
    EXPECT_TRUE(Holds(own, 1));
}

TEST_F(PoolTest, WithoutStreamOffsetsEveryRequestGetsItsOwnBuffer) {
    device->HideDevCaps2(D3DDEVCAPS2_STREAMOFFSET);
    VertexHandle first = Vertices(80, 1);
    VertexHandle second = Vertices(80, 2);
    IndexHandle index = indices->CreateBuffer(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "index");
    IndexHandle indexToo = indices->CreateBuffer(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "index");
    EXPECT_TRUE(first->HasOwnBuffer());
    EXPECT_TRUE(index->HasOwnBuffer());
    EXPECT_NE(first->GetBufferInfo(), second->GetBufferInfo());
    EXPECT_NE(index->GetBufferInfo(), indexToo->GetBufferInfo());
    EXPECT_EQ(first->GetOffset(), 0u);
    EXPECT_EQ(second->GetOffset(), 0u);
    EXPECT_NE(first->GetBuffer(), second->GetBuffer());
    EXPECT_TRUE(Holds(second, 2));
    // Once for each of the two managers, not once for each request.
    EXPECT_EQ(device->Calls(DeviceMethod::GetDeviceCaps), 2);
}

// The caps are asked once for each device; a device set again (a reset does that) or
// set on another manager is asked again, and what it reports then holds.
TEST_F(PoolTest, TheCapsAreAskedOnceForEachDeviceSet) {
    const struct {
        const char *change;
        std::function<void()> setDevice;
    } cases[] = {
        {"SetDevice again", [this] { manager->SetDevice(manager->GetDevice()); }},
        {"a reset", [this] { ASSERT_TRUE(host.ResetDevice()); }},
        {"another manager",
         [this] {
             RenderStateManager *next = new RenderStateManager();
             next->SetDevice(manager->GetDevice());
             replaced = RenderStateManager::ExchangeInstance(next);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        device->HideDevCaps2(0);
        replaced = nullptr;
        manager->SetDevice(manager->GetDevice());
        device->ResetCounts();

        std::vector<VertexHandle> shared;
        for (int i = 0; i < 4; ++i)
            shared.push_back(Vertices(80, 1));
        IndexHandle index = indices->CreateBuffer(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "index");
        EXPECT_EQ(device->Calls(DeviceMethod::GetDeviceCaps), 2);
        EXPECT_EQ(shared[0]->GetBufferInfo(), shared[3]->GetBufferInfo());

        // Unchanged device, unchanged answer: the flag is not looked at again.
        device->HideDevCaps2(D3DDEVCAPS2_STREAMOFFSET);
        EXPECT_FALSE(Vertices(80, 2)->HasOwnBuffer());
        EXPECT_EQ(device->Calls(DeviceMethod::GetDeviceCaps), 2);

        c.setDevice();
        const int before = device->Calls(DeviceMethod::GetDeviceCaps);
        VertexHandle own = Vertices(80, 3);
        VertexHandle ownToo = Vertices(80, 4);
        EXPECT_TRUE(own->HasOwnBuffer());
        EXPECT_TRUE(ownToo->HasOwnBuffer());
        EXPECT_NE(own->GetBufferInfo(), ownToo->GetBufferInfo());
        EXPECT_EQ(device->Calls(DeviceMethod::GetDeviceCaps), before + 1);

        if (replaced)
            RenderStateManager::SetInstance(replaced);
        manager = RenderStateManager::Instance();
    }
}

TEST_F(PoolTest, AResetLosesTheBuffersAndTheNextPrepareRebuildsThemFromTheCopies) {
    // Default-pool buffers: the device's Reset fails while one of them is alive.
    VertexHandle first = Vertices(80, 1, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT);
    VertexHandle second = Vertices(80, 2, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT);
    IndexHandle index = indices->CreateBuffer(12, D3DFMT_INDEX16, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, 0, "index");
    second->Prepare();
    index->Prepare();
    EXPECT_EQ(manager->GetVideoMemoryUsed(), 100000 + 80000);
    const int objects = manager->GetDeviceObjectCount();
    EXPECT_GE(objects, 2);

    ASSERT_TRUE(host.ResetDevice());
    EXPECT_FALSE(first->IsValid());
    EXPECT_FALSE(second->IsValid());
    EXPECT_FALSE(index->IsValid());
    EXPECT_FALSE(first->GetBufferInfo()->buffer);
    EXPECT_EQ(first->GetBufferInfo()->allocatedBytes, 0u);
    EXPECT_EQ(manager->GetVideoMemoryUsed(), 0);
    EXPECT_EQ(manager->m_vertexBufferBytes, 0);
    EXPECT_EQ(manager->m_indexBufferBytes, 0);

    EXPECT_TRUE(first->Prepare());
    EXPECT_TRUE(second->IsValid());
    EXPECT_TRUE(Holds(first, 1));
    EXPECT_TRUE(Holds(second, 2));
    EXPECT_EQ(manager->m_vertexBufferBytes, 100000);
}

TEST_F(PoolTest, ADeadMemberKeepsItsBytesUntilTheNextUploadDropsIt) {
    VertexHandle first = Vertices(80, 1);
    VertexHandle dead = Vertices(80, 2);
    VertexHandle last = Vertices(40, 3);
    last->Prepare();
    EXPECT_EQ(last->GetOffset(), 160u);
    std::shared_ptr<CVertexBufferManager::TBufferInfo> info = first->GetBufferInfo();
    dead.reset();
    EXPECT_EQ(info->totalBytes, 200u);
    EXPECT_EQ(info->members.size(), 3u);
    std::memset(first->Lock(true), 4, 80);
    first->Prepare();
    EXPECT_EQ(info->members.size(), 2u);
    EXPECT_EQ(info->totalBytes, 120u);
    EXPECT_EQ(info->totalElements, 4u + 2u);
    EXPECT_EQ(last->GetOffset(), 80u);
    EXPECT_TRUE(Holds(first, 4));
    EXPECT_TRUE(Holds(last, 3));
}

// The handles of a deleted scene's meshes go with it. An entry none of whose
// handles lives releases its Direct3D buffer and leaves the pool, the last
// entry taking its place and number: scenes loaded one after another, each in
// formats of its own, kept every entry and its buffer before.
TEST_F(PoolTest, AnEntryWhoseHandlesAreAllGoneLeavesThePoolWithItsBuffer) {
    const size_t entries = vertices->GetPool().size();
    const int bytes = manager->m_vertexBufferBytes;
    for (unsigned scene = 0; scene < 20; ++scene) {
        std::vector<VertexHandle> meshes;
        for (unsigned i = 0; i < 5; ++i) {
            meshes.push_back(vertices->CreateBuffer(80, FVF_20 | (scene * 5 + i + 1) << 18, 0, D3DPOOL_MANAGED, 0, "s"));
            ASSERT_TRUE(meshes.back()->Prepare());
        }
        ASSERT_EQ(vertices->GetPool().size(), entries + 5);
    }
    EXPECT_EQ(vertices->GetPool().size(), entries);
    EXPECT_EQ(manager->m_vertexBufferBytes, bytes);

    // An entry with a handle left stays; the others' numbers stay their places,
    // and a request joins the entry of its format that is left.
    std::vector<VertexHandle> handles;
    for (unsigned i = 0; i < 3; ++i)
        handles.push_back(vertices->CreateBuffer(80, FVF_20 | (i + 1) << 18, 0, D3DPOOL_MANAGED, 0, "k"));
    VertexHandle twin = vertices->CreateBuffer(80, FVF_20 | 1 << 18, 0, D3DPOOL_MANAGED, 0, "k");
    handles[0].reset();
    EXPECT_EQ(vertices->GetPool().size(), entries + 3);
    handles[1].reset();
    ASSERT_EQ(vertices->GetPool().size(), entries + 2);
    for (size_t i = 0; i < vertices->GetPool().size(); ++i)
        EXPECT_EQ(vertices->GetPool()[i]->number, i);
    VertexHandle joins = vertices->CreateBuffer(80, FVF_20 | 3 << 18, 0, D3DPOOL_MANAGED, 0, "k");
    EXPECT_EQ(joins->GetBufferInfo(), handles[2]->GetBufferInfo());
    EXPECT_TRUE(twin->Prepare());
    EXPECT_TRUE(joins->Prepare());
    EXPECT_EQ(joins->GetOffset(), 80u);
}

TEST_F(PoolTest, AHandleNeverWrittenUploadsZeros) {
    VertexHandle old = Vertices(80, 0xAB);
    old->Prepare();
    IDirect3DVertexBuffer9 *buffer = old->GetBuffer();
    old.reset();
    VertexHandle blank = vertices->CreateBuffer(80, FVF_20, 0, D3DPOOL_MANAGED, 0, "blank");
    EXPECT_TRUE(blank->Prepare());
    EXPECT_EQ(blank->GetBuffer(), buffer);
    EXPECT_EQ(blank->GetOffset(), 0u);   // where the dropped member's bytes were
    EXPECT_TRUE(Holds(blank, 0));
}

TEST_F(PoolTest, AnEmptyRequestOfItsOwnNeverGetsABuffer) {
    VertexHandle empty = vertices->CreateBuffer(0, FVF_20, 0, D3DPOOL_MANAGED, 1, "empty");
    EXPECT_FALSE(empty->Prepare());
    EXPECT_EQ(empty->GetBuffer(), nullptr);
    EXPECT_FALSE(empty->IsValid());
    EXPECT_EQ(device->Calls(DeviceMethod::CreateVertexBuffer), 0);
}

struct FailureCase {
    bool vertex;
    const char *line;
};

TEST_F(PoolTest, AFailedCreationLogsEachAttemptAndCountsNothing) {
    const FailureCase cases[] = {
        {true, "FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>"
               "::TBufferInfo::UpdateManagedBuffers (D3DERR_OUTOFVIDEOMEMORY)\n"},
        {false, "FAILED to create buffer: CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>"
                "::TBufferInfo::UpdateManagedBuffers (D3DERR_OUTOFVIDEOMEMORY)\n"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.vertex ? "vertex" : "index");
        VertexHandle vertexHandle;
        IndexHandle indexHandle;
        std::function<bool()> prepare;
        if (c.vertex) {
            vertexHandle = Vertices(80, 1);
            prepare = [&] { return vertexHandle->Prepare(); };
        } else {
            indexHandle = indices->CreateBuffer(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, 0, "index");
            prepare = [&] { return indexHandle->Prepare(); };
        }
        const DeviceMethod create = c.vertex ? DeviceMethod::CreateVertexBuffer : DeviceMethod::CreateIndexBuffer;
        device->FailNext(create, D3DERR_OUTOFVIDEOMEMORY, 2);
        LogSince log;
        EXPECT_FALSE(prepare());
        EXPECT_FALSE(prepare());
        EXPECT_EQ(log.CountLines("FAILED to create buffer"), 2);
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
        EXPECT_EQ(manager->GetVideoMemoryUsed(), 0);
        EXPECT_TRUE(prepare());
        EXPECT_GT(manager->GetVideoMemoryUsed(), 0);
        vertexHandle.reset();
        indexHandle.reset();
        ASSERT_TRUE(host.ResetDevice());
    }
}

// A growth that cannot create the new buffer leaves no member pointing at the
// released old one.
TEST_F(PoolTest, AFailedGrowthLeavesNoMemberWithTheReleasedBuffer) {
    VertexHandle first = Vertices(80, 1);
    first->Prepare();
    ASSERT_NE(first->GetBuffer(), nullptr);
    VertexHandle big = Vertices(100000, 2);
    device->FailNext(DeviceMethod::CreateVertexBuffer, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_FALSE(big->Prepare());
    EXPECT_FALSE(first->IsValid());
    EXPECT_EQ(first->GetBufferInfo()->allocatedBytes, 0u);
    EXPECT_FALSE(first->GetBufferInfo()->buffer);
    EXPECT_EQ(manager->GetVideoMemoryUsed(), 0);
    EXPECT_TRUE(first->Prepare());
    EXPECT_TRUE(Holds(first, 1));
    EXPECT_TRUE(Holds(big, 2));
}

TEST_F(PoolTest, AHandleWhoseManagerIsGoneNeverGetsABufferAgain) {
    VertexHandle handle = Vertices(80, 1);
    handle->Prepare();
    const int objects = manager->GetDeviceObjectCount();
    CVertexBufferManager::SetInstance(nullptr);
    EXPECT_EQ(manager->GetDeviceObjectCount(), objects - 1);
    EXPECT_FALSE(handle->GetBufferInfo());
    EXPECT_FALSE(handle->Prepare());
    EXPECT_EQ(handle->GetBuffer(), nullptr);
    // A new manager does not take it in.
    VertexHandle fresh = CVertexBufferManager::Instance()->CreateBuffer(80, FVF_20, 0, D3DPOOL_MANAGED, 0, "new");
    EXPECT_TRUE(fresh->Prepare());
    EXPECT_EQ(handle->GetBuffer(), nullptr);
}

TEST_F(PoolTest, TheManagersAreDeviceObjectsInTheOrderTheyWereMade) {
    CVertexBufferManager::SetInstance(nullptr);
    CIndexBufferManager::SetInstance(nullptr);
    const int before = manager->GetDeviceObjectCount();
    CIndexBufferManager::Instance();
    CVertexBufferManager::Instance();
    EXPECT_EQ(manager->GetDeviceObjectCount(), before + 2);
    EXPECT_EQ(CVertexBufferManager::PeekInstance(), CVertexBufferManager::Instance());
    CIndexBufferManager *replaced = CIndexBufferManager::ExchangeInstance(nullptr);
    EXPECT_EQ(CIndexBufferManager::PeekInstance(), nullptr);
    EXPECT_EQ(manager->GetDeviceObjectCount(), before + 2);   // exchanged, not destroyed
    delete replaced;
    EXPECT_EQ(manager->GetDeviceObjectCount(), before + 1);
}

struct ScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

// Two quads in pooled vertex and index buffers, each drawn at its offsets: the left
// half red, the right half blue, before and after a reset.
TEST_F(PoolTest, AFrameDrawnFromPooledBuffersReadsBackRight) {
    const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    std::vector<std::shared_ptr<CManagedVertexBuffer>> quads;
    std::vector<std::shared_ptr<CManagedIndexBuffer>> lists;
    const D3DCOLOR colors[2] = {0xFFFF0000, 0xFF0000FF};
    for (int i = 0; i < 2; ++i) {
        const float left = 32.0f * i - 0.5f;
        const float right = left + 32.0f;
        const ScreenVertex quad[4] = {{left, -0.5f, 0.0f, 1.0f, colors[i]},
                                      {right, -0.5f, 0.0f, 1.0f, colors[i]},
                                      {left, 63.5f, 0.0f, 1.0f, colors[i]},
                                      {right, 63.5f, 0.0f, 1.0f, colors[i]}};
        quads.push_back(vertices->CreateBuffer(sizeof(quad), fvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, 0, "quad"));
        std::memcpy(quads.back()->Lock(true), quad, sizeof(quad));
        const WORD list[6] = {0, 1, 2, 2, 1, 3};
        lists.push_back(indices->CreateBuffer(sizeof(list), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, 0,
                                              "quad"));
        std::memcpy(lists.back()->Lock(true), list, sizeof(list));
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first frame" : "after a reset");
        if (round == 1) {
            ASSERT_TRUE(host.ResetDevice());
        }
        manager->SetRenderState(D3DRS_LIGHTING, FALSE);
        manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        ASSERT_TRUE(host.BeginFrame(0x00FF00));
        IDirect3DDevice9 *real = host.RealDevice();
        real->SetFVF(fvf);
        for (int i = 0; i < 2; ++i) {
            quads[i]->Prepare();
            lists[i]->Prepare();
            real->SetStreamSource(0, quads[i]->GetBuffer(), quads[i]->GetOffset(), quads[i]->GetStride());
            real->SetIndices(lists[i]->GetBuffer());
            real->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, lists[i]->GetOffset() / lists[i]->GetStride(), 2);
        }
        real->EndScene();
        EXPECT_EQ(quads[0]->GetBuffer(), quads[1]->GetBuffer());
        EXPECT_EQ(lists[0]->GetBuffer(), lists[1]->GetBuffer());
        EXPECT_EQ(lists[1]->GetOffset(), 12u);
        EXPECT_EQ(host.ReadPixel(10, 30), 0xFF0000u);
        EXPECT_EQ(host.ReadPixel(50, 30), 0x0000FFu);
        EXPECT_EQ(host.ReadPixel(31, 63), 0xFF0000u);
        EXPECT_EQ(host.ReadPixel(32, 0), 0x0000FFu);
        real->Present(nullptr, nullptr, nullptr, nullptr);
    }
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "engine-pooled-buffers.bmp";
    ASSERT_TRUE(host.SaveScreenshot(path));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 54u + 64u * 64u * 4u);
    CloseHandle(file);
    DeleteFileA(path.c_str());
}

} // namespace
