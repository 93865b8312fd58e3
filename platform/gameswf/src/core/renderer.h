// What a movie needs of the device that draws it.
#pragma once

#include "core/types.h"

struct IDirect3DDevice9;

namespace gameswf
{

class shape_def;
class movie_definition;

// Device objects a renderer keeps beside the data they were made from. `owner`
// is the serial number of the renderer that made them; another renderer makes
// its own.
struct render_cache
{
	virtual ~render_cache() {}
	unsigned owner = 0;
};

enum blend_mode
{
	BLEND_NORMAL = 0,
	BLEND_ADD = 8,
	BLEND_SCREEN = 4
};

class renderer
{
public:
	virtual ~renderer() {}

	// Starts a frame: the stage (in twips) is mapped onto the viewport (pixels
	// of the render target), which is filled with the background colour.
	virtual bool begin_display(const rgba& background, int x0, int y0, int width, int height,
							   float stage_width_twips, float stage_height_twips) = 0;
	// world maps the shape's twips to stage twips.
	virtual void draw_shape(const shape_def& shape, const matrix& world, const cxform& cx, int blend,
							const movie_definition& movie) = 0;
	virtual void end_display() = 0;
};

// Null when the device cannot serve (no device, or its shaders failed to build).
renderer* create_renderer_d3d(IDirect3DDevice9* device);

}	// namespace gameswf
