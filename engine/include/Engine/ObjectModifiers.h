#pragma once
// The engine's object modifiers. A host makes them, sets their parameters and
// attaches them with Object::AddModifier; the node applies them every frame
// before it updates its children, and the host destroys them after removing
// them.
//
//   MaxNoiseModifier          moves the vertices of a geometry object's meshes by
//                             three-dimensional noise, optionally weighted by
//                             distance from the node and faded with the camera's
//                             distance
//   RandomSwayModifier        swings every vertex back and forth between random
//                             targets on alternating sides of its rest position
//   NoiseRotationModifier,    turn, move or scale a node's world matrix by the
//   NoiseTranslationModifier, vector of a NoiseVectorGenerator
//   NoiseScaleModifier
//
// The vertex modifiers capture the rest positions of the first node they serve;
// applied to another node, or after its meshes changed, they capture that node
// afresh. Render thread only.

#include "Engine/ObjectModifier.h"
#include "foundation/Timer.h"

#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

class Camera;
class GeomObject;
class Object;

// -1 for x < 0, else 1.
float Sign(float x);

struct NoiseDisplaceParameters {
    float timeScale;
    float frequency;
    float strength[3];
};
// p moved by noise of (p x frequency, t x time scale) on each axis.
D3DXVECTOR3 NoiseDisplacePoint(const D3DXVECTOR3 &point, const NoiseDisplaceParameters &parameters, float time);

class MaxNoiseModifier final : public ObjectModifier {
public:
    MaxNoiseModifier();
    ~MaxNoiseModifier() = default;

    void Apply(Object *object) override;
    std::string GetName() const override { return "MaxNoise"; }

    void SetParameters(float frequency, float timeScale, float noiseOffset, const D3DXVECTOR3 &strength,
                       bool weighted);
    void SetFrequency(float frequency) { m_frequency = frequency; }
    void SetTimeScale(float timeScale) { m_timeScale = timeScale; }
    void SetStrength(const D3DXVECTOR3 &strength) { m_strength = strength; }
    void SetWeighted(bool weighted);
    void SetNoiseOffset(float offset);
    // Full displacement up to `start` from the camera, none from `end` on.
    void SetDistanceFade(bool enabled, float start, float end);
    // The noise field moves by drift x scale at every applied frame.
    void SetDrift(const D3DXVECTOR3 &drift, float scale);
    // Rest records of the node's meshes (and rest positions on first use).
    void Prepare(GeomObject *object);

    bool IsPrepared() const { return m_prepared; }
    float GetPhase() const { return m_phase; }
    const D3DXVECTOR3 &GetOffset() const { return m_offset; }

    // The camera of the distance fade; the scene sets it every frame.
    static void SetCurrentCamera(Camera *camera);
    static Camera *GetCurrentCamera();

private:
    struct RestRecord {
        D3DXVECTOR3 position;
        float distance;   // from the node's origin
        float weight;
    };

    float m_frequency;
    float m_timeScale;
    float m_noiseOffset;
    D3DXVECTOR3 m_strength;
    std::vector<std::vector<RestRecord>> m_rest;
    std::vector<std::vector<D3DXVECTOR3>> m_restPositions;
    bool m_prepared;
    bool m_weighted;
    float m_phase;
    CLocalTimer m_clock;
    bool m_distanceFade;
    float m_fadeStart;
    float m_fadeEnd;
    double m_lastReading;   // seconds, as precise as the clock
    D3DXVECTOR3 m_offset;
    D3DXVECTOR3 m_drift;
    float m_driftScale;
    const GeomObject *m_node;   // the node the rest positions belong to
};

class RandomSwayModifier final : public ObjectModifier {
public:
    RandomSwayModifier();
    ~RandomSwayModifier() = default;

    void Apply(Object *object) override;
    std::string GetName() const override { return "RandomSway"; }

    // Axes with an amplitude above 0 sway, up to that amplitude, at speeds
    // (units per millisecond) between the two, all scaled by how far a vertex
    // lies from the node's origin against the farthest one.
    void SetParameters(float amplitudeX, float amplitudeY, float amplitudeZ, float minimumSpeed,
                       float maximumSpeed);

    struct SwayState {
        float target[3];
        uint32_t lastTime[3];   // milliseconds
        float speed[3];
    };
    struct RestRecord {
        D3DXVECTOR3 position;
        float normalisedDistance;
        float distance;
    };
    const std::vector<SwayState> &GetStates(size_t mesh) const { return m_meshes[mesh].states; }
    const std::vector<RestRecord> &GetRest(size_t mesh) const { return m_meshes[mesh].rest; }
    size_t GetMeshCount() const { return m_meshes.size(); }

private:
    struct MeshData {
        std::vector<RestRecord> rest;
        std::vector<SwayState> states;
    };
    void Initialise(GeomObject &object);

