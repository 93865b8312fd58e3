#include "Engine/Technique.h"

#include <atomic>

#include "foundation/Log.h"

namespace {
std::atomic<uint32_t> g_techniqueSerial(0);
}

Technique::Technique() : m_serial(0) {}

Technique::Technique(const Technique &other) : m_serial(0) { *this = other; }

Technique &Technique::operator=(const Technique &other) {
    if (this == &other)
        return *this;
    m_passes = other.m_passes;
    m_name = other.m_name;
    m_ownerName = other.m_ownerName;
    m_passCallback = other.m_passCallback;
    m_usage = other.m_usage;
    m_serial = other.m_serial;
    m_variables.clear();
    for (const auto &source : other.m_variables) {
        VariableEntry entry = source.second;
        entry.variable = std::make_shared<EffectVariable>(*source.second.variable);
        m_variables.emplace(source.first, entry);
    }
    for (Pass &pass : m_passes)
        pass.RebindVariables(m_variables);
    return *this;
}

void Technique::Clear() {
    m_name.clear();
    m_passes.clear();
    m_variables.clear();
    m_usage.clear();
    m_serial = ++g_techniqueSerial;
}

void Technique::SetOwnerName(const std::string &ownerName) {
    m_ownerName = ownerName;
    for (auto &entry : m_variables)
        entry.second.variable->SetOwnerName(ownerName.c_str());
}

void Technique::ApplyPass(int32_t index) {
    if (m_passCallback)
        m_passCallback(*this);
    if (index >= 0 && index < GetPassCount())
        m_passes[size_t(index)].Apply();
}

bool Technique::NeedsTangents() const {
    for (const Pass &pass : m_passes) {
        if (pass.NeedsTangents())
            return true;
    }
    return false;
}

void Technique::DeclareVariable(const std::string &name, int32_t passIndex, const std::string &x,
                                const std::string &y, const std::string &z,
                                const std::string &w) {
    if (m_variables.find(name) == m_variables.end()) {
        VariableEntry entry;
        entry.variable.reset(new EffectVariable(name.c_str(), m_ownerName.c_str()));
        entry.componentNames[0] = x;
        entry.componentNames[1] = y;
        entry.componentNames[2] = z;
        entry.componentNames[3] = w;
        m_variables.emplace(name, entry);
    }
    m_usage[name].insert(passIndex);
}

EffectVariablePtr &Technique::GetVariable(const std::string &name) {
    auto found = m_variables.find(name);
    if (found == m_variables.end()) {
        VariableEntry entry;
        entry.variable = std::make_shared<EffectVariable>(name.c_str(), m_ownerName.c_str());
        found = m_variables.emplace(name, entry).first;
    }
    return found->second.variable;
}

bool Technique::IsVariableUsed(const std::string &name) const {
    return m_usage.find(name) != m_usage.end();
}

bool Technique::IsVariableUsedInPass(int32_t passIndex, const std::string &name) const {
    auto found = m_usage.find(name);
    return found != m_usage.end() && found->second.count(passIndex) != 0;
}

EffectVariable *Technique::FindForSetter(const std::string &name) {
    auto found = m_variables.find(name);
    if (found == m_variables.end()) {
        LogPrintf(GlobalLog, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(),
                  m_ownerName.c_str());
        return nullptr;
    }
    return found->second.variable.get();
}

void Technique::SetTexture(const std::string &name, IDirect3DBaseTexture9 *texture) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetTexture(texture);
}

void Technique::SetDWORD(const std::string &name, DWORD value) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetDWORD(value);
}

void Technique::SetMatrix(const std::string &name, const D3DMATRIX &value) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetMatrix(value);
}

void Technique::SetVector(const std::string &name, const D3DXVECTOR4 &value) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetVector(value);
}

void Technique::SetMatrixArray(const std::string &name, const float *matrices, uint32_t count) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetMatrixArray(matrices, count);
}

void Technique::SetVectorArray(const std::string &name, const float *vectors, uint32_t count) {
    if (EffectVariable *variable = FindForSetter(name))
        variable->SetVectorArray(vectors, count);
}

void Technique::PrintVariables() const {
    LogPrintf(GlobalLog, "Variables========================= \n");
    for (const auto &entry : m_variables) {
        LogPrintf(GlobalLog, ">>> %s >>>", entry.first.c_str());
        entry.second.variable->Print();
        LogPrintf(GlobalLog, "\n");
    }
    LogPrintf(GlobalLog, "================================== \n");
}
