#include "Engine/EffectManager.h"

#include <sys/stat.h>

#include <pugixml.hpp>

#include "Engine/EffectXmlParser.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/NamePatterns.h"
#include "EffectXmlText.h"
#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"
#include "foundation/StartupObjects.h"
#include "foundation/Storage.h"

namespace {

EffectManager *g_manager = nullptr;

// Destroys a manager that is still there when the program ends; the pointer
// itself stays readable (and null) for objects destroyed after this one.
struct ManagerReaper {
    ~ManagerReaper() {
        if (g_manager)
            TraceStartup("delete EffectManager");
        EffectManager::DestroyInstance();
    }
} g_managerReaper STARTUP_OBJECT(STARTUP_ENGINE_OBJECTS);
CStartupMark engineObjectsMark STARTUP_OBJECT(STARTUP_ENGINE_OBJECTS)("engine objects");

} // namespace

EffectManager *EffectManager::GetInstance(Storage::IStorage *storage) {
    if (!g_manager)
        g_manager = new EffectManager(storage);
    return g_manager;
}

EffectManager *EffectManager::PeekInstance() { return g_manager; }

void EffectManager::DestroyInstance() {
    EffectManager *manager = g_manager;
    g_manager = nullptr;
    delete manager;
}

EffectManager::EffectManager(Storage::IStorage *storage)
    : m_headersLoaded(false), m_storage(storage), m_builtNames(0) {
    SetLuaLibraryStorage(storage);
    AddLuaLibraryPattern("?.lua");
    AddLuaLibraryPattern("?");
    m_luaState.SetVariableTableName("Variable");
    m_luaState.RegisterFunction(PrintToLog, "PrintToLog");
    m_luaState.RegisterFunction(LoadLuaLibraries, "require");
    m_luaState.RegisterFunction(LuaPrint, "print");
}

EffectManager::~EffectManager() {
    ClearBuiltEffects();
    if (GetLuaLibraryStorage() == m_storage)
        SetLuaLibraryStorage(nullptr);
}

bool EffectManager::ReadModificationTime(const std::string &fileName, int64_t &time) const {
    time = m_storage ? m_storage->GetModificationTime(fileName.c_str()) : 0;
    if (time != 0)
        return true;
#ifdef _WIN32
    struct _stat64 status;
    if (_stat64(fileName.c_str(), &status) != 0)
        return false;
#else
    struct stat status;
    if (stat(fileName.c_str(), &status) != 0)
        return false;
#endif
    time = int64_t(status.st_mtime);
    return true;
}

void EffectManager::EnsureListed() {
    if (m_headersLoaded)
        return;
    LoadEffectFiles();
    m_headersLoaded = true;
}

void EffectManager::LoadEffectFiles() {
    std::vector<std::string> names;
    if (!m_storage || !m_storage->Find(".*\\.xml", &names))
        return;
    m_effectFiles.reserve(m_effectFiles.size() + names.size());
    for (const std::string &name : names) {
        m_effectFiles.emplace_back();
        EffectFileEntry &entry = m_effectFiles.back();
        entry.fileName = name;
        entry.onDisk = ReadModificationTime(name, entry.modificationTime);
        ReadEffectHeader(entry);
    }
}

void EffectManager::ReadEffectHeader(EffectFileEntry &entry) {
    entry.content.clear();
    entry.opened = false;
    entry.headerName.clear();
    entry.headerKinds.clear();
    entry.effect.reset();

    Storage::IStorageFile *file = m_storage ? m_storage->Open(entry.fileName.c_str()) : nullptr;
    if (!file) {
        LogPrintf(GlobalLog, "Error: EffectManager: can't open effect file %s\n",
                  entry.fileName.c_str());
        return;
    }
    const int size = file->GetSize();
    const void *data = size > 0 ? file->GetData(size) : nullptr;
    if (size > 0 && !data) {
        LogPrintf(GlobalLog, "Error: EffectManager: can't read effect file %s\n",
                  entry.fileName.c_str());
        m_storage->Close(file);
        return;
    }
    if (data)
        entry.content.assign(static_cast<const char *>(data), size_t(size));
    file->ReleaseData();
    m_storage->Close(file);
    entry.opened = true;

    // Only what parses before a syntax error counts: the Name and Condition
    // of a meta effect stand near its start, outside the Lua chunks. pugixml
    // builds the whole tree, so it gets the start of a file of millions of
    // elements only.
    pugi::xml_document document;
    document.load_buffer(entry.content.data(), XmlHeaderLength(entry.content.data(), entry.content.size()),
                         pugi::parse_default, pugi::encoding_auto);
    const pugi::xml_node root = document.first_child();
    entry.headerName = root.child("Name").child_value();
    for (pugi::xml_node texture = root.child("Condition").child("Texture"); texture;
         texture = texture.next_sibling("Texture"))
        entry.headerKinds.push_back(texture.child_value());
}

