#pragma once
// Small helpers of the engine for hosts: a blank material and a walk over a
// node tree.

#include <vector>

class Material;
class Object;

// A default material whose Direct3D colours and power are all zero; the caller
// owns it.
Material *CreateMaterial();

// Appends `root`, then walks the list from its first element on and appends
// the children of each element in child order, so a list that starts empty
// ends with the root and its descendants breadth first. Returns the list's
// size. A null root adds nothing.
int CollectObjectTree(Object *root, std::vector<Object *> &objects);
