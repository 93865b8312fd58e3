/*
 * Finds, builds and caches the effects stored as XML files. The first search lists the files and
 * reads just the start of each, for its name and texture kinds; FindEffect and FindEffectByName
 * pick an entry by these, and BuildEffect reads the whole file only then. Choices are remembered
 * as indexes into m_effectFiles, and builds made for given variable values are kept in a bounded
 * cache. UpdateEffectFile notices changed files, drops both caches and notifies the listeners.
 * Accounts for the work in progress can refuse a build, which is reported apart from a file that
 * cannot be read.
 */
#include "Engine/EffectManager.h"

#include <sys/stat.h>

#include <algorithm>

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

// Created by the first GetInstance and null again after DestroyInstance.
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

// The storage counts only when the manager is created; later calls get the existing manager
// whatever they pass.
EffectManager *EffectManager::GetInstance(Storage::IStorage *storage) {
    if (!g_manager)
        g_manager = new EffectManager(storage);
    return g_manager;
}

// Null when there is no manager; unlike GetInstance it never creates one, which suits code that
// runs during shutdown.
EffectManager *EffectManager::PeekInstance() { return g_manager; }

// The pointer is cleared before the delete, so PeekInstance already gives null while the
// destructor runs. Calling this without a manager does nothing.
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
    // Scripts reach these functions under the names on the right, so print and require in an
    // effect's Lua code run the engine's versions.
    m_luaState.RegisterFunction(PrintToLog, "PrintToLog");
    m_luaState.RegisterFunction(LoadLuaLibraries, "require");
    m_luaState.RegisterFunction(LuaPrint, "print");
}

EffectManager::~EffectManager() {
    // Effects are given the address of m_luaState when they are loaded, so the cached ones are
    // released while it still exists.
    ClearBuiltEffects();
    // The library storage is global: it is taken back only if it is still the one this manager
    // set.
    if (GetLuaLibraryStorage() == m_storage)
        SetLuaLibraryStorage(nullptr);
}

// Asks the storage first and the file system second. On failure time is 0, the value that
// IsEffectFileChanged takes for a file that is gone.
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

// Lists on first use only. Remembered choices are indexes into the list, so they are dropped
// whenever it is filled.
void EffectManager::EnsureListed() {
    if (m_headersLoaded)
        return;
    LoadEffectFiles();
    ForgetChoices();
    m_headersLoaded = true;
}

// A storage that is not a list is treated as a list of one. Without a storage nothing is listed,
// and searches find nothing.
void EffectManager::LoadEffectFiles() {
    if (!m_storage)
        return;
    // Each storage of a list is listed and bounded apart: a folder of files
    // past the bound leaves out none of another folder's.
    Storage::CMetaStorage *list = dynamic_cast<Storage::CMetaStorage *>(m_storage);
    const std::vector<Storage::IStorage *> parts =
        list ? list->GetStorages() : std::vector<Storage::IStorage *>{m_storage};
    CLogLineBudget budget("the listing of effect files");
    for (Storage::IStorage *part : parts)
        ListEffectFiles(*part);
}

void EffectManager::ListEffectFiles(Storage::IStorage &storage) {
    static const char PATTERN[] = ".*\\.xml";
    std::vector<std::string> names;
    bool stopped = false;
    // A search that stopped at its bound still delivers the names found so far, and these are
    // listed; only a plain failure ends here.
    if (!storage.FindAtMost(PATTERN, &names, MAX_SEARCHED_EFFECT_NAMES, stopped) && !stopped)
        return;
    size_t headerBytes = 0;
    size_t listed = 0;
    for (; listed < names.size(); ++listed) {
        // Tested before a file is read, so the byte total can pass its bound by at most one
        // header. On leaving the loop, listed is the index of the first file left out, which the
        // message below names.
        if (listed == MAX_LISTED_EFFECT_FILES || headerBytes >= MAX_LISTED_HEADER_BYTES)
            break;
        m_effectFiles.emplace_back();
        EffectFileEntry &entry = m_effectFiles.back();
        entry.fileName = names[listed];
        // A file without a modification time is listed all the same, but IsEffectFileChanged never
        // reports it.
        entry.onDisk = ReadModificationTime(entry.fileName, entry.modificationTime);
        headerBytes += ReadEffectHeader(entry);
    }
    if (listed == names.size() && !stopped)
        return;
    const Storage::CDiskStorage *folder = dynamic_cast<const Storage::CDiskStorage *>(&storage);
    if (stopped) {
        LogPrintf(GlobalLog,
                  "Error: EffectManager: the search for effect files matching \"%s\" in %s stopped after %u names, "
                  "and %u of the files it found are not listed: the listing looks at most at %u names and takes "
                  "at most %u files and %u header bytes of each\n",
                  PATTERN, folder ? folder->GetBasePath().c_str() : "a storage", unsigned(MAX_SEARCHED_EFFECT_NAMES),
                  unsigned(names.size() - listed), unsigned(MAX_SEARCHED_EFFECT_NAMES),
                  unsigned(MAX_LISTED_EFFECT_FILES), unsigned(MAX_LISTED_HEADER_BYTES));
        return;
    }
    LogPrintf(GlobalLog,
              "Error: EffectManager: %u effect files matching \"%s\" in %s are not listed, from %s on: "
              "the listing takes at most %u files and %u header bytes of each\n",
              unsigned(names.size() - listed), PATTERN, folder ? folder->GetBasePath().c_str() : "a storage",
              names[listed].c_str(), unsigned(MAX_LISTED_EFFECT_FILES), unsigned(MAX_LISTED_HEADER_BYTES));
}

