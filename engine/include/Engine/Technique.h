#pragma once
// A technique: its passes, the table of named variables its passes read, and
// which pass reads which name. Copying a technique gives the copy fresh named
// variables of its own, so every material that copies an effect sets its own
// values; private variables of literals stay shared.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Engine/Pass.h"
#include "foundation/SeededHash.h"

class Technique {
public:
    typedef std::function<void(Technique &)> PassCallback;
    typedef SeededStringMap<std::set<int32_t>> UsageTable;

    Technique();
    Technique(const Technique &other);
    Technique &operator=(const Technique &other);

    // Empties the name, the passes and both tables and gives the technique a
    // new serial number; the owner name and the pass callback stay.
    void Clear();
    // A program-wide count of `Clear` calls at the technique's last clear: two
    // techniques with equal serials were last cleared as one (or are copies).
    uint32_t GetSerial() const { return m_serial; }

    void SetName(const std::string &name) { m_name = name; }
    std::string GetName() const { return m_name; }
    // Also renames the owner of every named variable.
    void SetOwnerName(const std::string &ownerName);
    const std::string &GetOwnerName() const { return m_ownerName; }

    void AddPass(const Pass &pass) { m_passes.push_back(pass); }
    int GetPassCount() const { return int(m_passes.size()); }
    const Pass &GetPass(int index) const { return m_passes[size_t(index)]; }
    // Runs the pass callback, then applies the pass when the index is valid.
    void ApplyPass(int32_t index);
    void SetPassCallback(const PassCallback &callback) { m_passCallback = callback; }
    const PassCallback &GetPassCallback() const { return m_passCallback; }
    bool NeedsTangents() const;

    // Declares a named variable that pass `passIndex` reads: creates it with the
    // component names when it is new (an existing one keeps its own) and records
    // the use.
    void DeclareVariable(const std::string &name, int32_t passIndex, const std::string &x,
                         const std::string &y, const std::string &z, const std::string &w);
    // The named variable, created when missing; the usage table is not touched.
    EffectVariablePtr &GetVariable(const std::string &name);
    bool IsVariableUsed(const std::string &name) const;
    bool IsVariableUsedInPass(int32_t passIndex, const std::string &name) const;
    const VariableTable &GetVariables() const { return m_variables; }
    const UsageTable &GetUsage() const { return m_usage; }

    // Write an existing named variable with its own setter; an unknown name is
    // logged and nothing is created.
    void SetTexture(const std::string &name, IDirect3DBaseTexture9 *texture);
    void SetDWORD(const std::string &name, DWORD value);
    void SetMatrix(const std::string &name, const D3DMATRIX &value);
    void SetVector(const std::string &name, const D3DXVECTOR4 &value);
    void SetMatrixArray(const std::string &name, const float *matrices, uint32_t count);
    void SetVectorArray(const std::string &name, const float *vectors, uint32_t count);

    // Writes the variable table to the program log.
    void PrintVariables() const;

private:
    EffectVariable *FindForSetter(const std::string &name);

    std::vector<Pass> m_passes;
    VariableTable m_variables;
    UsageTable m_usage;
    std::string m_name;
    std::string m_ownerName;
    PassCallback m_passCallback;
    uint32_t m_serial;
};
