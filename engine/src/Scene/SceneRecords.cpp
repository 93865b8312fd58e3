#include "Engine/SceneRecords.h"

#include "Scene.pb.h"

#include <algorithm>
#include <cmath>

bool ReadMatrixValues(const ScenePack::Matrix &record, MatrixValues &values) {
    values = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int count = std::min(record.values_size(), 16);
    for (int i = 0; i < count; ++i)
        values[size_t(i)] = record.values(i);
    return record.values_size() == 16;
}

ColorValues ReadColorValues(const ScenePack::Color &record) {
    return ColorValues{record.r(), record.g(), record.b(), record.a()};
}

ProjectionParameters ReadProjectionParameters(const MatrixValues &p) {
    // Elements by row and column, counting from 1 as Direct3D names them.
    auto at = [&p](int row, int column) { return p[size_t((row - 1) * 4 + column - 1)]; };
    ProjectionParameters result = {};
    result.aspectRatio = at(2, 2) / at(1, 1);
    result.orthographic = at(4, 4) > 0;
    if (result.orthographic) {
        result.orthoWidth = 2.0f / at(1, 1);
        result.orthoHeight = 2.0f / at(2, 2);
        result.nearPlane = -at(4, 3) / at(3, 3);
        result.farPlane = (1.0f - at(4, 3)) / at(3, 3);
    } else {
        result.orthoWidth = 1;
        result.orthoHeight = 1;
        result.farPlane = at(4, 3) / (1.0f - at(3, 3));
        result.nearPlane = result.farPlane - result.farPlane / at(3, 3);
    }
    result.fieldOfView = 2.0f * std::atan(1.0f / at(2, 2));
    return result;
}
