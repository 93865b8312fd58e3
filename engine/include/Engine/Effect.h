#pragma once
// The content of one effect file: plain effect XML, or a meta effect whose Lua
// chunks print effect XML. A meta effect is loaded (its Name and Condition
// blocks read from the raw text), evaluated with a material's values
// (`CLuaMetaText::Update`) and built from the output (`Effect::Build`).
//
// The Name and Condition blocks of a meta effect must each stand on one line,
// outside the Lua chunks.
//
// Every material copies the effect it draws with, and the effect manager keeps
// copies of builds: a copy shares the file's parts (its name and conditions,
// its techniques with their passes, shaders and declarations, its meta text)
// with the effect it was made from, and holds of its own only the techniques
// it asked for to change (GetTechnique), each with the variables it wrote.

#include <map>
#include <memory>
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
    const std::vector<Condition> &GetConditions() const { return m_parts->conditions; }
    // Plain effect XML from a disk path; true when loading and walking succeed.
    bool LoadFromFile(const char *path);

    const std::string &GetName() const { return m_parts->name; }
    void SetName(const std::string &name);
    const std::string &GetFileName() const { return m_fileName; }
    void SetFileName(const std::string &fileName) { m_fileName = fileName; }
    int GetTechniqueCount() const { return int(m_parts->techniques.size()); }
    // This copy's own technique of the index, made from the shared one the
    // first time it is asked for: what is done to it stays this copy's.
    Technique &GetTechnique(int index);
    // The technique as this copy reads it: its own once it has one.
    const Technique &GetTechnique(int index) const;
    // The index of the first technique of the name; -1 when none has it.
    int FindTechnique(const std::string &name) const;
    // The techniques this copy holds of its own.
    size_t GetOwnTechniqueCount() const { return m_ownTechniques.size(); }
    bool IsMeta() const { return m_meta; }
    bool IsBuilt() const { return m_built; }
    void ClearBuilt() { m_built = false; }
    CLuaMetaText &GetMetaText() { return m_metaText; }
    const CLuaMetaText &GetMetaText() const { return m_metaText; }

private:
    // The parts of the effect file, shared by copies until one changes them.
    struct Parts {
        std::vector<Technique> techniques;
        std::string name;
        std::vector<Condition> conditions;
    };

    // The parts, for a change: this copy's alone.
    Parts &ChangeParts();
    // Reads the first one-line element `blockName` of the source text.
    void ReadMetaBlock(const std::string &blockName);

    std::shared_ptr<Parts> m_parts;
    std::map<int, Technique> m_ownTechniques;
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
