#pragma once
// A technique: its passes, the table of named variables its passes read, and
// which pass reads which name.
//
// What an effect file gives a technique (its passes with their states,
// shaders and declarations, the named variables with their first values, the
// usage table and the names) is one body that every copy shares, so that a
// material's copy costs only what is its own. A copy's named variables are
// copied on write: GetVariable gives the copy a variable of its own, made from
// the shared one, the first time it asks for a name, and from then on the
// copy's passes read that one wherever the body names the shared one. Private
// variables of literals stay shared. The body is read-only once a copy shares
// it; while a technique is built alone, GetVariable hands out the body's own
// variables, which the passes being added then read.

#include <cstdint>
#include <functional>
#include <memory>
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
    ~Technique();

    // Empties the name, the passes and both tables and gives the technique a
    // new serial number; the owner name and the pass callback stay.
    void Clear();
    // A program-wide count of `Clear` calls at the technique's last clear: two
    // techniques with equal serials were last cleared as one (or are copies).
    uint32_t GetSerial() const { return m_serial; }

    void SetName(const std::string &name);
    const std::string &GetName() const;
    // Also renames the owner of every named variable.
    void SetOwnerName(const std::string &ownerName);
    const std::string &GetOwnerName() const { return *m_ownerName; }

    void AddPass(const Pass &pass);
    int GetPassCount() const;
    // The pass as the body holds it: its entries name the shared variables
    // (Resolve gives the ones this technique's passes read).
    const Pass &GetPass(int index) const;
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
    // This technique's variable of the name, created when missing; the usage
    // table is not touched.
    EffectVariablePtr &GetVariable(const std::string &name);
    bool IsVariableUsed(const std::string &name) const;
    bool IsVariableUsedInPass(int32_t passIndex, const std::string &name) const;
    // The named variables of the body, with the values it was built with.
    const VariableTable &GetVariables() const;
    // True when the body names the variable or this technique made it.
    bool HasVariable(const std::string &name) const;
    const UsageTable &GetUsage() const;
    // The variable this technique's passes read where the body's passes name
    // `shared`: the technique's own copy once it has one.
    const EffectVariable &Resolve(const EffectVariable &shared) const;
    // Variables this technique holds of its own rather than shares.
    size_t GetOwnVariableCount() const { return m_own.size() + m_loose.size(); }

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

    struct Body;

private:
    const Body &ReadBody() const;
    // The body, for a change: made when missing, and this technique's alone
    // (its own variables become the body's) when another technique shares it.
    Body &ChangeBody();
    EffectVariable *FindForSetter(const std::string &name);

    std::shared_ptr<Body> m_body;
    // This technique's copies of body variables, by the variable they stand for.
    OwnVariableTable m_own;
    // Variables the body does not name, made by GetVariable once it was shared.
    SeededStringMap<EffectVariablePtr> m_loose;
    SharedText m_ownerName;
    PassCallback m_passCallback;
    uint32_t m_serial;
};
