/*
 * Holds one effect: its name, conditions and techniques, read from plain XML or generated from
 * text with Lua chunks. Load accepts only text that has chunks and takes just the name and the
 * condition from it; the techniques come later, when Build parses the evaluated output, which
 * MakeMetaEffectWithoutStaticVariables arranges. Name, conditions and techniques sit in a shared
 * block that is copied before a change while others hold it. Techniques handed out for writing are
 * kept apart, in m_ownTechniques, and hide the shared ones of the same index.
 */
#include "Engine/Effect.h"

#include <algorithm>
#include <string_view>

#include "Engine/EffectXmlParser.h"
#include "EffectXmlText.h"
#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"

Effect::Effect() : m_meta(false), m_built(false) {
    // Default effects (every material has one before its first selection)
    // share one empty set of parts.
    static const std::shared_ptr<Parts> empty = std::make_shared<Parts>();
    m_parts = empty;
}

// Gives a block that may be written: while another effect holds the same one, this effect first
// moves to a copy of its own. Writing through m_parts directly would change the other effects too.
Effect::Parts &Effect::ChangeParts() {
    if (m_parts.use_count() != 1)
        m_parts = std::make_shared<Parts>(*m_parts);
    return *m_parts;
}

// An equal name is left alone, since ChangeParts could copy the whole block for nothing.
void Effect::SetName(const std::string &name) {
    if (name != m_parts->name)
        ChangeParts().name = name;
}

// The first request for writing copies the technique out of the shared block; later ones return
// that same copy. The index is not checked, so it has to be below GetTechniqueCount().
Technique &Effect::GetTechnique(int index) {
    auto own = m_ownTechniques.find(index);
    if (own == m_ownTechniques.end())
        own = m_ownTechniques.emplace(index, m_parts->techniques[size_t(index)]).first;
    return own->second;
}

// Reads the effect's own copy if there is one but never makes one, so code that only looks should
// use this overload.
const Technique &Effect::GetTechnique(int index) const {
    const auto own = m_ownTechniques.find(index);
    return own != m_ownTechniques.end() ? own->second : m_parts->techniques[size_t(index)];
}

int Effect::FindTechnique(const std::string &name) const {
    for (int i = 0; i < GetTechniqueCount(); ++i) {
        if (GetTechnique(i).GetName() == name)
            return i;
    }
    return -1;
}

