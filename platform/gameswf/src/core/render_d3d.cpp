// The Direct3D 9 renderer. Shapes are drawn from vertex buffers built once per
// shape, with a small vertex shader that maps shape twips to the viewport (the
// viewport may lie outside the render target and be larger than it, which a
// Direct3D viewport cannot express) and pushes the soft edges one pixel out,
// and a pixel shader that applies the colour transform.
#include "core/renderer.h"

#include <d3d9.h>
#include <d3dx9.h>
#include <math.h>
#include <string.h>
#include <vector>
#include <wrl/client.h>

#include "core/bitmap.h"
#include "core/definition.h"
#include "core/log.h"
#include "core/shape.h"

using Microsoft::WRL::ComPtr;

namespace gameswf
{

namespace
{

// Shader model 2 assembly, which every Direct3D 9 runtime (Wine's included)
// assembles.
//   c0, c1  rows of the matrix from shape twips to target pixels (a c tx, b d ty)
//   c2      pixels to clip space: scale x, scale y, offset x, offset y
//   c3      x: orientation of the matrix (+1 or -1), y: soft edge width in pixels
//   v1      edge direction (x, y) and extrusion (z, 0 or 1) of the vertex
const char VERTEX_SHADER[] =
	"vs_2_0\n"
	"def c4, 1, 0, 0.000001, 0\n"
	"def c5, 0, 0, 0, 1\n"
	"dcl_position v0\n"
	"dcl_normal v1\n"
	"dcl_color v2\n"
	"dcl_texcoord v3\n"
	"mov r0.xy, v0\n"
	"mov r0.z, c4.x\n"
	"dp3 r1.x, c0, r0\n"		// pixel position
	"dp3 r1.y, c1, r0\n"
	"mul r2.xy, c0, v1\n"		// the edge direction in pixels
	"add r3.x, r2.x, r2.y\n"
	"mul r2.xy, c1, v1\n"
	"add r3.y, r2.x, r2.y\n"
	"mul r4.xy, r3, r3\n"
	"add r4.x, r4.x, r4.y\n"
	"max r4.x, r4.x, c4.z\n"
	"rsq r4.x, r4.x\n"
	"mul r5.x, r3.y, r4.x\n"	// its left normal, unit length
	"mul r5.y, r3.x, -r4.x\n"
	"mul r6.x, c3.x, c3.y\n"
	"mul r6.x, r6.x, v1.z\n"
	"mad r1.xy, r5, r6.x, r1\n"
	"mad oPos.xy, r1, c2, c2.zwzw\n"
	"mov oPos.zw, c5\n"
	"mov oD0, v2\n"
	"mov oT0.xy, v3\n"
	"add oT0.z, c4.x, -v1.z\n"	// coverage: 0 at the outer rim of a soft edge
	;

//   c0, c1  colour transform: multiply, then add (0..1)
const char PIXEL_SHADER[] =
	"ps_2_0\n"
	"dcl v0\n"
	"dcl t0.xyz\n"
	"dcl_2d s0\n"
	"texld r0, t0, s0\n"
	"mul r0, r0, v0\n"
	"mad_sat r0, r0, c0, c1\n"
	"mul r0.a, r0.a, t0.z\n"
	"mov oC0, r0\n"
	;

// The same for fills that take their colour from the vertices alone.
const char PIXEL_SHADER_PLAIN[] =
	"ps_2_0\n"
	"dcl v0\n"
	"dcl t0.xyz\n"
	"mad_sat r0, v0, c0, c1\n"
	"mul r0.a, r0.a, t0.z\n"
	"mov oC0, r0\n"
	;

const int GRADIENT_WIDTH = 256;
const int RADIAL_SIZE = 256;

unsigned g_next_serial = 1;

struct texture_cache : render_cache
{
	ComPtr<IDirect3DTexture9> texture;
	bool mipmapped = false;
	bool failed = false;
};

struct mesh_cache : render_cache
{
	ComPtr<IDirect3DVertexBuffer9> vertices;
};

int next_power_of_two(int v)
{
	int p = 1;
	while (p < v && p < (1 << 30)) p <<= 1;
	return p;
}

float spread(float t, int mode)
{
	if (mode == gradient_def::REPEAT) return t - floorf(t);
	if (mode == gradient_def::REFLECT)
	{
		float m = fmodf(fabsf(t), 2.0f);
		return m > 1 ? 2 - m : m;
	}
	return t < 0 ? 0 : t > 1 ? 1 : t;
}

class renderer_d3d : public renderer
{
public:
	explicit renderer_d3d(IDirect3DDevice9* device) : m_device(device), m_serial(g_next_serial++) {}

