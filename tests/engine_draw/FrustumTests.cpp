#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "Engine/BufferManager.h"
#include "Engine/Camera.h"
#include "Engine/DXUtil.h"
#include "Engine/FrustumClipping.h"
#include "Engine/RenderStateManager.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A camera whose view and projection the test sets directly.
class TestCamera : public Camera {
public:
    TestCamera() : Camera("test camera") {}
    void SetMatrices(const D3DXMATRIX &view, const D3DXMATRIX &projection) {
        m_view = view;
        m_projection = projection;
    }
};

struct MeshVertex {
    float x, y, z, nx, ny, nz, u, v;
};
const DWORD MESH_FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

class FrustumTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.reset(new EngineTestHost(64, 64));
        ASSERT_TRUE(m_host->IsReady()) << m_host->Error();
        m_camera.reset(new TestCamera());
    }
    void TearDown() override {
        m_clipper.reset();
        m_vertices.reset();
        m_indices.reset();
        m_camera.reset();
        m_host.reset();
    }

    // A perspective camera at (0, 0, -10) looking along +z, near 1, far 100.
    void LookAlongZ() {
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
        m_camera->SetMatrices(view, projection);
    }

    // Identity view and projection: the frustum is x, y in [-1, 1], z in [0, 1].
    void UnitBox() {
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        m_camera->SetMatrices(identity, identity);
    }

    void MakeMesh(const std::vector<MeshVertex> &vertices, const std::vector<uint16_t> &indices) {
        m_vertices = CVertexBufferManager::Instance()->CreateBuffer(UINT(vertices.size() * sizeof(MeshVertex)),
                                                                    MESH_FVF, 0, D3DPOOL_MANAGED, 0, "test mesh");
        memcpy(m_vertices->Lock(true), vertices.data(), vertices.size() * sizeof(MeshVertex));
        m_indices = CIndexBufferManager::Instance()->CreateBuffer(UINT(indices.size() * 2), D3DFMT_INDEX16, 0,
                                                                  D3DPOOL_MANAGED, 0, "test mesh");
        memcpy(m_indices->Lock(true), indices.data(), indices.size() * 2);
        m_clipper.reset(new FrustumClipping());
        m_clipper->SetCamera(m_camera.get());
        m_clipper->SetBuffers(m_vertices, m_indices);
    }

    const MeshVertex *Output() const {
        return reinterpret_cast<const MeshVertex *>(m_clipper->GetVertexBuffer()->GetData());
    }
    std::vector<uint16_t> OutputIndices() const {
        const uint16_t *p = reinterpret_cast<const uint16_t *>(m_clipper->GetIndexBuffer()->GetData());
        return std::vector<uint16_t>(p, p + m_clipper->GetOutputIndexCount());
    }

    std::unique_ptr<EngineTestHost> m_host;
    std::unique_ptr<TestCamera> m_camera;
    std::shared_ptr<CManagedVertexBuffer> m_vertices;
    std::shared_ptr<CManagedIndexBuffer> m_indices;
    std::unique_ptr<FrustumClipping> m_clipper;
};

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

TEST_F(FrustumTest, CubesInFrontAreInsideAndBehindAreNot) {
    LookAlongZ();
    EXPECT_TRUE(DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(0, 0, 0), 1));
    EXPECT_FALSE(DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(0, 0, -20), 1));
    EXPECT_FALSE(DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(50, 0, 0), 1));
    EXPECT_FALSE(DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(0, 0, 200), 1));
    // A cube with one corner just inside the left edge counts as in.
    EXPECT_TRUE(DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(-10.5f, 0, 0), 1));
    // A cube around the whole frustum has every corner outside: not in.
    EXPECT_FALSE(DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(0, 0, 40), 1000));
}