// For a Name block holding A at offset 0, the content starts at 6, the closing tag is found 1
// further on, and length becomes 6 + 1 + 7 - 0 = 14, both tags included. start and length are
// written only on success.
bool FindOneLineBlock(const std::string &text, const std::string &blockName, size_t from,
                      size_t &start, size_t &length) {
    const std::string open = "<" + blockName + ">";
    const std::string close = "</" + blockName + ">";
    size_t at = text.find(open, from);
    while (at != std::string::npos) {
        const size_t contentStart = at + open.size();
        size_t lineEnd = text.find_first_of("\r\n", contentStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        // The closing tag is looked for on this line only. When the line has
        // none after its first opening tag, it has none after a later one
        // either: the search goes on from the next line.
        const std::string_view line(text.data() + contentStart, lineEnd - contentStart);
        const size_t end = line.find(close);
        if (end != std::string_view::npos) {
            start = at;
            length = contentStart + end + close.size() - at;
            return true;
        }
        at = text.find(open, lineEnd);
    }
    return false;
}

bool Effect::Load(const char *text, size_t length) {
    // Plain text leaves the effect as it was: it keeps no copy of the text,
    // which the caller parses from its own bytes.
    CLuaMetaText previous = m_metaText;
    m_metaText.SetText(text, length);
    m_metaText.Parse();
    if (!m_metaText.HasChunks()) {
        m_metaText = previous;
        return false;
    }
    m_parts = std::make_shared<Parts>();
    m_ownTechniques.clear();
    m_meta = true;
    ReadMetaBlock("Name");
    ReadMetaBlock("Condition");
    return true;
}

// A block that is absent or spread over several lines is passed over without a message; one that
// does not parse is logged.
void Effect::ReadMetaBlock(const std::string &blockName) {
    const std::string &source = m_metaText.GetSource();
    size_t start = 0;
    size_t length = 0;
    if (!FindOneLineBlock(source, blockName, 0, start, length))
        return;

    TiXmlDocument document;
    std::string refusal;
    if (!ParseXmlText(document, source.substr(start, length), &refusal)) {
        LogPrintf(GlobalLog, "Error: the %s block of meta effect %s %s\n", blockName.c_str(),
                  m_fileName.c_str(), refusal.c_str());
        return;
    }
    const TiXmlElement *element = document.FirstChildElement();
    if (blockName == "Name") {
        SetName(GetElementText(element));
    } else if (blockName == "Condition") {
        if (element) {
            EffectXmlParser parser;
            parser.SetEffect(this);
            parser.ReadCondition(element);
        }
    } else {
        LogPrintf(GlobalLog, "Error: unknown block name '%s' in meta effect \n", blockName.c_str());
        return;
    }

    // The search resumes just past the first block. A second condition is only reported; the first
    // one stays in force.
    size_t secondStart = 0;
    size_t secondLength = 0;
    if (blockName == "Condition" &&
        FindOneLineBlock(source, blockName, start + length, secondStart, secondLength))
        LogPrintf(GlobalLog, "Error: second %s block in meta effect \n", blockName.c_str());
}

void Effect::Build() {
    CLogLineBudget budget("effect file " + m_fileName);
    EffectXmlParser parser;
    std::shared_ptr<Parts> parts = std::make_shared<Parts>();
    // Only the name carries over into the new block. References to techniques in m_ownTechniques
    // end with the clear below and have to be fetched again.
    parts->name = m_parts->name;
    m_parts = parts;
    m_ownTechniques.clear();
    const std::string &output = m_metaText.GetOutput();
    parser.Parse(output.data(), output.size(), this);
    const std::vector<std::string> &messages = parser.GetMessageList();
    if (!messages.empty()) {
        LogPrintf(GlobalLog, "Messages on load meta effect %s:\n", GetName().c_str());
        for (const std::string &message : messages)
            LogPrintf(GlobalLog, "%s\n", message.c_str());
    }
    m_built = true;
}

// The technique records the effect's name as it is now; a later SetName does not reach it.
void Effect::AddTechnique(const Technique &technique) {
    Parts &parts = ChangeParts();
    parts.techniques.push_back(technique);
    parts.techniques.back().SetOwnerName(parts.name);
}

void Effect::AddCondition(const char *kind, const char *type) {
    ChangeParts().conditions.emplace_back(kind ? kind : "", type ? type : "");
}

// The order is free but the counts must agree: conditions Bump and Light match the kinds Light and
// Bump, but not Light alone.
bool Effect::MatchesConditions(const std::vector<std::string> &kinds) const {
    const std::vector<Condition> &conditions = GetConditions();
    if (conditions.size() != kinds.size())
        return false;
    for (const Condition &condition : conditions) {
        if (std::find(kinds.begin(), kinds.end(), condition.first) == kinds.end())
            return false;
    }
    return true;
}

void Effect::GetConditionKinds(std::vector<std::string> &kinds) const {
    for (const Condition &condition : GetConditions())
        kinds.push_back(condition.first);
}

// The document is read even when loading it failed, so a false result does not mean that the
// effect is untouched.
bool Effect::LoadFromFile(const char *path) {
    TiXmlDocument document;
    std::string refusal;
    const bool loaded = LoadXmlFile(document, path, &refusal);
    if (!refusal.empty())
        LogPrintf(GlobalLog, "Error: the effect file %s %s\n", path, refusal.c_str());
    EffectXmlParser parser;
    parser.SetEffect(this);
    return parser.ReadDocument(&document) && loaded;
}

// Evaluates the text only when it is not up to date, and then forces a rebuild. Null variables
// count as an empty map.
void MakeMetaEffectWithoutStaticVariables(Effect *effect, const LuaVariableMap *variables) {
    if (!effect || !effect->IsMeta())
        return;
    if (!effect->GetMetaText().IsUpdated()) {
        effect->ClearBuilt();
        const LuaNameSet accessed =
            effect->GetMetaText().Update(variables ? *variables : LuaVariableMap());
        if (!accessed.empty())
            LogPrintf(GlobalLog,
                      "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
    }
    if (!effect->IsBuilt())
        effect->Build();
}
