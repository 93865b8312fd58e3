#pragma once
// The surface a mesh is drawn with. A scene owns its materials and deletes them
// through this class.

class Material {
public:
    virtual ~Material() {}
};