// Resets the entry first, so it serves the listing and the reload of a changed file alike; without
// the reset BuildEffect could return the effect of the old text. Returns the bytes to count
// against the listing's bound, also when reading failed, and 0 when the file did not open.
size_t EffectManager::ReadEffectHeader(EffectFileEntry &entry) {
    entry.opened = false;
    entry.headerName.clear();
    entry.headerKinds.clear();
    entry.effect.reset();
    entry.buildBytes = 0;

    // A file too large to be built is not listed.
    bool tooLarge = false;
    Storage::IStorageFile *file = OpenEffectFile(entry.fileName, tooLarge);
    if (!file) {
        if (!tooLarge)
            LogPrintf(GlobalLog, "Error: EffectManager: can't open effect file %s\n", entry.fileName.c_str());
        return 0;
    }
    // A size below zero counts as an empty file, for which no read is tried, since header[0] may
    // only be filled when the string has bytes.
    const int size = std::min(file->GetSize(), EFFECT_HEADER_BYTES);
    std::string header(size_t(std::max(size, 0)), '\0');
    const bool read = header.empty() || file->Read(&header[0], size);
    m_storage->Close(file);
    if (!read) {
        LogPrintf(GlobalLog, "Error: EffectManager: can't read effect file %s\n", entry.fileName.c_str());
        return header.size();
    }
    entry.opened = true;

    // Only what parses before a syntax error counts: the Name and Condition
    // of a meta effect stand near its start, outside the Lua chunks. pugixml
    // builds the whole tree, so it gets the start of a file of millions of
    // elements only.
    pugi::xml_document document;
    document.load_buffer(header.data(), XmlHeaderLength(header.data(), header.size()), pugi::parse_default,
                         pugi::encoding_auto);
    // The default parse options drop the XML declaration and comments, so the first child is the
    // root element. In pugixml a missing node yields null nodes and an empty value, so no checks
    // are needed: a file without a name gets an empty one.
    const pugi::xml_node root = document.first_child();
    entry.headerName = root.child("Name").child_value();
    if (entry.headerName.size() > MAX_MATCHED_NAME_BYTES) {
        LogPrintf(GlobalLog, "Error: EffectManager: effect file %s is not listed: its name is longer than %u bytes\n",
                  entry.fileName.c_str(), unsigned(MAX_MATCHED_NAME_BYTES));
        // The entry stays in the list, so the indexes of the others hold, but choosing passes over
        // it. The swap releases the long name's memory, which clear() may keep.
        entry.opened = false;
        std::string().swap(entry.headerName);
        return header.size();
    }
    // Repeated kinds are kept, because MatchesHeaderKinds compares the counts.
    for (pugi::xml_node texture = root.child("Condition").child("Texture"); texture;
         texture = texture.next_sibling("Texture"))
        entry.headerKinds.push_back(texture.child_value());
    return header.size();
}

Storage::IStorageFile *EffectManager::OpenEffectFile(const std::string &fileName, bool &tooLarge) const {
    // Measured before it is read, or copied out of an archive.
    tooLarge = false;
    // A null result with tooLarge set has been logged here, so callers report only the other
    // failures. The caller closes the file through m_storage.
    Storage::IStorageFile *file =
        m_storage ? m_storage->OpenAtMost(fileName.c_str(), MAX_EFFECT_FILE_BYTES, tooLarge) : nullptr;
    if (tooLarge)
        LogPrintf(GlobalLog, "Error: EffectManager: effect file %s is larger than %d bytes\n", fileName.c_str(),
                  MAX_EFFECT_FILE_BYTES);
    return file;
}