bool EffectManager::ParsePlainEffect(const std::string &fileName, const std::string &text,
                                     Effect &effect) const {
    EffectXmlParser parser;
    const bool parsed = parser.Parse(text.data(), text.size(), &effect);
    const std::vector<std::string> &messages = parser.GetMessageList();
    if (!messages.empty()) {
        LogPrintf(GlobalLog, "Messages on load effect file %s:\n", fileName.c_str());
        for (const std::string &message : messages)
            LogPrintf(GlobalLog, "%s\n", message.c_str());
    }
    return parsed;
}

std::shared_ptr<Effect> EffectManager::BuildEffect(EffectFileEntry &entry) {
    if (!entry.effect && entry.opened) {
        CLogLineBudget budget("effect file " + entry.fileName);
        std::shared_ptr<Effect> effect = std::make_shared<Effect>();
        effect->GetMetaText().SetLuaState(&m_luaState);
        effect->SetFileName(entry.fileName);
        if (!effect->Load(entry.content.data(), entry.content.size()))
            ParsePlainEffect(entry.fileName, entry.content, *effect);
        entry.effect = effect;
    }
    return entry.effect;
}

bool EffectManager::MatchesHeaderKinds(const EffectFileEntry &entry,
                                       const std::vector<std::string> &kinds) {
    if (entry.headerKinds.size() != kinds.size())
        return false;
    for (const std::string &kind : kinds) {
        bool present = false;
        for (const std::string &headerKind : entry.headerKinds)
            present = present || headerKind == kind;
        if (!present)
            return false;
    }
    return true;
}

std::shared_ptr<Effect> EffectManager::FindEffect(const std::vector<std::string> &kinds,
                                                  const std::string &pattern) {
    EnsureListed();
    std::vector<std::string> expressions;
    if (!m_materialSetName.empty())
        expressions.push_back(m_materialSetName + "\\." + pattern);
    expressions.push_back(pattern);
    for (const std::string &text : expressions) {
        std::regex expression;
        try {
            expression = MakeNamePattern(text);
        } catch (const std::regex_error &) {
            LogPrintf(GlobalLog, "Error: EffectManager::FindEffect(): invalid name pattern \"%s\"\n",
                      text.c_str());
            continue;
        }
        for (EffectFileEntry &entry : m_effectFiles) {
            if (entry.opened && MatchesWholeName(entry.headerName, expression) &&
                MatchesHeaderKinds(entry, kinds))
                return BuildEffect(entry);
        }
    }
    return std::shared_ptr<Effect>();
}

std::shared_ptr<Effect> EffectManager::FindEffectByName(const std::string &name) {
    EnsureListed();
    const std::string names[] = {m_materialSetName + "." + name, name};
    for (const std::string &wanted : names) {
        for (EffectFileEntry &entry : m_effectFiles) {
            if (entry.opened && entry.headerName == wanted)
                return BuildEffect(entry);
        }
    }
    return std::shared_ptr<Effect>();
}

std::shared_ptr<Effect> EffectManager::LoadEffectFile(const std::string &path) {
    std::shared_ptr<Effect> effect = std::make_shared<Effect>();
    Storage::IStorageFile *file = m_storage ? m_storage->Open(path.c_str()) : nullptr;
    if (!file)
        return effect;
    const int size = file->GetSize();
    std::string text(size_t(size > 0 ? size : 0), '\0');
    if (size > 0 && !file->Read(&text[0], size))
        LogPrintf(GlobalLog, "Error: EffectManager: can't read effect file %s\n", path.c_str());
    m_storage->Close(file);

    effect->GetMetaText().SetLuaState(&m_luaState);
    effect->SetFileName(path);
    CLogLineBudget budget("effect file " + path);
    if (!effect->Load(text.data(), text.size()) && !ParsePlainEffect(path, text, *effect))
        return std::shared_ptr<Effect>();
    return effect;
}

