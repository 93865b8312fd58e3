#include "Engine/ObjectModifiers.h"

#include "Engine/Camera.h"
#include "Engine/FastSqrt.h"
#include "Engine/GeomObject.h"
#include "Engine/Geometry.h"
#include "Engine/ManagedBuffer.h"
#include "Engine/Mesh.h"

#include <d3d9.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Below this two clock readings are the same frame.
const double kSameReading = 1.1920928955078125e-7;
const float kTurnEpsilon = 1.1920929e-7f;
const float kAxisEpsilon = 1e-6f;
// The phase of a generator before its first evaluation.
const float kUnsetPhase = FLT_MIN;

Camera *s_fadeCamera = nullptr;

// The vertices of one mesh as the modifiers see them: the first three floats of
// each vertex in the vertex buffer's CPU copy.
class MeshPositions {
public:
    explicit MeshPositions(Mesh &mesh) : m_buffer(mesh.GetVertexBuffer().get()), m_stride(mesh.GetVertexSize()) {
        m_count = m_buffer && m_stride >= sizeof(D3DXVECTOR3)
                      ? std::min<uint32_t>(mesh.GetFullVertexCount(), m_buffer->GetSize() / m_stride)
                      : 0;
    }
    uint32_t Count() const { return m_count; }
    D3DXVECTOR3 Get(uint32_t index) const {
        D3DXVECTOR3 position;
        std::memcpy(&position, m_buffer->GetData() + size_t(index) * m_stride, sizeof(position));
        return position;
    }
    // The vertex data for writing; the pooled buffer is refilled before its next draw.
    unsigned char *Write() { return m_buffer->Lock(true); }
    void Put(unsigned char *data, uint32_t index, const D3DXVECTOR3 &position) const {
        std::memcpy(data + size_t(index) * m_stride, &position, sizeof(position));
    }

private:
    CManagedVertexBuffer *m_buffer;
    uint32_t m_stride;
    uint32_t m_count;
};

float RandomUnit() { return float(std::rand()) / 32767.0f; }

