#include "Engine/ObjectInformation.h"

#include "Engine/CachedText.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Singleton.h"
#include "Engine/TextureFont.h"

namespace {

const char kFontFile[] = "NewFont.fnt";

SingletonHolder<CObjectInformationManager> s_manager STARTUP_OBJECT(STARTUP_ENGINE_SINGLETONS);

} // namespace

// ---------------------------------------------------------------------------
// CObjectInformation

CObjectInformation::CObjectInformation() : enabled(true), m_slot(0) {
    CObjectInformationManager::GetInstance()->AddInformation(this);
}

CObjectInformation::CObjectInformation(const CObjectInformation &other) : enabled(other.enabled), m_slot(0) {
    CObjectInformationManager::GetInstance()->AddInformation(this);
}

CObjectInformation &CObjectInformation::operator=(const CObjectInformation &other) {
    enabled = other.enabled;
    return *this;
}

CObjectInformation::~CObjectInformation() {
    // An object that outlives the manager must not create a new one.
    if (CObjectInformationManager *manager = CObjectInformationManager::GetInstancePointer())
        manager->RemoveInformation(this);
}

// ---------------------------------------------------------------------------
// CObjectInformationManager

CObjectInformationManager *CObjectInformationManager::GetInstance() { return s_manager.Get(); }

void CObjectInformationManager::SetInstance(CObjectInformationManager *manager) {
    s_manager.Set(manager);
}

CObjectInformationManager *CObjectInformationManager::GetInstancePointer() {
    return s_manager.Peek();
}

CObjectInformationManager *CObjectInformationManager::ExchangeInstance(
    CObjectInformationManager *manager) {
    return s_manager.Exchange(manager);
}

CObjectInformationManager::CObjectInformationManager()
    : m_font(new TextureFont), m_text(new CachedText), m_camera(nullptr), m_gaps(0), m_cycleIndex(-1),
      m_lastPickX(0), m_lastPickY(0), m_picked(nullptr) {
    D3DXMatrixIdentity(&m_view);
    D3DXMatrixIdentity(&m_projection);
    m_text->SetFont(m_font.get());
    m_font->LoadFromFile(kFontFile);
}

CObjectInformationManager::~CObjectInformationManager() {
    m_objects.clear();
    m_text.reset();
    m_font.reset();
}

void CObjectInformationManager::ReloadFont() {
    m_font->LoadFromFile(kFontFile);
    m_text->SetFont(m_font.get());
}

void CObjectInformationManager::SetCamera(Camera *camera) {
    if (!camera)
        return;
    m_camera = camera;
    m_view = *camera->GetViewMatrix();
    m_projection = *camera->GetProjectionMatrix();
}

void CObjectInformationManager::AddInformation(CObjectInformation *object) {
    object->m_slot = m_objects.size();
    m_objects.push_back(object);
}

void CObjectInformationManager::RemoveInformation(CObjectInformation *object) {
    // An object registered with another manager finds another one, or none,
    // in its slot here.
    if (object && object->m_slot < m_objects.size() && m_objects[object->m_slot] == object) {
        m_objects[object->m_slot] = nullptr;
        ++m_gaps;
        // The indices behind the removed one will move.
        m_cycleIndex = -1;
        if (m_gaps * 2 > m_objects.size())
            CloseGaps();
    }
    // Only the address is compared: the object is being destroyed.
    if (m_picked && static_cast<CObjectInformation *>(m_picked) == object)
        m_picked = nullptr;
}

const std::vector<CObjectInformation *> &CObjectInformationManager::GetInformation() const {
    CloseGaps();
    return m_objects;
}

void CObjectInformationManager::CloseGaps() const {
    if (m_gaps == 0)
        return;
    size_t kept = 0;
    for (CObjectInformation *object : m_objects) {
        if (!object)
            continue;
        object->m_slot = kept;
        m_objects[kept++] = object;
    }
    m_objects.resize(kept);
    m_gaps = 0;
}
