// Skinning of a mesh: the bone stream of weights and bone numbers, the bone
// objects found by name in the scene with their offsets from the bind pose, and
// the palette of bone matrices fed to the effect before every pass.

#include "Engine/Mesh.h"

#include "Engine/EffectVariable.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/Technique.h"
#include "foundation/Log.h"

#include <cstring>

D3DXMATRIX GetBindPoseMatrix(const Object *object) {
    D3DXMATRIX pose;
    D3DXMatrixIdentity(&pose);
    for (const Object *node = object; node; node = node->GetParent()) {
        if (node->GetFrameCount() > 0)
            D3DXMatrixMultiply(&pose, &pose, &node->GetFrameMatrix(0));
    }
    return pose;
}

void Mesh::SetSkinning(bool on) {
    m_skinning = on;
    if (!on)
        return;
    if (!m_boneWeights.empty() && !m_boneBuffer) {
        CreateBoneInfoBuffer();
        m_bonesResolved = false;
    }
    m_testVisibility = false;
}

void Mesh::CreateBoneInfoBuffer() {
    m_boneBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        unsigned(m_boneWeights.size() * sizeof(BoneWeight)), BONE_FORMAT, 0, D3DPOOL_DEFAULT, 0, "BoneInfo");
    uint8_t *copy = m_boneBuffer->Lock(true);
    for (size_t v = 0; v < m_boneWeights.size(); ++v) {
        BoneWeight record = m_boneWeights[v];
        for (int k = 0; k < 4; ++k) {
            if (record.bone[k] != NO_BONE)
                continue;
            if (k < 3)
                record.weight[k] = 0;
            record.bone[k] = 0;
        }
        std::memcpy(copy + v * sizeof(BoneWeight), &record, sizeof(BoneWeight));
    }
}

void Mesh::ResolveBones() {
    m_boneObjects.assign(m_bones.size(), nullptr);
    m_boneOffsets.assign(m_bones.size(), D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const D3DXMATRIX ownerPose = GetBindPoseMatrix(m_owner);
    for (const MeshBone &bone : m_bones) {
        // Bone numbers were checked against the table when the mesh was built.
        const size_t k = bone.index;
        Object *object = m_scene ? m_scene->FindObject(bone.name, OBJECT_TYPE_PLAIN) : nullptr;
        D3DXMATRIX inverse;
        const D3DXMATRIX bonePose = object ? GetBindPoseMatrix(object) : ownerPose;
        if (object && D3DXMatrixInverse(&inverse, nullptr, &bonePose)) {
            m_boneObjects[k] = object;
            D3DXMatrixMultiply(&m_boneOffsets[k], &ownerPose, &inverse);
        } else {
            LogPrintf(GlobalLog, "ERROR: Object %s: bone %s %s; its vertices stay in the bind pose\n",
                      OwnerName().c_str(), bone.name.c_str(), object ? "has no inverse bind pose" : "not found");
        }
    }
    m_bonesResolved = true;
}

void Mesh::ForgetPalette() {
    // The variable reads the palette where it lies: it must not outlive it.
    if (std::shared_ptr<EffectVariable> variable = m_boneVariable.lock()) {
        if (variable->GetVectorArray() == reinterpret_cast<const float *>(m_bonePalette.data()))
            variable->SetVectorArray(nullptr, 0);
    }
}

unsigned Mesh::BindBones(IDirect3DDevice9 *device, unsigned stream) {
    if (!m_bonesResolved)
        ResolveBones();
    if (m_material != m_paletteMaterial || m_boneVariable.expired()) {
        ForgetPalette();
        m_paletteMaterial = m_material;
        m_boneVariable.reset();
        if (m_material) {
            if (Technique *technique = m_material->GetTechnique())
                m_boneVariable = technique->GetVariable("BoneMatrices");
        }
    }
    std::shared_ptr<EffectVariable> variable = m_boneVariable.lock();
    if (!variable)
        return stream;

    const D3DXMATRIX ownerPose = GetBindPoseMatrix(m_owner);
    m_bonePalette.resize(3 * m_boneObjects.size());
    for (size_t i = 0; i < m_boneObjects.size(); ++i) {
        D3DXMATRIX m = ownerPose;
        if (m_boneObjects[i])
            D3DXMatrixMultiply(&m, &m_boneOffsets[i], m_boneObjects[i]->GetWorldMatrix());
        m_bonePalette[3 * i] = D3DXVECTOR4(m._11, m._21, m._31, m._41);
        m_bonePalette[3 * i + 1] = D3DXVECTOR4(m._12, m._22, m._32, m._42);
        m_bonePalette[3 * i + 2] = D3DXVECTOR4(m._13, m._23, m._33, m._43);
    }
    variable->SetVectorArray(reinterpret_cast<const float *>(m_bonePalette.data()), uint32_t(m_bonePalette.size()));

    if (!m_boneBuffer || !m_boneBuffer->Prepare())
        return stream;
    device->SetStreamSource(stream, m_boneBuffer->GetBuffer(), m_boneBuffer->GetOffset(), sizeof(BoneWeight));
    return stream + 1;
}

void Mesh::AppendBoneNameSuffix(const std::string &suffix) {
    for (MeshBone &bone : m_bones)
        bone.name += suffix;
    m_bonesResolved = false;
}

void Mesh::RenameBone(const std::string &oldName, const std::string &newName) {
    for (MeshBone &bone : m_bones) {
        if (bone.name == oldName) {
            bone.name = newName;
            break;
        }
    }
    m_bonesResolved = false;
}
