#pragma once
// Something that changes a scene node procedurally once per frame; the node
// applies its modifiers in order before it updates its children. Whoever
// creates a modifier destroys it through its own type.

#include <string>

class Object;

class ObjectModifier {
public:
    virtual void Apply(Object *object) = 0;
    virtual std::string GetName() const { return "Undefined"; }

protected:
    ~ObjectModifier() = default;
};