bool EffectManager::ReadEffectText(const std::string &fileName, std::string &text) const {
    bool refused = false;
    return ReadEffectText(fileName, text, nullptr, refused);
}

// admit is given the file's size before memory is taken for the text and can turn it down. refused
// tells that case from a file that cannot be read; in both the result is false and text is empty.
bool EffectManager::ReadEffectText(const std::string &fileName, std::string &text,
                                   const std::function<bool(uint64_t)> &admit, bool &refused) const {
    text.clear();
    refused = false;
    bool tooLarge = false;
    Storage::IStorageFile *file = OpenEffectFile(fileName, tooLarge);
    if (!file)
        return false;
    const int size = file->GetSize();
    if (admit && !admit(uint64_t(std::max(size, 0)))) {
        m_storage->Close(file);
        refused = true;
        return false;
    }
    text.assign(size_t(std::max(size, 0)), '\0');
    const bool read = text.empty() || file->Read(&text[0], size);
    m_storage->Close(file);
    if (!read) {
        LogPrintf(GlobalLog, "Error: EffectManager: can't read effect file %s\n", fileName.c_str());
        text.clear();
    }
    return read;
}

// Messages are logged even when the parse succeeds, so they do not mean failure; only the result
// does.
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

// Returns the effect of a listed file, sharing the one built earlier as long as someone still
// holds it, since the entry keeps only a weak reference. Null with leftOut set means that the
// account refused; null without it means that the file cannot be used.
std::shared_ptr<Effect> EffectManager::BuildEffect(EffectFileEntry &entry, bool *leftOut) {
    EffectBuildAccount *account = EffectBuildAccount::GetCurrent();
    std::shared_ptr<Effect> effect = entry.effect.lock();
    if (!effect) {
        if (!entry.opened)
            return effect;
        CLogLineBudget budget("effect file " + entry.fileName);
        // The account pays for the text before it is read.
        const auto admit = [&](uint64_t bytes) {
            // Holds an estimate from the file's size, with no effect yet; the call near the end
            // holds the cost of the built effect. Without an account everything is admitted.
            return !account || account->Hold(entry.fileName, nullptr, bytes + EFFECT_BUILD_BYTES);
        };
        std::string text;
        bool refused = false;
        if (!ReadEffectText(entry.fileName, text, admit, refused)) {
            // entry.opened stays true here, so a later round with room in its account can still
            // build the file.
            if (refused) {
                if (leftOut)
                    *leftOut = true;
                return effect;
            }
            // Passed over from now on, until the file changes.
            entry.opened = false;
            return effect;
        }
        effect = std::make_shared<Effect>();
        effect->GetMetaText().SetLuaState(&m_luaState);
        effect->SetFileName(entry.fileName);
        // Load turns down text without Lua chunks and leaves the effect as it was, so the same
        // text can then be parsed as plain XML.
        if (!effect->Load(text.data(), text.size()))
            ParsePlainEffect(entry.fileName, text, *effect);
        // Kept in the entry because a later call that finds the effect alive no longer knows the
        // size of its text.
        entry.buildBytes = EstimateBuildBytes(*effect, text.size());
        entry.effect = effect;
    }
    // Also reached for an effect that was already alive, so each account pays for the effects it
    // uses, whoever built them.
    if (account && !account->Hold(entry.fileName, effect, entry.buildBytes)) {
        if (leftOut)
            *leftOut = true;
        return std::shared_ptr<Effect>();
    }
    return effect;
}

// A plain effect with two techniques of 1 and 3 passes costs EFFECT_BUILD_BYTES, twice
// EFFECT_TECHNIQUE_BYTES and four times EFFECT_PASS_BYTES. Reading through the const effect
// matters: the other GetTechnique would copy each technique.
uint64_t EffectManager::EstimateBuildBytes(const Effect &effect, uint64_t fileBytes) {
    // A meta effect keeps its text to evaluate; a plain one only its parts.
    uint64_t bytes = EFFECT_BUILD_BYTES + (effect.IsMeta() ? fileBytes : 0);
    for (int i = 0; i < effect.GetTechniqueCount(); ++i)
        bytes += EFFECT_TECHNIQUE_BYTES + uint64_t(std::max(effect.GetTechnique(i).GetPassCount(), 0)) * EFFECT_PASS_BYTES;
    return bytes;
}

// The order of the kinds is free, but a header that names one texture more than the material has
// does not match.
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

