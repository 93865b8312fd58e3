#pragma once
// One named, typed value of an effect technique. Every value a render pass sends
// to the device is read from a variable when the pass is applied, so variables
// are how the engine drives effects: the material binding writes matrices,
// colours and textures into them, the effect reader writes the literals of an
// effect file into private ones.
//
// The first scalar value written fixes the type; later scalar writes of another
// type are dropped. Array writes always set their own type.
//
// A variable's name and owner name are texts of the effect file, shared by its
// copies: every material that copies a variable to write values of its own
// pays for the values, not for the names.

#include <cstdint>
#include <memory>
#include <string>

#include "Engine/EffectTypes.h"

enum EffectVariableType : int32_t {
    TVUndefined = 0,
    TVDWORD = 1,
    TVVector = 2,
    TVMatrix = 3,
    TVTexture = 4,
    TVMatrixArray = 5,
    TVVectorArray = 6,
};

// An immutable text shared by whoever holds it; never null.
typedef std::shared_ptr<const std::string> SharedText;
SharedText MakeSharedText(const std::string &text);
// The one shared empty text.
const SharedText &EmptySharedText();

class EffectVariable {
public:
    EffectVariable(const char *name, const char *ownerName);
    EffectVariable(const SharedText &name, const SharedText &ownerName);
    EffectVariable(const EffectVariable &) = default;
    // Copies every field; the array data stay where they are, only the pointers
    // are copied.
    EffectVariable &operator=(const EffectVariable &) = default;

    const std::string &GetName() const { return *m_name; }
    const std::string &GetOwnerName() const { return *m_ownerName; }
    void SetOwnerName(const char *ownerName);
    void SetOwnerName(const SharedText &ownerName) { m_ownerName = ownerName; }
    EffectVariableType GetType() const { return m_type; }

    // Scalar setters, each as an assignment and as a plain set.
    EffectVariable &operator=(DWORD value) { SetDWORD(value); return *this; }
    EffectVariable &operator=(const D3DXVECTOR4 &value) { SetVector(value); return *this; }
    EffectVariable &operator=(const D3DMATRIX &value) { SetMatrix(value); return *this; }
    EffectVariable &operator=(IDirect3DBaseTexture9 *const &value) { SetTexture(value); return *this; }
    void SetDWORD(DWORD value);
    void SetVector(const D3DXVECTOR4 &value);
    void SetMatrix(const D3DMATRIX &value);
    void SetTexture(IDirect3DBaseTexture9 *const &value);

    // The data stay the caller's: they must live while a pass may be applied
    // with this variable. A count above the capacity is logged and cut.
    void SetMatrixArray(const float *matrices, uint32_t count);
    void SetVectorArray(const float *vectors, uint32_t count);

    const DWORD &GetDWORD() const { return m_dword; }
    const D3DXVECTOR4 &GetVector() const { return m_vector; }
    const D3DMATRIX &GetMatrix() const { return m_matrix; }
    IDirect3DBaseTexture9 *const &GetTexture() const { return m_texture; }
    const float *GetMatrixArray() const { return m_matrixArray; }
    uint32_t GetMatrixArrayCount() const { return m_matrixCount; }
    const float *GetVectorArray() const { return m_vectorArray; }
    uint32_t GetVectorArrayCount() const { return m_vectorCount; }
    // The most elements either array may hold (matrices or four-float vectors).
    uint32_t GetArrayCapacity() const { return m_arrayCapacity; }
    void SetArrayCapacity(uint32_t capacity) { m_arrayCapacity = capacity; }

    // Writes the value to the program log, without the name and without a final
    // line break.
    void Print() const;

private:
    bool AcceptsType(EffectVariableType type);
    void SetArray(EffectVariableType type, const char *element, const float *data, uint32_t count,
                  const float *&pointer, uint32_t &stored);

    DWORD m_dword;
    D3DXVECTOR4 m_vector;
    D3DMATRIX m_matrix;
    IDirect3DBaseTexture9 *m_texture;
    EffectVariableType m_type;
    SharedText m_name;
    SharedText m_ownerName;
    const float *m_matrixArray;
    uint32_t m_matrixCount;
    const float *m_vectorArray;
    uint32_t m_vectorCount;
    uint32_t m_arrayCapacity;
};

typedef std::shared_ptr<EffectVariable> EffectVariablePtr;
