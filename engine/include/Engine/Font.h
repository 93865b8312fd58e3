#pragma once
// A self-drawing bitmap font read from a text descriptor (the "common" and
// "char" lines of the BMFont text format, FontDescriptor.h) and a separate glyph
// texture, from files or from this module's resources. Its static DrawRect draws
// a solid screen rectangle and serves the tuning editor's panels as well.
//
// Drawing is in screen pixels with pre-transformed vertices; render thread only.

#include <d3d9.h>
#include <memory>
#include <string>
#include <wrl/client.h>

#include "Engine/BufferManager.h"
#include "Engine/FontDescriptor.h"
#include "Engine/ScreenVertices.h"

class Font {
public:
    static constexpr int MAX_CHARACTERS = 200;

    Font();
    ~Font();

    // The descriptor from the RCDATA resource `descriptorId`, the texture from the
    // resource `textureId`. S_OK; D3DXERR_INVALIDDATA when the texture resource is
    // missing, E_FAIL when the descriptor resource is (one line; the image then
    // undecoded);
    // IMAGE_REFUSED (one line) when the descriptor declares no texture size or
    // another than the image's; else the failing texture call's result.
    HRESULT CreateFromResource(IDirect3DDevice9 *device, int descriptorId, int textureId);
    // The texture from `baseName` + ".tga", the descriptor from `baseName` +
    // ".fnt", both relative to the current folder.
    HRESULT CreateFromFile(IDirect3DDevice9 *device, const char *baseName);

    // Draws at most MAX_CHARACTERS characters; longer text is cut.
    void DrawText(unsigned x, unsigned y, const char *text);
    // Draws at (x - width x horizontal, y - height x vertical), truncated.
    void DrawAlignedText(unsigned x, unsigned y, float horizontal, float vertical, const char *text);
    unsigned MeasureText(const char *text) const;

    void SetColor(float red, float green, float blue, float alpha);
    // Each byte divided by 255; an alpha of 0 draws no background.
    void SetBackgroundColor(D3DCOLOR color);
    // The text's pixel height; the scale follows it.
    void SetHeight(float height);
    float GetHeight() const { return m_height; }
    float GetScale() const { return m_scale; }
    const FontDescriptor &GetDescriptor() const { return m_descriptor; }
    IDirect3DTexture9 *GetTexture() const { return m_texture.Get(); }

    // A solid rectangle in screen pixels, covering the pixels from (left, top) up
    // to but not including (right, bottom). A null device means the render-state
    // manager's; with no device at all nothing is drawn.
    static void DrawRect(IDirect3DDevice9 *device, int left, int top, int right, int bottom, float red, float green,
                         float blue, float alpha);

    typedef ScreenTexturedVertex Vertex;

private:
    Font(const Font &) = delete;
    Font &operator=(const Font &) = delete;

    void CreateBuffers();
    // The glyph texture from the image's bytes, once the image has the size the
    // descriptor declares (one log line when it has not, or the descriptor
    // declares none).
    HRESULT CreateTexture(const void *image, UINT size, const std::string &imageName,
                          const FontDescriptor &descriptor);
    void FillBuffers();
    D3DCOLOR GetTextColor() const;

    float m_color[4];
    float m_backgroundColor[4];
    float m_scale;
    IDirect3DDevice9 *m_device;
    Microsoft::WRL::ComPtr<IDirect3DTexture9> m_texture;
    std::shared_ptr<CManagedVertexBuffer> m_vertexBuffer;
    std::shared_ptr<CManagedIndexBuffer> m_indexBuffer;
    FontDescriptor m_descriptor;
    float m_height;
};