float &Component(D3DXVECTOR3 &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
float Component(const D3DXVECTOR3 &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

} // namespace

float Sign(float x) { return x < 0 ? -1.0f : 1.0f; }

D3DXVECTOR3 NoiseDisplacePoint(const D3DXVECTOR3 &p, const NoiseDisplaceParameters &parameters, float time) {
    const float t = time * parameters.timeScale;
    const D3DXVECTOR3 q = p * parameters.frequency;
    return D3DXVECTOR3(p.x + ImprovedNoise(q.y, q.z, t) * parameters.strength[0],
                       p.y + ImprovedNoise(q.x, q.z, t) * parameters.strength[1],
                       p.z + ImprovedNoise(q.x, q.y, t) * parameters.strength[2]);
}

// ---------------------------------------------------------------------------
// MaxNoiseModifier

MaxNoiseModifier::MaxNoiseModifier()
    : m_frequency(1), m_timeScale(1), m_noiseOffset(0), m_strength(0, 0, 0), m_prepared(false), m_weighted(false),
      m_phase(0), m_clock(GetGlobalTimer()), m_distanceFade(false), m_fadeStart(0), m_fadeEnd(100),
      m_lastReading(0), m_offset(0, 0, 0), m_drift(0, 0, 0), m_driftScale(0), m_node(nullptr) {}

void MaxNoiseModifier::SetCurrentCamera(Camera *camera) { s_fadeCamera = camera; }

Camera *MaxNoiseModifier::GetCurrentCamera() { return s_fadeCamera; }

void MaxNoiseModifier::SetParameters(float frequency, float timeScale, float noiseOffset,
                                     const D3DXVECTOR3 &strength, bool weighted) {
    m_frequency = frequency;
    m_timeScale = timeScale;
    m_strength = strength;
    if (noiseOffset != m_noiseOffset || weighted != m_weighted) {
        m_noiseOffset = noiseOffset;
        m_weighted = weighted;
        m_prepared = false;
    }
}

void MaxNoiseModifier::SetWeighted(bool weighted) {
    m_weighted = weighted;
    m_prepared = false;
}

void MaxNoiseModifier::SetNoiseOffset(float offset) {
    m_noiseOffset = offset;
    m_prepared = false;
}

void MaxNoiseModifier::SetDistanceFade(bool enabled, float start, float end) {
    m_distanceFade = enabled;
    m_fadeStart = start;
    m_fadeEnd = end;
}

void MaxNoiseModifier::SetDrift(const D3DXVECTOR3 &drift, float scale) {
    m_drift = drift;
    m_driftScale = scale;
}

void MaxNoiseModifier::Prepare(GeomObject *object) {
    m_prepared = true;
    m_rest.clear();
    if (object != m_node) {
        m_restPositions.clear();
        m_node = object;
    }
    for (unsigned i = 0; i < object->GetMeshCount(); ++i) {
        Mesh &mesh = *object->GetMesh(i);
        const MeshPositions vertices(mesh);
        m_rest.emplace_back();
        if (m_restPositions.size() <= i || m_restPositions[i].size() != vertices.Count()) {
            if (m_restPositions.size() <= i)
                m_restPositions.resize(i + 1);
            mesh.SetBufferUsage(mesh.GetBufferUsage() | D3DUSAGE_DYNAMIC);
            const MeshPositions captured(mesh);
            m_restPositions[i].clear();
            for (uint32_t v = 0; v < captured.Count(); ++v)
                m_restPositions[i].push_back(captured.Get(v));
        }
        std::vector<RestRecord> &records = m_rest.back();
        float largest = -FLT_MAX;
        for (const D3DXVECTOR3 &p : m_restPositions[i]) {
            RestRecord record = {p, 0, 1};
            if (m_weighted) {
                record.distance = D3DXVec3Length(&p);
                largest = std::max(largest, record.distance);
            }
            records.push_back(record);
        }
        // Vertices all at the origin are all the farthest.
        if (m_weighted)
            for (RestRecord &record : records)
                record.weight = largest > 0 ? (record.distance / largest) * (record.distance / largest) : 1.0f;
    }
}

void MaxNoiseModifier::Apply(Object *object) {
    if (!object || object->GetType() != OBJECT_TYPE_GEOMETRY)
        return;
    GeomObject *geometry = static_cast<GeomObject *>(object);
    if (!m_prepared || geometry != m_node || m_rest.size() != geometry->GetMeshCount())
        Prepare(geometry);

    const double reading = m_clock.GetTime();
    if (std::fabs(m_lastReading - reading) < kSameReading)
        return;
    m_phase += float(m_clock.GetDelta()) * m_timeScale;
    m_lastReading = reading;

    float fade = 1;
    if (m_distanceFade) {
        if (!s_fadeCamera)
            return;
        const D3DXVECTOR3 offset = GetMatrixTranslation(*object->GetWorldMatrix()) - *s_fadeCamera->GetPosition();
        const float distance = D3DXVec3Length(&offset);
        if (distance > m_fadeStart) {
            if (distance >= m_fadeEnd)
                return;
            fade = (m_fadeEnd - distance) / (m_fadeEnd - m_fadeStart);
        }
    }
    m_offset += m_drift * m_driftScale;

    const float w = m_noiseOffset + m_phase;
    for (unsigned i = 0; i < geometry->GetMeshCount() && i < m_rest.size(); ++i) {
        MeshPositions vertices(*geometry->GetMesh(i));
        const std::vector<RestRecord> &records = m_rest[i];
        const uint32_t count = std::min<uint32_t>(vertices.Count(), uint32_t(records.size()));
        if (count == 0)
            continue;
        unsigned char *data = vertices.Write();
        for (uint32_t v = 0; v < count; ++v) {
            const RestRecord &r = records[v];
            const float x = m_frequency * r.position.x + m_offset.x;
            const float y = m_frequency * r.position.y + m_offset.y;
            const float z = m_frequency * r.position.z + m_offset.z;
            const float factor = (m_weighted ? r.weight : 1.0f) * fade;
            const D3DXVECTOR3 moved(r.position.x + ImprovedNoise(y, z, w) * m_strength.x * factor,
                                    r.position.y + ImprovedNoise(x, z, w) * m_strength.y * factor,
                                    r.position.z + ImprovedNoise(x, y, w) * m_strength.z * factor);
            vertices.Put(data, v, moved);
        }
    }
}

// ---------------------------------------------------------------------------
// RandomSwayModifier

namespace {

CLocalTimer &SwayClock() {
    static CLocalTimer clock(GetGlobalTimer());
    return clock;
}

} // namespace

RandomSwayModifier::RandomSwayModifier()
    : m_axes{false, false, false}, m_minimumAmplitude{0, 0, 0}, m_maximumAmplitude{0, 0, 0},
      m_minimumSpeed{0, 0, 0}, m_maximumSpeed{0, 0, 0}, m_initialised(false), m_node(nullptr) {}

void RandomSwayModifier::SetParameters(float amplitudeX, float amplitudeY, float amplitudeZ, float minimumSpeed,
                                       float maximumSpeed) {
    const float amplitudes[3] = {amplitudeX, amplitudeY, amplitudeZ};
    for (int a = 0; a < 3; ++a) {
        m_axes[a] = amplitudes[a] > 0;
        m_minimumAmplitude[a] = 0;
        m_maximumAmplitude[a] = amplitudes[a];
        m_minimumSpeed[a] = minimumSpeed;
        m_maximumSpeed[a] = maximumSpeed;
    }
}

void RandomSwayModifier::Initialise(GeomObject &object) {
    FillSqrtMantissaTable();
    m_initialised = true;
    m_node = &object;
    m_meshes.clear();
    const D3DXVECTOR3 origin = GetMatrixTranslation(*object.GetLocalMatrix());
    for (unsigned i = 0; i < object.GetMeshCount(); ++i) {
        const MeshPositions vertices(*object.GetMesh(i));
        m_meshes.emplace_back();
        MeshData &data = m_meshes.back();
        float largest = 0;
        for (uint32_t v = 0; v < vertices.Count(); ++v) {
            const D3DXVECTOR3 p = vertices.Get(v);
            const D3DXVECTOR3 fromOrigin = p - origin;
            const float distance = FastSqrt(D3DXVec3LengthSq(&fromOrigin));
            largest = std::max(largest, distance);
            data.rest.push_back(RestRecord{p, 0, distance});
            data.states.push_back(SwayState{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}});
        }
        // A mesh all at the origin does not sway.
        for (RestRecord &record : data.rest)
            record.normalisedDistance = largest > 0 ? record.distance / largest : 0.0f;
    }
}