TEST_F(FrustumTest, CubeTestRefreshesTheCamerasPlanes) {
    UnitBox();
    DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(0, 0, 0), 1);
    const D3DXPLANE *planes = m_camera->GetFrustumPlanes();
    EXPECT_EQ(planes[FRUSTUM_LEFT], D3DXPLANE(1, 0, 0, 1));
    EXPECT_EQ(planes[FRUSTUM_RIGHT], D3DXPLANE(-1, 0, 0, 1));
    EXPECT_EQ(planes[FRUSTUM_TOP], D3DXPLANE(0, -1, 0, 1));
    EXPECT_EQ(planes[FRUSTUM_BOTTOM], D3DXPLANE(0, 1, 0, 1));
    EXPECT_EQ(planes[FRUSTUM_NEAR], D3DXPLANE(0, 0, 1, 0));
    EXPECT_EQ(planes[FRUSTUM_FAR], D3DXPLANE(0, 0, -1, 1));

    // Another projection: the planes follow (not normalised).
    D3DXMATRIX scaled;
    D3DXMatrixScaling(&scaled, 2, 1, 1);
    m_camera->SetMatrices(Identity(), scaled);
    EXPECT_FALSE(DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(0.75f, 0, 0.5f), 0.2f));
    EXPECT_EQ(planes[FRUSTUM_LEFT], D3DXPLANE(2, 0, 0, 1));
    EXPECT_TRUE(DXUtil::IsCubeInFrustum(m_camera.get(), D3DXVECTOR3(0.25f, 0, 0.5f), 0.2f));
}