	bool init();

	bool begin_display(const rgba& background, int x0, int y0, int width, int height,
					   float stage_width_twips, float stage_height_twips) override;
	void draw_shape(const shape_def& shape, const matrix& world, const cxform& cx, int blend,
					const movie_definition& movie) override;
	void end_display() override;

private:
	IDirect3DVertexBuffer9* get_vertices(const mesh& m);
	IDirect3DTexture9* get_gradient(const gradient_def& gradient);
	IDirect3DTexture9* get_bitmap(const bitmap_def& bitmap, bool* mipmapped);
	bool upload(const uint8_t* rgba_pixels, int width, int height, texture_cache* cache);
	bool decode(const bitmap_def& bitmap, std::vector<uint8_t>* rgba_pixels);
	void set_states();

	ComPtr<IDirect3DDevice9> m_device;
	ComPtr<IDirect3DVertexShader9> m_vertex_shader;
	ComPtr<IDirect3DPixelShader9> m_pixel_shader;
	ComPtr<IDirect3DPixelShader9> m_pixel_shader_plain;
	IDirect3DPixelShader9* m_current_pixel_shader = nullptr;
	ComPtr<IDirect3DVertexDeclaration9> m_declaration;
	unsigned m_serial;
	int m_max_texture = 2048;
	bool m_in_scene = false;
	matrix m_stage_to_pixels;
	float m_to_clip[4] = { 0, 0, 0, 0 };
	int m_blend = -1;
	bool m_blending = true;
};

bool renderer_d3d::init()
{
	ComPtr<ID3DXBuffer> code, errors;
	HRESULT hr = D3DXAssembleShader(VERTEX_SHADER, sizeof(VERTEX_SHADER) - 1, NULL, NULL, 0,
									code.GetAddressOf(), errors.GetAddressOf());
	if (FAILED(hr) || FAILED(m_device->CreateVertexShader((const DWORD*)code->GetBufferPointer(), m_vertex_shader.GetAddressOf())))
	{
		log_error("gameswf: can't build the vertex shader (0x%08lx) %s\n", (unsigned long)hr,
				  errors ? (const char*)errors->GetBufferPointer() : "");
		return false;
	}
	code.Reset();
	errors.Reset();
	hr = D3DXAssembleShader(PIXEL_SHADER, sizeof(PIXEL_SHADER) - 1, NULL, NULL, 0,
							code.GetAddressOf(), errors.GetAddressOf());
	if (FAILED(hr) || FAILED(m_device->CreatePixelShader((const DWORD*)code->GetBufferPointer(), m_pixel_shader.GetAddressOf())))
	{
		log_error("gameswf: can't build the pixel shader (0x%08lx) %s\n", (unsigned long)hr,
				  errors ? (const char*)errors->GetBufferPointer() : "");
		return false;
	}
	code.Reset();
	errors.Reset();
	hr = D3DXAssembleShader(PIXEL_SHADER_PLAIN, sizeof(PIXEL_SHADER_PLAIN) - 1, NULL, NULL, 0,
							code.GetAddressOf(), errors.GetAddressOf());
	if (FAILED(hr) || FAILED(m_device->CreatePixelShader((const DWORD*)code->GetBufferPointer(), m_pixel_shader_plain.GetAddressOf())))
	{
		log_error("gameswf: can't build the pixel shader (0x%08lx) %s\n", (unsigned long)hr,
				  errors ? (const char*)errors->GetBufferPointer() : "");
		return false;
	}

	const D3DVERTEXELEMENT9 elements[] = {
		{ 0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
		{ 0, 8, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0 },
		{ 0, 20, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0 },
		{ 0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0 },
		D3DDECL_END()
	};
	static_assert(sizeof(mesh_vertex) == 32, "the vertex declaration follows mesh_vertex");
	if (FAILED(m_device->CreateVertexDeclaration(elements, m_declaration.GetAddressOf())))
	{
		log_error("gameswf: can't make the vertex declaration\n");
		return false;
	}

	const uint8_t white[4] = { 255, 255, 255, 255 };
	texture_cache probe;
	if (!upload(white, 1, 1, &probe))
	{
		log_error("gameswf: can't make textures\n");
		return false;
	}

	D3DCAPS9 caps;
	if (SUCCEEDED(m_device->GetDeviceCaps(&caps)))
	{
		m_max_texture = (int)(caps.MaxTextureWidth < caps.MaxTextureHeight ? caps.MaxTextureWidth : caps.MaxTextureHeight);
		if (m_max_texture < 256) m_max_texture = 256;
		if (m_max_texture > 8192) m_max_texture = 8192;
	}
	return true;
}

void renderer_d3d::set_states()
{
	IDirect3DDevice9* d = m_device.Get();
	d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
	d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
	d->SetRenderState(D3DRS_STENCILENABLE, FALSE);
	d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
	d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
	d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
	d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
	d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
	d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
	d->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
	d->SetRenderState(D3DRS_FOGENABLE, FALSE);
	d->SetRenderState(D3DRS_LIGHTING, FALSE);
	d->SetRenderState(D3DRS_CLIPPING, TRUE);
	d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
	d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
	m_blending = true;
	d->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
	d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
	d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
	d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
	d->SetRenderState(D3DRS_DEPTHBIAS, 0);
	d->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
	m_blend = BLEND_NORMAL;

	d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
	d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
	d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
	d->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
	d->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
	d->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 1);
	d->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
	d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
	d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

	d->SetVertexDeclaration(m_declaration.Get());
	d->SetVertexShader(m_vertex_shader.Get());
	d->SetPixelShader(m_pixel_shader.Get());
	m_current_pixel_shader = m_pixel_shader.Get();
	d->SetStreamSourceFreq(0, 1);
	for (DWORD stage = 1; stage < 8; ++stage) d->SetTexture(stage, NULL);
}

bool renderer_d3d::begin_display(const rgba& background, int x0, int y0, int width, int height,
								 float stage_width_twips, float stage_height_twips)
{
	if (width <= 0 || height <= 0 || !(stage_width_twips > 0) || !(stage_height_twips > 0)) return false;

	ComPtr<IDirect3DSurface9> target;
	D3DSURFACE_DESC desc;
	if (FAILED(m_device->GetRenderTarget(0, target.GetAddressOf())) || FAILED(target->GetDesc(&desc))) return false;
	if (desc.Width == 0 || desc.Height == 0) return false;
	if (FAILED(m_device->BeginScene())) return false;
	m_in_scene = true;

	D3DVIEWPORT9 viewport = { 0, 0, desc.Width, desc.Height, 0.0f, 1.0f };
	m_device->SetViewport(&viewport);
	set_states();

	// Pixel centres sit on whole coordinates.
	float w = (float)desc.Width;
	float h = (float)desc.Height;
	m_to_clip[0] = 2.0f / w;
	m_to_clip[1] = -2.0f / h;
	m_to_clip[2] = -1.0f - 1.0f / w;
	m_to_clip[3] = 1.0f + 1.0f / h;
	m_stage_to_pixels = matrix(width / stage_width_twips, 0, 0, height / stage_height_twips, (float)x0, (float)y0);

	// The background fills the part of the stage that is on the target.
	long left = x0 > 0 ? x0 : 0;
	long top = y0 > 0 ? y0 : 0;
	long long right = (long long)x0 + width;
	long long bottom = (long long)y0 + height;
	if (right > (long long)desc.Width) right = desc.Width;
	if (bottom > (long long)desc.Height) bottom = desc.Height;
	if (left < right && top < bottom)
	{
		D3DRECT area = { left, top, (long)right, (long)bottom };
		m_device->Clear(1, &area, D3DCLEAR_TARGET, D3DCOLOR_XRGB(background.r, background.g, background.b), 1.0f, 0);
	}
	return true;
}

void renderer_d3d::end_display()
{
	if (!m_in_scene) return;
	m_device->SetVertexShader(NULL);
	m_device->SetPixelShader(NULL);
	m_device->SetStreamSource(0, NULL, 0, 0);
	m_device->SetTexture(0, NULL);
	m_device->EndScene();
	m_in_scene = false;
}

IDirect3DVertexBuffer9* renderer_d3d::get_vertices(const mesh& m)
{
	mesh_cache* cache = static_cast<mesh_cache*>(m.cache.get());
	if (cache != NULL && cache->owner == m_serial) return cache->vertices.Get();
	std::unique_ptr<mesh_cache> made(new mesh_cache);
	made->owner = m_serial;
	UINT bytes = (UINT)(m.vertices.size() * sizeof(mesh_vertex));
	void* data = NULL;
	if (FAILED(m_device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, made->vertices.GetAddressOf(), NULL)) ||
		FAILED(made->vertices->Lock(0, bytes, &data, 0)))
	{
		made->vertices.Reset();
	}
	else
	{
		memcpy(data, m.vertices.data(), bytes);
		made->vertices->Unlock();
	}
	m.cache = std::move(made);
	return static_cast<mesh_cache*>(m.cache.get())->vertices.Get();
}

bool renderer_d3d::upload(const uint8_t* pixels, int width, int height, texture_cache* cache)
{
	// Power-of-two sizes work on every device, also with repeating fills.
	int tw = next_power_of_two(width);
	int th = next_power_of_two(height);
	if (tw > m_max_texture) tw = m_max_texture;
	if (th > m_max_texture) th = m_max_texture;
	bool mipmapped = width > 1 || height > 1;
	if (FAILED(m_device->CreateTexture(tw, th, mipmapped ? 0 : 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
									   cache->texture.ReleaseAndGetAddressOf(), NULL)))
	{
		cache->texture.Reset();
		return false;
	}
	std::vector<uint8_t> bgra((size_t)width * height * 4);
	for (size_t i = 0; i < bgra.size(); i += 4)
	{
		bgra[i] = pixels[i + 2];
		bgra[i + 1] = pixels[i + 1];
		bgra[i + 2] = pixels[i];
		bgra[i + 3] = pixels[i + 3];
	}
	ComPtr<IDirect3DSurface9> surface;
	RECT source = { 0, 0, width, height };
	if (FAILED(cache->texture->GetSurfaceLevel(0, surface.GetAddressOf())) ||
		FAILED(D3DXLoadSurfaceFromMemory(surface.Get(), NULL, NULL, bgra.data(), D3DFMT_A8R8G8B8, (UINT)width * 4, NULL,
										 &source, tw == width && th == height ? D3DX_FILTER_NONE : D3DX_FILTER_TRIANGLE, 0)))
	{
		cache->texture.Reset();
		return false;
	}
	if (mipmapped) D3DXFilterTexture(cache->texture.Get(), NULL, 0, D3DX_FILTER_BOX);
	cache->mipmapped = mipmapped;
	return true;
}

bool renderer_d3d::decode(const bitmap_def& bitmap, std::vector<uint8_t>* pixels)
{
	if (!bitmap.m_rgba.empty())
	{
		*pixels = bitmap.m_rgba;
		return true;
	}
	D3DXIMAGE_INFO info;
	if (bitmap.m_encoded.empty() ||
		FAILED(D3DXGetImageInfoFromFileInMemory(bitmap.m_encoded.data(), (UINT)bitmap.m_encoded.size(), &info)) ||
		(int)info.Width != bitmap.m_width || (int)info.Height != bitmap.m_height)
	{
		return false;
	}
	ComPtr<IDirect3DSurface9> surface;
	D3DLOCKED_RECT locked;
	if (FAILED(m_device->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
													 surface.GetAddressOf(), NULL)) ||
		FAILED(D3DXLoadSurfaceFromFileInMemory(surface.Get(), NULL, NULL, bitmap.m_encoded.data(), (UINT)bitmap.m_encoded.size(),
											   NULL, D3DX_FILTER_NONE, 0, NULL)) ||
		FAILED(surface->LockRect(&locked, NULL, D3DLOCK_READONLY)))
	{
		return false;
	}
	int w = bitmap.m_width;
	int h = bitmap.m_height;
	pixels->resize((size_t)w * h * 4);
	for (int y = 0; y < h; ++y)
	{
		const uint8_t* row = (const uint8_t*)locked.pBits + (size_t)y * locked.Pitch;
		uint8_t* out = pixels->data() + (size_t)y * w * 4;
		for (int x = 0; x < w; ++x)
		{
			out[x * 4] = row[x * 4 + 2];
			out[x * 4 + 1] = row[x * 4 + 1];
			out[x * 4 + 2] = row[x * 4];
			out[x * 4 + 3] = bitmap.m_alpha.empty() ? 255 : bitmap.m_alpha[(size_t)y * w + x];
		}
	}
	surface->UnlockRect();
	if (!bitmap.m_alpha.empty())
	{
		// The colour planes of an image with its own alpha are premultiplied.
		for (size_t i = 0; i < pixels->size(); i += 4)
		{
			uint8_t a = (*pixels)[i + 3];
			for (int k = 0; k < 3; ++k)
			{
				int v = a == 0 ? 0 : ((*pixels)[i + k] * 255 + a / 2) / a;
				(*pixels)[i + k] = (uint8_t)(v > 255 ? 255 : v);
			}
		}
	}
	return true;
}