void RandomSwayModifier::Apply(Object *object) {
    if (!object || object->GetType() != OBJECT_TYPE_GEOMETRY)
        return;
    GeomObject &geometry = *static_cast<GeomObject *>(object);
    if (!m_initialised || &geometry != m_node || m_meshes.size() != geometry.GetMeshCount())
        Initialise(geometry);

    float amplitudeRange[3], speedRange[3];
    for (int a = 0; a < 3; ++a) {
        amplitudeRange[a] = m_maximumAmplitude[a] - m_minimumAmplitude[a];
        speedRange[a] = m_maximumSpeed[a] - m_minimumSpeed[a];
    }
    const uint32_t ms = uint32_t(int64_t(SwayClock().GetTime() * 1000.0));

    for (unsigned i = 0; i < geometry.GetMeshCount(); ++i) {
        MeshPositions vertices(*geometry.GetMesh(i));
        MeshData &data = m_meshes[i];
        const uint32_t count = std::min<uint32_t>(vertices.Count(), uint32_t(data.rest.size()));
        if (count == 0)
            continue;
        unsigned char *buffer = vertices.Write();
        for (uint32_t v = 0; v < count; ++v) {
            D3DXVECTOR3 p = vertices.Get(v);
            const RestRecord &r = data.rest[v];
            SwayState &s = data.states[v];
            for (int a = 0; a < 3; ++a) {
                if (!m_axes[a])
                    continue;
                const float o = s.target[a];
                float &position = Component(p, a);
                position += float(uint32_t(ms - s.lastTime[a])) * Sign(o) * s.speed[a];
                s.lastTime[a] = ms;
                if (Sign(o + Component(r.position, a) - position) == Sign(o))
                    continue;
                position = o + Component(r.position, a);
                const float side = o < 0 ? 1.0f : -1.0f;
                s.target[a] = (RandomUnit() * amplitudeRange[a] + m_minimumAmplitude[a]) * side * r.normalisedDistance;
                s.speed[a] = (RandomUnit() * speedRange[a] + m_minimumSpeed[a]) * r.normalisedDistance;
            }
            vertices.Put(buffer, v, p);
        }
    }
}

// ---------------------------------------------------------------------------
// NoiseVectorGenerator

NoiseVectorGenerator::NoiseVectorGenerator()
    : m_clocks{CLocalTimer(GetGlobalTimer()), CLocalTimer(GetGlobalTimer()), CLocalTimer(GetGlobalTimer())},
      m_phase(kUnsetPhase, kUnsetPhase, kUnsetPhase), m_position(0, 0, 0), m_frequency(0, 0, 0),
      m_initialPhase(0, 0, 0), m_maximum(0, 0, 0), m_minimum(0, 0, 0), m_signed(true), m_ranged(false),
      m_axes{false, false, false}, m_scale(1), m_fading(false), m_fadeClock(GetGlobalTimer()), m_fadeFrom(0),
      m_fadeTo(0) {}

void NoiseVectorGenerator::SetSpeed(float x, float y, float z) {
    m_clocks[0].SetSpeed(x);
    m_clocks[1].SetSpeed(y);
    m_clocks[2].SetSpeed(z);
}

D3DXVECTOR3 NoiseVectorGenerator::GetSpeed() {
    return D3DXVECTOR3(float(m_clocks[0].GetSpeed()), float(m_clocks[1].GetSpeed()), float(m_clocks[2].GetSpeed()));
}

void NoiseVectorGenerator::SetAmplitude(float amplitude) {
    SetAmplitude(D3DXVECTOR3(amplitude, amplitude, amplitude));
}

