#pragma once
// The Direct3D 9 types that the effect records hold. On Windows they come from
// the SDK headers; a native build (the fuzz targets of the effect reader) gets
// small stand-ins with the same layout, enough to build and walk effects
// without a device.

#ifdef _WIN32

#include <d3d9.h>
#include <d3dx9math.h>
#include <wrl/client.h>

#else

#include <cstddef>
#include <cstdint>

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef unsigned int UINT;
typedef unsigned long ULONG;
typedef int32_t HRESULT;

#define S_OK ((HRESULT)0)
#define E_FAIL ((HRESULT)0x80004005L)
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086CL)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

struct D3DMATRIX {
    union {
        struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };
};

struct D3DXVECTOR4 {
    D3DXVECTOR4() {}
    D3DXVECTOR4(float fx, float fy, float fz, float fw) : x(fx), y(fy), z(fz), w(fw) {}
    float x, y, z, w;
};

enum D3DRENDERSTATETYPE { D3DRS_FORCE_DWORD = 0x7fffffff };
enum D3DTEXTURESTAGESTATETYPE { D3DTSS_FORCE_DWORD = 0x7fffffff };
enum D3DSAMPLERSTATETYPE { D3DSAMP_FORCE_DWORD = 0x7fffffff };
enum D3DTRANSFORMSTATETYPE { D3DTS_FORCE_DWORD = 0x7fffffff };

struct D3DVERTEXELEMENT9 {
    WORD Stream;
    WORD Offset;
    BYTE Type;
    BYTE Method;
    BYTE Usage;
    BYTE UsageIndex;
};

struct IUnknown {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
protected:
    virtual ~IUnknown() {}
};
struct IDirect3DBaseTexture9 : IUnknown {};
struct IDirect3DVertexShader9 : IUnknown {};
struct IDirect3DPixelShader9 : IUnknown {};
struct IDirect3DVertexDeclaration9 : IUnknown {};

namespace Microsoft {
namespace WRL {
// The part of ComPtr that the effect records use.
template <class T>
class ComPtr {
public:
    ComPtr() : m_object(nullptr) {}
    ComPtr(T *object) : m_object(object) { AddRef(); }
    ComPtr(const ComPtr &other) : m_object(other.m_object) { AddRef(); }
    ComPtr(ComPtr &&other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ~ComPtr() { Reset(); }
    ComPtr &operator=(const ComPtr &other) {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr &operator=(ComPtr &&other) noexcept {
        ComPtr(static_cast<ComPtr &&>(other)).Swap(*this);
        return *this;
    }
    T *Get() const { return m_object; }
    T *operator->() const { return m_object; }
    T **GetAddressOf() { return &m_object; }
    T **ReleaseAndGetAddressOf() {
        Reset();
        return &m_object;
    }
    void Reset() {
        T *object = m_object;
        m_object = nullptr;
        if (object)
            object->Release();
    }
    void Swap(ComPtr &other) {
        T *object = m_object;
        m_object = other.m_object;
        other.m_object = object;
    }

private:
    void AddRef() {
        if (m_object)
            m_object->AddRef();
    }
    T *m_object;
};
} // namespace WRL
} // namespace Microsoft

#endif