IDirect3DTexture9* renderer_d3d::get_bitmap(const bitmap_def& bitmap, bool* mipmapped)
{
	texture_cache* cache = static_cast<texture_cache*>(bitmap.cache.get());
	if (cache == NULL || cache->owner != m_serial)
	{
		std::unique_ptr<texture_cache> made(new texture_cache);
		made->owner = m_serial;
		std::vector<uint8_t> pixels;
		if (!decode(bitmap, &pixels) || !upload(pixels.data(), bitmap.m_width, bitmap.m_height, made.get()))
		{
			log_error("gameswf: can't make a texture of bitmap %d\n", bitmap.m_id);
			made->failed = true;
		}
		bitmap.cache = std::move(made);
		cache = static_cast<texture_cache*>(bitmap.cache.get());
	}
	*mipmapped = cache->mipmapped;
	return cache->failed ? NULL : cache->texture.Get();
}

IDirect3DTexture9* renderer_d3d::get_gradient(const gradient_def& gradient)
{
	texture_cache* cache = static_cast<texture_cache*>(gradient.cache.get());
	if (cache != NULL && cache->owner == m_serial) return cache->failed ? NULL : cache->texture.Get();

	std::unique_ptr<texture_cache> made(new texture_cache);
	made->owner = m_serial;
	bool radial = gradient.type == gradient_def::RADIAL;
	int width = radial ? RADIAL_SIZE : GRADIENT_WIDTH;
	int height = radial ? RADIAL_SIZE : 1;
	std::vector<uint8_t> pixels((size_t)width * height * 4);
	for (int y = 0; y < height; ++y)
	{
		for (int x = 0; x < width; ++x)
		{
			float t;
			if (radial)
			{
				// The ratio runs from the focal point to the unit circle.
				float px = (x + 0.5f) / width * 2 - 1;
				float py = (y + 0.5f) / height * 2 - 1;
				float fx = gradient.focal;
				float dx = px - fx;
				float dy = py;
				float dd = dx * dx + dy * dy;
				if (dd < 1e-12f)
				{
					t = 0;
				}
				else
				{
					float fd = fx * dx;
					float s = (-fd + sqrtf(fd * fd - dd * (fx * fx - 1))) / dd;
					t = s > 0 ? 1 / s : 1;
				}
			}
			else
			{
				t = (x + 0.5f) / width;
			}
			if (radial) t = spread(t, gradient.spread_mode);
			rgba c = gradient.sample(t * 255);
			uint8_t* out = pixels.data() + ((size_t)y * width + x) * 4;
			out[0] = c.r;
			out[1] = c.g;
			out[2] = c.b;
			out[3] = c.a;
		}
	}
	if (!upload(pixels.data(), width, height, made.get())) made->failed = true;
	gradient.cache = std::move(made);
	cache = static_cast<texture_cache*>(gradient.cache.get());
	return cache->failed ? NULL : cache->texture.Get();
}