void NoiseVectorGenerator::SetAmplitude(const D3DXVECTOR3 &amplitude) {
    m_maximum = amplitude;
    m_signed = true;
    m_ranged = false;
    for (int a = 0; a < 3; ++a)
        if (std::fabs(Component(amplitude, a)) > kAxisEpsilon)
            m_axes[a] = true;
}

void NoiseVectorGenerator::SetRange(const D3DXVECTOR3 &maximum, const D3DXVECTOR3 &minimum) {
    m_maximum = maximum;
    m_minimum = minimum;
    m_signed = false;
    m_ranged = true;
    for (int a = 0; a < 3; ++a)
        if (std::fabs(Component(maximum, a)) > kAxisEpsilon || std::fabs(Component(minimum, a)) > kAxisEpsilon)
            m_axes[a] = true;
}

void NoiseVectorGenerator::GetRange(D3DXVECTOR3 *minimum, D3DXVECTOR3 *maximum) const {
    *minimum = m_minimum;
    *maximum = m_maximum;
}

void NoiseVectorGenerator::FadeTo(float target, float seconds) {
    if (seconds < kTurnEpsilon) {
        m_scale = target;
        m_fading = false;
        return;
    }
    m_fadeFrom = m_scale;
    m_fadeTo = target;
    m_fading = true;
    m_fadeClock.SetTime(0);
    m_fadeClock.SetSpeed(1.0f / seconds);
}

const D3DXVECTOR3 *NoiseVectorGenerator::Evaluate() {
    static D3DXVECTOR3 result;
    if (m_phase.x == kUnsetPhase)
        m_phase = m_initialPhase;
    const float t[3] = {float(m_clocks[0].GetTime()) + m_phase.x, float(m_clocks[1].GetTime()) + m_phase.y,
                        float(m_clocks[2].GetTime()) + m_phase.z};
    const D3DXVECTOR3 p(m_position.x * m_frequency.x, m_position.y * m_frequency.y, m_position.z * m_frequency.z);

    D3DXVECTOR3 v(0, 0, 0);
    if (m_axes[0])
        v.x = ImprovedNoise(p.y, p.z, t[0]);
    if (m_axes[1])
        v.y = ImprovedNoise(p.x, t[1], p.z);
    if (m_axes[2])
        v.z = ImprovedNoise(t[2], p.x, p.y);
    if (!m_signed)
        v = (v + D3DXVECTOR3(1, 1, 1)) * 0.5f;
    for (int a = 0; a < 3; ++a) {
        if (!m_axes[a])
            continue;
        float &value = Component(v, a);
        value = m_ranged ? Component(m_minimum, a) + (Component(m_maximum, a) - Component(m_minimum, a)) * value
                         : value * Component(m_maximum, a);
    }
    if (m_fading) {
        const float c = float(m_fadeClock.GetTime());
        if (c < 1) {
            m_scale = m_fadeFrom + (m_fadeTo - m_fadeFrom) * c;
        } else {
            m_fading = false;
            m_scale = m_fadeTo;
        }
    }
    result = v * m_scale;
    return &result;
}

// ---------------------------------------------------------------------------
// Noise transform modifiers

namespace {

// The world matrix changed by a modifier is the one the children inherit.
void SetModifiedWorld(Object *object, const D3DXMATRIX &world) {
    object->SetWorldMatrix(world);
    if (object->IsStatic())
        object->MakeDynamic();
}

D3DXMATRIX TurnOrIdentity(float angle, D3DXMATRIX *(WINAPI *rotation)(D3DXMATRIX *, FLOAT)) {
    D3DXMATRIX m;
    if (std::fabs(angle) > kTurnEpsilon)
        rotation(&m, angle);
    else
        D3DXMatrixIdentity(&m);
    return m;
}

} // namespace

void NoiseRotationModifier::Apply(Object *object) {
    if (!object)
        return;
    const D3DXMATRIX world = *object->GetWorldMatrix();
    m_generator.SetPosition(GetMatrixTranslation(world));
    const D3DXVECTOR3 v = *m_generator.Evaluate();
    const D3DXMATRIX turned = TurnOrIdentity(v.y, D3DXMatrixRotationY) * TurnOrIdentity(v.x, D3DXMatrixRotationX) *
                              TurnOrIdentity(v.z, D3DXMatrixRotationZ) * world;
    SetModifiedWorld(object, turned);
}

void NoiseTranslationModifier::Apply(Object *object) {
    if (!object)
        return;
    const D3DXVECTOR3 v = *m_generator.Evaluate();
    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, v.x, v.y, v.z);
    SetModifiedWorld(object, *object->GetWorldMatrix() * translation);
}

void NoiseScaleModifier::Apply(Object *object) {
    if (!object)
        return;
    const D3DXVECTOR3 v = *m_generator.Evaluate();
    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, v.x, v.y, v.z);
    SetModifiedWorld(object, scaling * *object->GetWorldMatrix());
}