// Answers from the remembered choices where it can and searches the list otherwise. leftOut, if
// given, is set on each path, so a null result can be told apart: refused by an account, or no
// effect fits.
std::shared_ptr<Effect> EffectManager::FindEffect(const std::vector<std::string> &kinds,
                                                  const std::string &pattern, bool *leftOut) {
    EnsureListed();
    if (leftOut)
        *leftOut = false;
    bool refused = false;
    ChoiceKey key(pattern, kinds);
    // Sorted so that the same maps in another order find the same entry. Only the key is sorted;
    // kinds stays as given.
    std::sort(key.second.begin(), key.second.end());
    auto remembered = m_choices.find(key);
    if (remembered != m_choices.end()) {
        // Failed searches are remembered too, and are not repeated until the choices are
        // forgotten.
        if (remembered->second == NO_CHOICE)
            return std::shared_ptr<Effect>();
        std::shared_ptr<Effect> effect = BuildEffect(m_effectFiles[remembered->second], &refused);
        if (effect || refused) {
            if (leftOut)
                *leftOut = refused;
            return effect;
        }
        // The file cannot be read any more: the choice is made again without it.
        m_choices.erase(remembered);
    }
    std::shared_ptr<Effect> effect;
    const size_t chosen = ChooseEffectFile(kinds, pattern, MetaEffectWork::GetCurrent(), effect, refused);
    // A refusal depends on the account of this round, so it is not remembered; a later round may
    // still find the effect.
    if (refused) {
        if (leftOut)
            *leftOut = true;
        return std::shared_ptr<Effect>();
    }
    // The whole table is dropped at its bound, which costs no more than searching again. The new
    // choice is added afterwards, so it survives.
    if (m_choices.size() >= MAX_REMEMBERED_CHOICES)
        ForgetChoices();
    m_choices.emplace(std::move(key), chosen);
    return effect;
}

// Tries each pattern on the whole list before the next one. With the material set Winter and the
// pattern Basic.* the first is Winter\.Basic.* and the second Basic.* alone, so an effect of the
// set wins even over a general one listed before it.
size_t EffectManager::ChooseEffectFile(const std::vector<std::string> &kinds, const std::string &pattern,
                                       MetaEffectWork *work, std::shared_ptr<Effect> &effect, bool &leftOut) {
    std::vector<std::string> expressions;
    if (!m_materialSetName.empty())
        expressions.push_back(m_materialSetName + "\\." + pattern);
    expressions.push_back(pattern);
    for (const std::string &text : expressions) {
        std::regex expression;
        // A pattern that is no valid expression is logged and skipped; the other one, if there is
        // one, is still tried.
        try {
            expression = MakeNamePattern(text);
        } catch (const std::regex_error &) {
            LogPrintf(GlobalLog, "Error: EffectManager::FindEffect(): invalid name pattern \"%s\"\n",
                      text.c_str());
            continue;
        }
        for (size_t i = 0; i < m_effectFiles.size(); ++i) {
            EffectFileEntry &entry = m_effectFiles[i];
            // The kinds first: they cost a few short compares, the name a
            // step of the matcher for each of its bytes.
            const bool candidate = entry.opened && MatchesHeaderKinds(entry, kinds);
            // A file whose kinds fit and whose name has 12 bytes costs 12 steps more than one that
            // is ruled out by its kinds.
            const int64_t steps = CHOICE_STEPS_PER_FILE + (candidate ? int64_t(entry.headerName.size()) : 0);
            // Without a work account the search has no bound. When the steps run out the search
            // ends as left out, not as a failure to find anything.
            if (work && !work->TakeChoiceSteps(steps, pattern)) {
                leftOut = true;
                return NO_CHOICE;
            }
            if (!candidate || !MatchesWholeName(entry.headerName, expression))
                continue;
            effect = BuildEffect(entry, &leftOut);
            // Stops rather than trying the next file: otherwise the state of the account would
            // decide which effect a material gets.
            if (leftOut)
                return NO_CHOICE;
            // A file that could not be read gives null without leftOut, and the search goes on
            // behind it.
            if (effect)
                return i;
        }
    }
    return NO_CHOICE;
}

// Compares names exactly, without patterns, first with the material set's name in front. With no
// set that first name starts with a dot, as in .Basic, before Basic itself is tried. A refused
// build ends the search, so null does not tell whether the name exists.
std::shared_ptr<Effect> EffectManager::FindEffectByName(const std::string &name) {
    EnsureListed();
    const std::string names[] = {m_materialSetName + "." + name, name};
    for (const std::string &wanted : names) {
        for (EffectFileEntry &entry : m_effectFiles) {
            if (!entry.opened || entry.headerName != wanted)
                continue;
            bool leftOut = false;
            std::shared_ptr<Effect> effect = BuildEffect(entry, &leftOut);
            if (effect || leftOut)
                return effect;
        }
    }
    return std::shared_ptr<Effect>();
}

