// What a movie needs of the device that draws it.
#pragma once

struct IDirect3DDevice9;

namespace gameswf
{

class renderer
{
public:
	virtual ~renderer() {}
};

// Null when the device cannot serve (no device, or its shaders failed to build).
renderer* create_renderer_d3d(IDirect3DDevice9* device);

}	// namespace gameswf
