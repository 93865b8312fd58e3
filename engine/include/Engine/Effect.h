#pragma once
// The content of one effect file: plain effect XML, or a meta effect whose Lua
// chunks print effect XML. A meta effect is loaded (its Name and Condition
// blocks read from the raw text), evaluated with a material's values
// (`CLuaMetaText::Update`) and built from the output (`Effect::Build`).
//
// The Name and Condition blocks of a meta effect must each stand on one line,
// outside the Lua chunks.

#include <string>
#include <utility>
#include <vector>

#include "Engine/LuaMetaText.h"
#include "Engine/Technique.h"

class Effect {
public:
    typedef std::pair<std::string, std::string> Condition;  // texture kind, type

    Effect();

    // Takes a meta-effect text; false when it holds no Lua chunk (the caller
    // then reads it as plain effect XML) and nothing changes.
    bool Load(const char *text, size_t length);
    // Reads the evaluated output into techniques and conditions.
    void Build();
    // The first technique whose passes the device validates; never absent.
    Technique &FindValidTechnique();

    // Appends a copy that takes the effect's name as its owner name.
    void AddTechnique(const Technique &technique);
    void AddCondition(const char *kind, const char *type);
    bool MatchesConditions(const std::vector<std::string> &kinds) const;
    void GetConditionKinds(std::vector<std::string> &kinds) const;
    const std::vector<Condition> &GetConditions() const { return m_conditions; }
    // Plain effect XML from a disk path; true when loading and walking succeed.
    bool LoadFromFile(const char *path);

    std::string GetName() const { return m_name; }
    void SetName(const std::string &name) { m_name = name; }
    std::string GetFileName() const { return m_fileName; }
    void SetFileName(const std::string &fileName) { m_fileName = fileName; }
    int GetTechniqueCount() const { return int(m_techniques.size()); }
    Technique &GetTechnique(int index) { return m_techniques[size_t(index)]; }
    const Technique &GetTechnique(int index) const { return m_techniques[size_t(index)]; }
    bool IsMeta() const { return m_meta; }
    bool IsBuilt() const { return m_built; }
    void ClearBuilt() { m_built = false; }
    CLuaMetaText &GetMetaText() { return m_metaText; }
    const CLuaMetaText &GetMetaText() const { return m_metaText; }

private:
    // Reads the first one-line element `blockName` of the source text.
    void ReadMetaBlock(const std::string &blockName);

    std::vector<Technique> m_techniques;
    std::string m_name;
    std::vector<Condition> m_conditions;
    CLuaMetaText m_metaText;
    bool m_meta;
    bool m_built;
    std::string m_fileName;
};

// Evaluates and builds a meta effect without material values; plain effects
// and null are left alone.
void MakeMetaEffectWithoutStaticVariables(Effect *effect, const LuaVariableMap *variables = nullptr);

// Finds the first element `<blockName>...</blockName>` that stands on one line,
// starting at `from`; the position of its start and its length, or false.
bool FindOneLineBlock(const std::string &text, const std::string &blockName, size_t from,
                      size_t &start, size_t &length);
