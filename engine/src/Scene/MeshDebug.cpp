// Looking at a mesh while a scene runs: per-pass dumps of the device state and
// of the mesh's effect choice, the wireframe with normal, tangent and binormal
// lines, and boxes around the bones of a skinned mesh.
#include "Engine/Mesh.h"

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceStateDump.h"
#include "Engine/FileNames.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Technique.h"
#include "foundation/Log.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

float s_debugNormalLength = 0.01f;

const D3DXCOLOR kNormalColor(1, 0, 0, 1);
const D3DXCOLOR kTangentColor(0, 1, 0, 1);
const D3DXCOLOR kBinormalColor(0, 0, 1, 1);
const D3DXCOLOR kBoneBoxColor(1, 1, 1, 1);

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

D3DXVECTOR3 ReadVector(const uint8_t *bytes) {
    D3DXVECTOR3 v;
    std::memcpy(&v, bytes, sizeof(v));
    return v;
}

D3DXVECTOR3 TransformDirection(const D3DXVECTOR3 &v, const D3DXMATRIX &m) {
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &v, &m);
    return out;
}

} // namespace

void Mesh::SetDebugNormalLength(float length) { s_debugNormalLength = length; }

float Mesh::GetDebugNormalLength() { return s_debugNormalLength; }

std::string Mesh::GetDumpFolder(int pass) const {
    return MakeFileNamePart(OwnerName()) + FormatString("_Mesh%02u_Pass%02u", m_meshIndex, unsigned(pass));
}

void Mesh::DumpPass(int pass) {
    LogPrintf(GlobalLog, "Out render information %u mesh of %s object\n", m_meshIndex, OwnerName().c_str());
    const std::string folder = GetDumpFolder(pass);
    DumpDeviceState(folder.c_str());
    WriteMeshInfo(folder);
}

void Mesh::WriteMeshInfo(const std::string &folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    std::unique_ptr<FILE, FileCloser> file(std::fopen((folder + "\\MeshInfo.txt").c_str(), "wb"));
    if (!file)
        return;
    if (!m_material) {
        std::fprintf(file.get(), "Effect: none; Technique: none [0]\n");
        return;
    }
    if (m_material->IsDirty())
        m_material->Update();
    if (m_material->IsPerLight()) {
        const Technique *ambient = m_material->GetAmbientTechnique();
        std::fprintf(file.get(), "Ambient effect: %s [%u]\n", ambient ? ambient->GetName().c_str() : "none",
                     ambient ? unsigned(ambient->GetPassCount()) : 0u);
    }
    const Technique *technique = m_material->GetTechnique();
    std::fprintf(file.get(), "Effect: %s; Technique: %s [%u]\n", m_material->GetBinding().GetEffect().GetName().c_str(),
                 technique ? technique->GetName().c_str() : "none", technique ? unsigned(technique->GetPassCount()) : 0u);
}

void Mesh::DrawNormals() {
    RenderStateManager *states = RenderStateManager::Instance();
    IDirect3DDevice9 *device = states->GetDevice();
    if (!device || !m_vertexBuffer || !m_indexBuffer)
        return;
    states->PushStates();
    if (m_indexBuffer->Prepare() && m_vertexBuffer->Prepare()) {
        device->SetIndices(m_indexBuffer->GetBuffer());
        device->SetStreamSource(0, m_vertexBuffer->GetBuffer(), 0, m_vertexSize);
        device->SetFVF(m_vertexFormat);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        states->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
        states->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
        states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(m_vertexBuffer->GetOffset() / m_vertexSize), 0,
                                     m_vertexCount, m_indexBuffer->GetOffset() / m_indexBuffer->GetStride(),
                                     m_triangleCount);
        AddDrawnTriangles(m_triangleCount);
    }

    D3DXMATRIX world;
    if (m_owner)
        world = *m_owner->GetWorldMatrix();
    else
        D3DXMatrixIdentity(&world);
    D3DXMATRIX inverse, normalMatrix;
    if (!D3DXMatrixInverse(&inverse, nullptr, &world))
        D3DXMatrixIdentity(&inverse);
    D3DXMatrixTranspose(&normalMatrix, &inverse);

    CDebugInfo *overlay = CDebugInfo::Instance();
    const uint8_t *vertices = m_vertexBuffer->GetData();
    const uint32_t count = std::min<uint32_t>(m_vertexCount, m_vertexBuffer->GetSize() / m_vertexSize);
    const std::shared_ptr<CManagedVertexBuffer> &tangents = GetTangentBuffer();
    const uint32_t tangentCount = tangents ? std::min<uint32_t>(count, tangents->GetSize() / TANGENT_STRIDE) : 0;
    const float length = s_debugNormalLength;
    for (uint32_t i = 0; vertices && i < count; ++i) {
        const uint8_t *vertex = vertices + size_t(i) * m_vertexSize;
        D3DXVECTOR3 p;
        const D3DXVECTOR3 local = ReadVector(vertex);
        D3DXVec3TransformCoord(&p, &local, &world);
        // A format without a normal has nothing at its place to draw.
        if (m_layout.normalOffset >= 0)
            overlay->AddLine(p, p + TransformDirection(ReadVector(vertex + m_layout.normalOffset), normalMatrix) * length,
                             kNormalColor);
        if (i < tangentCount) {
            const uint8_t *record = tangents->GetData() + size_t(i) * TANGENT_STRIDE;
            overlay->AddLine(p, p + TransformDirection(ReadVector(record), normalMatrix) * length, kTangentColor);
            overlay->AddLine(p, p + TransformDirection(ReadVector(record + 16), normalMatrix) * length,
                             kBinormalColor);
        }
    }
    states->PopStates();
}

void Mesh::DrawBoneBoxes() {
    const D3DXVECTOR3 extent = m_boxMax - m_boxMin;
    const float margin = 0.05f * std::min(extent.x, std::min(extent.y, extent.z));
    CDebugInfo *overlay = CDebugInfo::Instance();
    for (const Object *bone : m_boneObjects) {
        if (!bone)
            continue;
        D3DXVECTOR3 lo(-margin, -margin, -margin), hi(margin, margin, margin);
        for (const Object *child : bone->GetChildren()) {
            const D3DXVECTOR3 *position = child->GetLocalPosition();
            D3DXVec3Minimize(&lo, &lo, position);
            D3DXVec3Maximize(&hi, &hi, position);
        }
        const D3DXVECTOR3 size = hi - lo;
        const D3DXMATRIX &world = *bone->GetWorldMatrix();
        const D3DXVECTOR3 centre = GetMatrixTranslation(world) + TransformDirection(size * 0.5f, world);
        overlay->AddBox(centre, size, world, kBoneBoxColor);
    }
}