    bool m_axes[3];
    float m_minimumAmplitude[3];
    float m_maximumAmplitude[3];
    float m_minimumSpeed[3];
    float m_maximumSpeed[3];
    std::vector<MeshData> m_meshes;
    bool m_initialised;
    const GeomObject *m_node;
};

// A vector of three noise values, one per axis, each on its own clock.
class NoiseVectorGenerator {
public:
    NoiseVectorGenerator();

    void SetPosition(const D3DXVECTOR3 &position) { m_position = position; }
    void SetPosition(float x, float y, float z) { m_position = D3DXVECTOR3(x, y, z); }
    void SetSpeed(float speed) { SetSpeed(speed, speed, speed); }
    void SetSpeed(const D3DXVECTOR3 &speed) { SetSpeed(speed.x, speed.y, speed.z); }
    void SetSpeed(float x, float y, float z);
    D3DXVECTOR3 GetSpeed();
    void SetFrequency(float frequency) { m_frequency = D3DXVECTOR3(frequency, frequency, frequency); }
    void SetFrequency(const D3DXVECTOR3 &frequency) { m_frequency = frequency; }
    D3DXVECTOR3 GetFrequency() const { return m_frequency; }
    // The phase the first evaluation starts from.
    void SetPhase(float phase) { m_initialPhase = D3DXVECTOR3(phase, phase, phase); }
    void SetPhase(const D3DXVECTOR3 &phase) { m_initialPhase = phase; }
    void SetPhase(float x, float y, float z) { m_initialPhase = D3DXVECTOR3(x, y, z); }
    // Raw noise times the amplitude; switches on every axis whose amplitude
    // is not about 0 (never off).
    void SetAmplitude(float amplitude);
    void SetAmplitude(const D3DXVECTOR3 &amplitude);
    void SetAmplitude(float x, float y, float z) { SetAmplitude(D3DXVECTOR3(x, y, z)); }
    D3DXVECTOR3 GetAmplitude() const { return m_maximum; }
    // Noise mapped from 0..1 onto minimum..maximum.
    void SetRange(const D3DXVECTOR3 &maximum, const D3DXVECTOR3 &minimum);
    void GetRange(D3DXVECTOR3 *minimum, D3DXVECTOR3 *maximum) const;
    // Moves the scale linearly to `target` over `seconds` (at once for none).
    void FadeTo(float target, float seconds);
    float GetScale() const { return m_scale; }
    bool IsFading() const { return m_fading; }
    bool IsAxisOn(int axis) const { return m_axes[axis]; }

    // A process-wide vector that the next evaluation of any generator overwrites.
    const D3DXVECTOR3 *Evaluate();

private:
    CLocalTimer m_clocks[3];
    D3DXVECTOR3 m_phase;
    D3DXVECTOR3 m_position;
    D3DXVECTOR3 m_frequency;
    D3DXVECTOR3 m_initialPhase;
    D3DXVECTOR3 m_maximum;
    D3DXVECTOR3 m_minimum;
    bool m_signed;
    bool m_ranged;
    bool m_axes[3];
    float m_scale;
    bool m_fading;
    CLocalTimer m_fadeClock;
    float m_fadeFrom;
    float m_fadeTo;
};

// What the three noise transform modifiers share: the generator a host sets up.
class NoiseVectorModifier : public ObjectModifier {
public:
    NoiseVectorGenerator &GetGenerator() { return m_generator; }

protected:
    ~NoiseVectorModifier() = default;

    NoiseVectorGenerator m_generator;
};

// W = Ry x Rx x Rz x W, turning by the vector sampled at the node's position.
class NoiseRotationModifier final : public NoiseVectorModifier {
public:
    void Apply(Object *object) override;
    std::string GetName() const override { return "NoiseRotation"; }
};

// W = W x translation(v).
class NoiseTranslationModifier final : public NoiseVectorModifier {
public:
    void Apply(Object *object) override;
    std::string GetName() const override { return "NoiseTranslation"; }
};

// W = scaling(v) x W.
class NoiseScaleModifier final : public NoiseVectorModifier {
public:
    void Apply(Object *object) override;
    std::string GetName() const override { return "NoiseScale"; }
};
