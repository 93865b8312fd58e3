#include "Engine/EffectVariable.h"

#include <cstdio>
#include <cstring>

#include "foundation/Log.h"

SharedText MakeSharedText(const std::string &text) {
    return text.empty() ? EmptySharedText() : std::make_shared<const std::string>(text);
}

const SharedText &EmptySharedText() {
    static const SharedText empty = std::make_shared<const std::string>();
    return empty;
}

EffectVariable::EffectVariable(const char *name, const char *ownerName)
    : EffectVariable(MakeSharedText(name ? name : ""), MakeSharedText(ownerName ? ownerName : "")) {}

EffectVariable::EffectVariable(const SharedText &name, const SharedText &ownerName)
    : m_dword(0),
      m_vector(0.0f, 0.0f, 0.0f, 0.0f),
      m_texture(nullptr),
      m_type(TVUndefined),
      m_name(name ? name : EmptySharedText()),
      m_ownerName(ownerName ? ownerName : EmptySharedText()),
      m_matrixArray(nullptr),
      m_matrixCount(0),
      m_vectorArray(nullptr),
      m_vectorCount(0),
      m_arrayCapacity(0) {
    std::memset(&m_matrix, 0, sizeof(m_matrix));
    m_matrix._11 = m_matrix._22 = m_matrix._33 = m_matrix._44 = 1.0f;
}

void EffectVariable::SetOwnerName(const char *ownerName) { m_ownerName = MakeSharedText(ownerName ? ownerName : ""); }

bool EffectVariable::AcceptsType(EffectVariableType type) {
    if (m_type == TVUndefined)
        m_type = type;
    return m_type == type;
}

void EffectVariable::SetDWORD(DWORD value) {
    if (AcceptsType(TVDWORD))
        m_dword = value;
}

void EffectVariable::SetVector(const D3DXVECTOR4 &value) {
    if (AcceptsType(TVVector))
        m_vector = value;
}

void EffectVariable::SetMatrix(const D3DMATRIX &value) {
    if (AcceptsType(TVMatrix))
        m_matrix = value;
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9 *const &value) {
    if (AcceptsType(TVTexture))
        m_texture = value;
}

void EffectVariable::SetArray(EffectVariableType type, const char *element, const float *data,
                             uint32_t count, const float *&pointer, uint32_t &stored) {
    if (count > m_arrayCapacity)
        LogPrintf(GlobalLog, "Error: constant %s array too big (%u > %u) [%s: %s]\n", element, count,
                  m_arrayCapacity, m_ownerName->c_str(), m_name->c_str());
    pointer = data;
    m_type = type;
    stored = count < m_arrayCapacity ? count : m_arrayCapacity;
}

void EffectVariable::SetMatrixArray(const float *matrices, uint32_t count) {
    SetArray(TVMatrixArray, "float4x4 matrix", matrices, count, m_matrixArray, m_matrixCount);
}

void EffectVariable::SetVectorArray(const float *vectors, uint32_t count) {
    SetArray(TVVectorArray, "float4 vector", vectors, count, m_vectorArray, m_vectorCount);
}

namespace {

// Prints the four rows of a matrix in the layout of the text form: the first
// row after `head`, the others after `indent` blanks.
void PrintMatrixRows(const char *head, const float *m, int indent) {
    LogPrintf(GlobalLog, "%s%f, %f, %f, %f\n", head, m[0], m[1], m[2], m[3]);
    LogPrintf(GlobalLog, "%*s%f, %f, %f, %f\n", indent, "", m[4], m[5], m[6], m[7]);
    LogPrintf(GlobalLog, "%*s%f, %f, %f, %f\n", indent, "", m[8], m[9], m[10], m[11]);
    LogPrintf(GlobalLog, "%*s%f, %f, %f, %f)", indent, "", m[12], m[13], m[14], m[15]);
}

} // namespace

void EffectVariable::Print() const {
    switch (m_type) {
    case TVUndefined:
        LogPrintf(GlobalLog, "TVUndefined:?;");
        break;
    case TVDWORD:
        LogPrintf(GlobalLog, "TVDWORD:%i", int(m_dword));
        break;
    case TVVector:
        LogPrintf(GlobalLog, "TVVector:(%f, %f, %f, %f)", m_vector.x, m_vector.y, m_vector.z,
                  m_vector.w);
        break;
    case TVMatrix:
        PrintMatrixRows("TVMatrix:(", &m_matrix.m[0][0], 10);
        break;
    case TVTexture:
        LogPrintf(GlobalLog, "TVTexture:(-----)");
        break;
    case TVMatrixArray:
        for (uint32_t i = 0; m_matrixArray && i < m_matrixCount; ++i) {
            char head[32];
            std::snprintf(head, sizeof(head), "TVMatrixArray[%i]:(", int(i));
            PrintMatrixRows(head, m_matrixArray + 16 * i, 18);
        }
        break;
    case TVVectorArray:
        for (uint32_t i = 0; m_vectorArray && i < m_vectorCount; ++i) {
            const float *v = m_vectorArray + 4 * i;
            LogPrintf(GlobalLog, "TVVectorArray[%i]:(%f, %f, %f, %f)", int(i), v[0], v[1], v[2],
                      v[3]);
        }
        break;
    default:
        LogPrintf(GlobalLog, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
        break;
    }
}