TEST_F(FrustumTest, MeshInsideComesOutAsItIs) {
    UnitBox();
    const std::vector<MeshVertex> mesh = {{0, 0, 0.5f, 0, 0, 1, 0, 0}, {0.5f, 0, 0.5f, 0, 0, 1, 1, 0},
                                          {0, 0.5f, 0.5f, 0, 0, 1, 0, 1}, {-0.5f, -0.5f, 0.5f, 0, 0, 1, 1, 1}};
    MakeMesh(mesh, {0, 1, 2, 0, 2, 3});
    EXPECT_EQ(m_clipper->GetVertexCapacity(), 6u);
    EXPECT_EQ(m_clipper->GetIndexCapacity(), 9u);
    m_clipper->Clip(Identity());
    EXPECT_EQ(m_clipper->GetOutputVertexCount(), 4u);
    EXPECT_EQ(OutputIndices(), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(memcmp(Output(), mesh.data(), mesh.size() * sizeof(MeshVertex)), 0);
    const auto &out = m_clipper->GetVertexBuffer();
    EXPECT_EQ(out->GetName(), "FrustumClipping");
    EXPECT_EQ(out->GetUsage(), DWORD(D3DUSAGE_DYNAMIC));
    EXPECT_EQ(out->GetPool(), D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(out->GetFormat(), MESH_FVF);
    EXPECT_EQ(m_clipper->GetIndexBuffer()->GetFormat(), D3DFMT_INDEX16);
}

TEST_F(FrustumTest, CrossingTriangleIsClippedAndTheBuffersGrowForIt) {
    UnitBox();
    // One vertex behind the near plane: a quadrilateral, two triangles, two new
    // vertices, which the 1.5-times output (4 vertices) has no room for.
    MakeMesh({{0, 0, 0.5f, 0, 0, 1, 0, 0}, {0.5f, 0, 0.5f, 0, 0, 1, 1, 0}, {0, 0.5f, -0.5f, 0, 1, 0, 0, 1}},
             {0, 1, 2});
    m_clipper->Clip(Identity());
    EXPECT_EQ(m_clipper->GetDroppedTriangles(), 0u);
    ASSERT_EQ(m_clipper->GetOutputVertexCount(), 5u);
    EXPECT_GE(m_clipper->GetVertexCapacity(), 5u);
    EXPECT_EQ(OutputIndices(), (std::vector<uint16_t>{0, 1, 3, 0, 3, 4}));
    const MeshVertex &a = Output()[3];
    EXPECT_FLOAT_EQ(a.x, 0.25f);
    EXPECT_FLOAT_EQ(a.y, 0.25f);
    EXPECT_FLOAT_EQ(a.z, 0.0f);
    EXPECT_FLOAT_EQ(a.ny, 0.5f);
    EXPECT_FLOAT_EQ(a.u, 0.5f);

    // Moved by the world matrix wholly behind the camera: nothing is left.
    D3DXMATRIX away;
    D3DXMatrixTranslation(&away, 0, 0, -5);
    m_clipper->Clip(away);
    EXPECT_EQ(m_clipper->GetOutputIndexCount(), 0u);
    EXPECT_EQ(m_clipper->GetOutputVertexCount(), 3u);
}

TEST_F(FrustumTest, ClippedMeshDrawsOnlyItsInsidePart) {
    LookAlongZ();
    // A large red quad at z = 0 seen from z = -10 covers the whole screen; the
    // clipped mesh keeps the part inside the frustum and still fills it.
    const float big = 100;
    MakeMesh({{-big, -big, 0, 0, 0, -1, 0, 0}, {big, -big, 0, 0, 0, -1, 1, 0}, {big, big, 0, 0, 0, -1, 1, 1},
              {-big, big, 0, 0, 0, -1, 0, 1}},
             {0, 2, 1, 0, 3, 2});
    m_clipper->Clip(Identity());
    ASSERT_GT(m_clipper->GetOutputIndexCount(), 6u);
    // Every corner the triangles use lies on or inside the 20 x 20 window at z = 0
    // (intermediate vertices of the plane-by-plane clip stay unused).
    for (uint16_t index : OutputIndices()) {
        EXPECT_GE(index, 4);
        EXPECT_LE(std::fabs(Output()[index].x), 10.0f + 1e-3f);
        EXPECT_LE(std::fabs(Output()[index].y), 10.0f + 1e-3f);
    }
    IDirect3DDevice9 *device = m_host->Device();
    RenderStateManager *rsm = RenderStateManager::Instance();
    const D3DXMATRIX world = Identity();
    rsm->SetTransform(D3DTS_WORLD, &world);
    rsm->SetTransform(D3DTS_VIEW, m_camera->GetViewMatrix());
    rsm->SetTransform(D3DTS_PROJECTION, m_camera->GetProjectionMatrix());
    m_host->RunFrames(1, [&](int) {
        rsm->PushStates();
        rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
        rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        rsm->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
        rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        const auto &vertices = m_clipper->GetVertexBuffer();
        const auto &indices = m_clipper->GetIndexBuffer();
        device->SetStreamSource(0, vertices->GetBuffer(), vertices->GetOffset(), sizeof(MeshVertex));
        device->SetIndices(indices->GetBuffer());
        device->SetFVF(MESH_FVF);
        device->SetTexture(0, nullptr);
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_clipper->GetOutputVertexCount(),
                                     indices->GetOffset() / 2, m_clipper->GetOutputIndexCount() / 3);
        rsm->PopStates();
    });
    EXPECT_EQ(m_host->ReadPixel(1, 1), 0xFF0000u);
    EXPECT_EQ(m_host->ReadPixel(32, 32), 0xFF0000u);
    EXPECT_EQ(m_host->ReadPixel(62, 62), 0xFF0000u);
}

TEST_F(FrustumTest, WithoutCameraOrWithWideIndicesNothingIsClipped) {
    MakeMesh({{0, 0, 0.5f}, {0.5f, 0, 0.5f}, {0, 0.5f, 0.5f}}, {0, 1, 2});
    m_clipper->SetCamera(nullptr);
    m_clipper->Clip(Identity());
    EXPECT_EQ(m_clipper->GetOutputIndexCount(), 0u);
    EXPECT_EQ(m_clipper->GetOutputVertexCount(), 3u);

    auto wide = CIndexBufferManager::Instance()->CreateBuffer(12, D3DFMT_INDEX32, 0, D3DPOOL_MANAGED, 0, "wide");
    FrustumClipping clipper;
    clipper.SetCamera(m_camera.get());
    const size_t mark = LogMark();
    clipper.SetBuffers(m_vertices, wide);
    EXPECT_NE(LogSince(mark).find("FAILED to set clipping buffers: the indices are not 16-bit"), std::string::npos);
    EXPECT_EQ(clipper.GetVertexBuffer(), nullptr);
    clipper.Clip(Identity());
    EXPECT_EQ(clipper.GetOutputIndexCount(), 0u);
}

} // namespace