void renderer_d3d::draw_shape(const shape_def& shape, const matrix& world, const cxform& cx, int blend,
							  const movie_definition& movie)
{
	if (!m_in_scene || shape.m_mesh.vertices.empty()) return;
	IDirect3DVertexBuffer9* vertices = get_vertices(shape.m_mesh);
	if (vertices == NULL) return;

	IDirect3DDevice9* d = m_device.Get();
	int wanted = blend == BLEND_ADD || blend == BLEND_SCREEN ? BLEND_ADD : BLEND_NORMAL;
	if (wanted != m_blend)
	{
		d->SetRenderState(D3DRS_DESTBLEND, wanted == BLEND_ADD ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
		m_blend = wanted;
	}

	matrix m = m_stage_to_pixels * world;
	float orientation = m.determinant() < 0 ? -1.0f : 1.0f;
	const float vs_constants[16] = {
		m.a, m.c, m.tx, 0,
		m.b, m.d, m.ty, 0,
		m_to_clip[0], m_to_clip[1], m_to_clip[2], m_to_clip[3],
		orientation, 1.0f, 0, 0
	};
	d->SetVertexShaderConstantF(0, vs_constants, 4);
	const float ps_constants[8] = {
		cx.mult[0], cx.mult[1], cx.mult[2], cx.mult[3],
		cx.add[0] / 255.0f, cx.add[1] / 255.0f, cx.add[2] / 255.0f, cx.add[3] / 255.0f
	};
	d->SetPixelShaderConstantF(0, ps_constants, 2);
	d->SetStreamSource(0, vertices, 0, sizeof(mesh_vertex));

	// Opaque fills under a transform that keeps them opaque need no blending,
	// which saves reading back every pixel they cover.
	bool keeps_opaque = wanted == BLEND_NORMAL && cx.mult[3] >= 1.0f && cx.add[3] >= 0.0f;
	for (size_t i = 0; i < shape.m_mesh.batches.size(); ++i)
	{
		const mesh_batch& batch = shape.m_mesh.batches[i];
		if (batch.vertex_count < 3) continue;
		bool blending = !(batch.opaque && keeps_opaque);
		if (blending != m_blending)
		{
			d->SetRenderState(D3DRS_ALPHABLENDENABLE, blending ? TRUE : FALSE);
			m_blending = blending;
		}
		IDirect3DTexture9* texture = NULL;
		D3DTEXTUREADDRESS address = D3DTADDRESS_CLAMP;
		D3DTEXTUREFILTERTYPE filter = D3DTEXF_LINEAR;
		D3DTEXTUREFILTERTYPE mip = D3DTEXF_NONE;
		if (batch.type == mesh_batch::GRADIENT && batch.gradient)
		{
			texture = get_gradient(*batch.gradient);
			if (batch.gradient->type == gradient_def::LINEAR)
			{
				address = batch.gradient->spread_mode == gradient_def::REFLECT ? D3DTADDRESS_MIRROR :
						  batch.gradient->spread_mode == gradient_def::REPEAT ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
			}
		}
		else if (batch.type == mesh_batch::BITMAP)
		{
			const bitmap_def* bitmap = movie.get_bitmap(batch.bitmap_id);
			bool mipmapped = false;
			texture = bitmap != NULL ? get_bitmap(*bitmap, &mipmapped) : NULL;
			address = batch.bitmap_repeat ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
			filter = batch.bitmap_smooth ? D3DTEXF_LINEAR : D3DTEXF_POINT;
			if (mipmapped && batch.bitmap_smooth) mip = D3DTEXF_LINEAR;
		}
		if (batch.type == mesh_batch::SOLID)
		{
			if (m_current_pixel_shader != m_pixel_shader_plain.Get())
			{
				m_current_pixel_shader = m_pixel_shader_plain.Get();
				d->SetPixelShader(m_current_pixel_shader);
			}
			d->DrawPrimitive(D3DPT_TRIANGLELIST, (UINT)batch.first_vertex, (UINT)(batch.vertex_count / 3));
			continue;
		}
		if (texture == NULL) continue;
		if (m_current_pixel_shader != m_pixel_shader.Get())
		{
			m_current_pixel_shader = m_pixel_shader.Get();
			d->SetPixelShader(m_current_pixel_shader);
		}
		d->SetTexture(0, texture);
		d->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
		d->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
		d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
		d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
		d->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
		d->DrawPrimitive(D3DPT_TRIANGLELIST, (UINT)batch.first_vertex, (UINT)(batch.vertex_count / 3));
	}
}

}	// namespace

renderer* create_renderer_d3d(IDirect3DDevice9* device)
{
	if (device == NULL)
	{
		log_error("gameswf: no device for the render handler\n");
		return NULL;
	}
	renderer_d3d* made = new renderer_d3d(device);
	if (!made->init())
	{
		delete made;
		return NULL;
	}
	return made;
}

}	// namespace gameswf