// Loads a file by path, outside the list, the remembered choices and the accounts, and makes a new
// effect on each call. A file that cannot be read gives an empty effect; null is returned only
// when its text does not parse.
std::shared_ptr<Effect> EffectManager::LoadEffectFile(const std::string &path) {
    std::shared_ptr<Effect> effect = std::make_shared<Effect>();
    std::string text;
    if (!ReadEffectText(path, text))
        return effect;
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
    // The new time is stored at once, so each change is reported by one call only.
    entry.modificationTime = time;
    return changed;
}

// Collects all changed files before it touches anything, so that one pass over the caches and one
// account cover them together.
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
    // Both caches go as a whole: a changed header can alter the outcome of any search, not just
    // those that had chosen this file.
    ClearBuiltEffects();
    ForgetChoices();
    // The materials told take the round's account to their next preparation.
    std::string what = "the update of effect file " + m_effectFiles[changed.front()].fileName;
    if (changed.size() > 1)
        what += " and " + std::to_string(changed.size() - 1) + " more";
    // Exists only while the loop below notifies. With three changed files its description names
    // the first and adds 2 more.
    m_updateWork = std::make_shared<MetaEffectWork>(what);
    for (size_t i : changed) {
        // Must come before the build, because it drops the entry's reference to the old effect and
        // makes a file that failed before eligible again.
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
    // The choices depend on the set's name, but their keys do not contain it, so they would go
    // stale under another name.
    if (name != m_materialSetName)
        ForgetChoices();
    m_materialSetName = name;
}

std::shared_ptr<Effect> EffectManager::FindBuiltEffect(
    const std::string &fileName, const std::map<std::string, int32_t> &values) const {
    auto found = m_builtEffects.find(BuiltEffectKey(fileName, values));
    return found == m_builtEffects.end() ? std::shared_ptr<Effect>() : found->second;
}

// Looks through the builds of one file for the first whose recorded values all equal what valueOf
// gives now. A build recorded with Fog = 1 and Lights = 2 fits only if valueOf returns 1 and 2;
// one recorded without values always fits. keyNames receives the names of that build and is
// untouched when none fits.
std::shared_ptr<Effect> EffectManager::FindBuiltEffectFor(
    const std::string &fileName, const std::function<int32_t(const std::string &)> &valueOf,
    std::vector<std::string> *keyNames) const {
    // An empty map sorts before any other, so this key is the lower end of the file's builds,
    // which stand next to each other.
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

// Keeps a copy of the effect under its file and values. A build with the same key is replaced in
// place and keeps its age, so only new keys are counted and queued.
void EffectManager::AddBuiltEffect(const std::string &fileName,
                                   const std::map<std::string, int32_t> &values,
                                   const Effect &effect) {
    const auto added = m_builtEffects.insert_or_assign(BuiltEffectKey(fileName, values), std::make_shared<Effect>(effect));
    if (!added.second)
        return;
    m_buildOrder.push_back(added.first);
    m_builtNames += values.size();
    // Drops the oldest builds until both bounds hold; a lookup does not make a build younger. The
    // names are subtracted before the erase, which ends the iterator they are read through. A
    // build with more names than the bound allows removes itself as well.
    while (m_buildOrder.size() > MAX_BUILT_EFFECTS || m_builtNames > MAX_BUILT_EFFECT_NAMES) {
        m_builtNames -= m_buildOrder.front()->first.second.size();
        m_builtEffects.erase(m_buildOrder.front());
        m_buildOrder.pop_front();
    }
}

std::shared_ptr<Effect> EffectManager::GetLeftOutBuild(const Effect &effect) {
    // For a file not seen before this creates an empty entry, which the null test below catches.
    // The build is made on a copy, so the effect passed in stays as it is.
    std::shared_ptr<Effect> &build = m_leftOutBuilds[effect.GetFileName()];
    // A build of another text (the file before a reload) is replaced.
    if (!build || !build->GetMetaText().SharesOutput(effect.GetMetaText())) {
        build = std::make_shared<Effect>(effect);
        build->Build();
    }
    return build;
}

void EffectManager::ClearBuiltEffects() {
    // m_buildOrder holds iterators into m_builtEffects, so it is emptied first. The remembered
    // choices are not touched here; UpdateEffectFile drops them itself.
    m_buildOrder.clear();
    m_builtEffects.clear();
    m_builtNames = 0;
    m_leftOutBuilds.clear();
}