bool EffectManager::IsEffectFileChanged(EffectFileEntry &entry) {
    if (!entry.onDisk)
        return false;
    // A file that is gone reads as time 0: a change once, then none until it
    // comes back.
    int64_t time = 0;
    ReadModificationTime(entry.fileName, time);
    const bool changed = time != entry.modificationTime;
    entry.modificationTime = time;
    return changed;
}

void EffectManager::UpdateEffectFile() {
    std::vector<size_t> changed;
    for (size_t i = 0; i < m_effectFiles.size(); ++i) {
        if (IsEffectFileChanged(m_effectFiles[i])) {
            LogPrintf(GlobalLog, "Update effect file: %s\n", m_effectFiles[i].headerName.c_str());
            changed.push_back(i);
        }
    }
    if (changed.empty())
        return;
    ClearBuiltEffects();
    // The materials told take the round's account to their next preparation.
    std::string what = "the update of effect file " + m_effectFiles[changed.front()].fileName;
    if (changed.size() > 1)
        what += " and " + std::to_string(changed.size() - 1) + " more";
    m_updateWork = std::make_shared<MetaEffectWork>(what);
    for (size_t i : changed) {
        ReadEffectHeader(m_effectFiles[i]);
        const std::shared_ptr<Effect> effect = BuildEffect(m_effectFiles[i]);
        if (effect)
            NotifyAll(effect);
    }
    m_updateWork.reset();
}

void EffectManager::SetMaterialSetName(const std::string &name) {
    if (!m_materialSetName.empty())
        LogPrintf(GlobalLog, "EffectManager::SetMaterialSetName(): Material set name is already set. "
                             "Loaded materials won't be changed.\n");
    m_materialSetName = name;
}

std::shared_ptr<Effect> EffectManager::FindBuiltEffect(
    const std::string &fileName, const std::map<std::string, int32_t> &values) const {
    auto found = m_builtEffects.find(BuiltEffectKey(fileName, values));
    return found == m_builtEffects.end() ? std::shared_ptr<Effect>() : found->second;
}

std::shared_ptr<Effect> EffectManager::FindBuiltEffectFor(
    const std::string &fileName, const std::function<int32_t(const std::string &)> &valueOf,
    std::vector<std::string> *keyNames) const {
    for (auto build = m_builtEffects.lower_bound(BuiltEffectKey(fileName, {}));
         build != m_builtEffects.end() && build->first.first == fileName; ++build) {
        const std::map<std::string, int32_t> &values = build->first.second;
        bool equal = true;
        for (auto value = values.begin(); equal && value != values.end(); ++value)
            equal = valueOf(value->first) == value->second;
        if (!equal)
            continue;
        if (keyNames) {
            keyNames->clear();
            for (const auto &value : values)
                keyNames->push_back(value.first);
        }
        return build->second;
    }
    return std::shared_ptr<Effect>();
}

void EffectManager::AddBuiltEffect(const std::string &fileName,
                                   const std::map<std::string, int32_t> &values,
                                   const Effect &effect) {
    const auto added = m_builtEffects.insert_or_assign(BuiltEffectKey(fileName, values), std::make_shared<Effect>(effect));
    if (!added.second)
        return;
    m_buildOrder.push_back(added.first);
    m_builtNames += values.size();
    while (m_buildOrder.size() > MAX_BUILT_EFFECTS || m_builtNames > MAX_BUILT_EFFECT_NAMES) {
        m_builtNames -= m_buildOrder.front()->first.second.size();
        m_builtEffects.erase(m_buildOrder.front());
        m_buildOrder.pop_front();
    }
}

std::shared_ptr<Effect> EffectManager::GetLeftOutBuild(const Effect &effect) {
    std::shared_ptr<Effect> &build = m_leftOutBuilds[effect.GetFileName()];
    // A build of another text (the file before a reload) is replaced.
    if (!build || !build->GetMetaText().SharesOutput(effect.GetMetaText())) {
        build = std::make_shared<Effect>(effect);
        build->Build();
    }
    return build;
}

void EffectManager::ClearBuiltEffects() {
    m_buildOrder.clear();
    m_builtEffects.clear();
    m_builtNames = 0;
    m_leftOutBuilds.clear();
}
