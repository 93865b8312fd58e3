// Picking registered objects under a viewport pixel, and the description of the
// picked object for the debug overlay.
#include "Engine/ObjectInformation.h"

#include "Engine/CachedText.h"
#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Technique.h"
#include "foundation/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const int kPickAction = 0;
const int kToggleAction = 1;
const float kTextMargin = 4.0f;

// Letters of the map kinds 0 to 10 in the information display.
const char *const kMapLetters[MAP_SLOT_COUNT] = {"D", "D", "D", "B", "E", "A", "L", "Da", "Ea", "P", "S"};

std::string ColorText(const D3DCOLORVALUE &color) {
    return FormatString("%.2f %.2f %.2f %.2f", color.r, color.g, color.b, color.a);
}

// The lines that describe one mesh of the picked object.
void DescribeMesh(unsigned index, Mesh &mesh, std::vector<std::string> &lines) {
    std::string line = FormatString("Mesh %u: [faces: %u   vertices: %u", index, mesh.GetTriangleCount(),
                                    unsigned(mesh.GetVertexCount()));
    Material *material = mesh.GetMaterial();
    if (material) {
        line += "   material: " + material->GetName() + "   maps: ";
        for (int kind = 0; kind < MAP_SLOT_COUNT; ++kind)
            if (material->IsMapPresent(kind))
                line += kMapLetters[kind];
        lines.push_back(line);
        line = "   effect: " + material->GetBinding().GetEffect().GetName();
    }
    lines.push_back(line);
    const bool tangents = material && material->NeedsTangents();
    lines.push_back("   format: " + DescribeVertexFormat(mesh.GetVertexFormat(), tangents, mesh.IsSkinningOn()) + "\n");
    // Without a material the mesh line itself closes the description.
    if (material) {
        const D3DMATERIAL9 &colors = material->GetD3DMaterial();
        lines.push_back("   material props: (D " + ColorText(colors.Diffuse) + ", A " + ColorText(colors.Ambient) +
                        ", S " + ColorText(colors.Specular) + ")");
        line.clear();
        if (!material->GetMetadata().is_null())
            line = "   metadata: " + material->GetMetadata().dump();
    }
    lines.push_back(line + "]");
}

} // namespace

std::string DescribeVertexFormat(uint32_t fvf, bool tangents, bool skinning) {
    std::string text = "S: ";
    switch (fvf & 0x400E) {
    case 0x2: text += "POSITION "; break;
    case 0x4: text += "POSITION_RHW "; break;
    case 0x4002: text += "POSITION_W "; break;
    case 0x6: text += "POSITION_B1 "; break;
    case 0x8: text += "POSITION_B2 "; break;
    case 0xA: text += "POSITION_B3 "; break;
    case 0xC: text += "POSITION_B4 "; break;
    case 0xE: text += "POSITION_B5 "; break;
    default: break;
    }
    if (fvf & 0x10)
        text += "NORMAL ";
    if (fvf & 0x40)
        text += "COLOR0 ";
    if (fvf & 0x80)
        text += "COLOR1 ";
    const unsigned sets = (fvf >> 8) & 0xF;
    static const int kSizes[4] = {2, 3, 4, 1};
    for (unsigned i = 0; i < sets; ++i)
        text += FormatString("TEXCOORD%i(%d) ", int(i), kSizes[(fvf >> (16 + 2 * i)) & 3]);
    if (tangents)
        text += " S: TANGENT BINORMAL ";
    if (skinning)
        text += " S: TEXCOORD0(3) BLENDINDICES ";
    return text;
}

bool CObjectInformationManager::GetPickedPosition(D3DXVECTOR3 *position) const {
    if (!m_picked)
        return false;
    *position = *static_cast<const CObjectInformation *>(m_picked)->GetPosition();
    return true;
}

void CObjectInformationManager::SetPickedObject(GeomObject *object) {
    if (m_picked)
        m_picked->ClearAllDebugFlags();
    m_picked = object;
    if (m_picked)
        m_picked->SetAllDebugFlags();
}

void CObjectInformationManager::ForgetCamera(const Camera *camera) {
    if (m_camera == camera)
        m_camera = nullptr;
}

void CObjectInformationManager::PickObjects(int action, int x, int y) {
    if (action == kToggleAction) {
        if (m_picked)
            m_picked->SetVisible(!m_picked->IsVisible(), true);
        return;
    }
    if (action != kPickAction)
        return;

    if (x != m_lastPickX || y != m_lastPickY)
        m_cycleIndex = -1;
    // Gaps are left only by removals, which start the cycle again.
    CloseGaps();
    // Hits nearest first; equal distances keep the registration order.
    std::vector<std::pair<float, int32_t>> hits;
    for (size_t i = 0; i < m_objects.size(); ++i) {
        CObjectInformation *object = m_objects[i];
        float distance = 0;
        if (!object->enabled || !object->IntersectRay(unsigned(x), unsigned(y), &distance) || !(distance > 0))
            continue;
        hits.push_back(std::make_pair(distance, int32_t(i)));
    }
    if (hits.empty())
        return;
    // One sort of them all: inserting each in its place costs the square of the hits.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const std::pair<float, int32_t> &a, const std::pair<float, int32_t> &b) {
                         return a.first < b.first;
                     });

    size_t choice = 0;
    for (size_t i = 0; i < hits.size(); ++i)
        if (hits[i].second == m_cycleIndex) {
            choice = (i + 1) % hits.size();
            break;
        }
    m_cycleIndex = hits[choice].second;

    CObjectInformation *object = m_objects[size_t(m_cycleIndex)];
    if (m_picked && static_cast<CObjectInformation *>(m_picked) == object) {
        m_picked->ClearAllDebugFlags();
        m_picked = nullptr;
        return;
    }
    SetPickedObject(dynamic_cast<GeomObject *>(object));
    m_lastPickX = x;
    m_lastPickY = y;
}

void CObjectInformationManager::DrawInformation() {
    if (!m_picked)
        return;
    GeomObject &picked = *m_picked;
    CObjectInformation &information = picked;
    m_text->Clear();
    const std::string name = information.GetName();
    information.GetVertexCount();
    information.GetTriangleCount();

    std::vector<std::string> lines;
    const D3DXVECTOR3 position = *information.GetPosition();
    lines.push_back("Object: " + name);
    lines.push_back(FormatString("Position: %f, %f, %f", position.x, position.y, position.z));
    lines.push_back(FormatString("Animation time: %f", picked.GetAnimationTime()));
    if (m_camera) {
        const D3DXVECTOR3 offset = position - *m_camera->GetPosition();
        lines.push_back(FormatString("Distance from camera: %f", D3DXVec3Length(&offset)));
    }
    if (picked.GetParent())
        lines.push_back("Parent: " + picked.GetParentName());
    lines.push_back(std::string("Visible: ") + (picked.IsVisible() ? "true" : "false"));
    for (unsigned i = 0; i < picked.GetMeshCount(); ++i)
        DescribeMesh(i, *picked.GetMesh(i), lines);

    CDebugInfo *overlay = CDebugInfo::Instance();
    const float lineHeight = float(std::max(1, m_font->GetLineHeight()));
    float y = kTextMargin;
    for (const std::string &line : lines) {
        overlay->Printf("%s", line.c_str());
        std::string shown = line;
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        m_text->AddText(shown, D3DXVECTOR2(kTextMargin, y), D3DXCOLOR(1, 1, 1, 1), 1.0f);
        y += lineHeight;
    }
}

void CObjectInformationManager::RenderText() { m_text->Draw(); }
