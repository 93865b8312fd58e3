#include "Engine/Effect.h"

#include <algorithm>
#include <string_view>

#include "Engine/EffectXmlParser.h"
#include "EffectXmlText.h"
#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"

Effect::Effect() : m_meta(false), m_built(false) {}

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
    m_metaText.SetText(text, length);
    m_metaText.Parse();
    if (!m_metaText.HasChunks())
        return false;
    m_name.clear();
    m_techniques.clear();
    m_conditions.clear();
    m_meta = true;
    ReadMetaBlock("Name");
    ReadMetaBlock("Condition");
    return true;
}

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
        m_name = GetElementText(element);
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

    size_t secondStart = 0;
    size_t secondLength = 0;
    if (blockName == "Condition" &&
        FindOneLineBlock(source, blockName, start + length, secondStart, secondLength))
        LogPrintf(GlobalLog, "Error: second %s block in meta effect \n", blockName.c_str());
}

void Effect::Build() {
    CLogLineBudget budget("effect file " + m_fileName);
    EffectXmlParser parser;
    m_conditions.clear();
    m_techniques.clear();
    const std::string &output = m_metaText.GetOutput();
    parser.Parse(output.data(), output.size(), this);
    const std::vector<std::string> &messages = parser.GetMessageList();
    if (!messages.empty()) {
        LogPrintf(GlobalLog, "Messages on load meta effect %s:\n", m_name.c_str());
        for (const std::string &message : messages)
            LogPrintf(GlobalLog, "%s\n", message.c_str());
    }
    m_built = true;
}

void Effect::AddTechnique(const Technique &technique) {
    m_techniques.push_back(technique);
    m_techniques.back().SetOwnerName(m_name);
}

void Effect::AddCondition(const char *kind, const char *type) {
    m_conditions.emplace_back(kind ? kind : "", type ? type : "");
}

bool Effect::MatchesConditions(const std::vector<std::string> &kinds) const {
    if (m_conditions.size() != kinds.size())
        return false;
    for (const Condition &condition : m_conditions) {
        if (std::find(kinds.begin(), kinds.end(), condition.first) == kinds.end())
            return false;
    }
    return true;
}

void Effect::GetConditionKinds(std::vector<std::string> &kinds) const {
    for (const Condition &condition : m_conditions)
        kinds.push_back(condition.first);
}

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
