#pragma once
// Readers of the small scene-file records that several nodes share: matrices,
// colours and camera projections. Pure logic, free of Direct3D, so the fuzz
// build can take it too.

#include <array>

namespace ScenePack {
class Color;
class Matrix;
} // namespace ScenePack

// Sixteen matrix elements, row by row (_11, _12, ... _44).
typedef std::array<float, 16> MatrixValues;

// The values of a Matrix record. A record with fewer than 16 values keeps the
// identity's elements for the missing ones; values past 16 are not read.
// Returns false when the record does not hold exactly 16 values.
bool ReadMatrixValues(const ScenePack::Matrix &record, MatrixValues &values);

struct ColorValues {
    float r, g, b, a;
};
ColorValues ReadColorValues(const ScenePack::Color &record);

// What a camera takes from a left-handed Direct3D projection matrix:
// orthographic when _44 > 0, else perspective.
struct ProjectionParameters {
    bool orthographic;
    float aspectRatio;    // width / height
    float fieldOfView;    // vertical, radians
    float nearPlane;
    float farPlane;
    float orthoWidth;     // orthographic only
    float orthoHeight;
};
ProjectionParameters ReadProjectionParameters(const MatrixValues &projection);
