#pragma once
// The engine's keeper of effects. It lists the effect files of its storage
// (every name matching ".*\.xml") at the first lookup, reads each file's header
// (the root's `Name` and the `Texture` kinds of its `Condition`) and chooses
// the effect whose kinds equal a material's maps and whose name matches a
// pattern; effects are built from their files when first chosen. A choice is
// made once per pattern and kinds, and remembered until the listing changes;
// a build lives while a material or a scene holds it, and the next choice of
// its file after that builds it again. It owns the Lua environment of meta
// effects and a cache of meta effects built per set of variable values, and on
// `UpdateEffectFile` rebuilds the files that changed on disk and tells every
// `EffectUpdateObserver`; the evaluations that round causes share one account
// of Lua work (MetaEffectWork).
//
// A choice charges the round of the moment (MetaEffectWork::TakeChoiceSteps)
// for the names it matches, and the scene whose material chooses holds the
// build and is charged for it (EffectBuildAccount): past either the choice is
// left out, with the account's one line.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Engine/Effect.h"
#include "Engine/EffectUpdateObserver.h"
#include "Engine/LuaMetaText.h"

class MetaEffectWork;
namespace Storage {
class IStorage;
class IStorageFile;
}

// One effect file of the storage. Only its header is kept; the file is read
// whole when a material chooses it and no build of it is held.
struct EffectFileEntry {
    std::string fileName;
    // The last header read opened the file and it was not refused since.
    bool opened = false;
    std::string headerName;
    std::vector<std::string> headerKinds;
    // The build, while anyone holds it, and what it was charged as holding.
    std::weak_ptr<Effect> effect;
    uint64_t buildBytes = 0;
    // Modification time in seconds; `onDisk` when it could be had at listing.
    int64_t modificationTime = 0;
    bool onDisk = false;
};

// Meta effects built with the same file and values are the same effect.
typedef std::pair<std::string, std::map<std::string, int32_t>> BuiltEffectKey;

// The builds the manager keeps, of all files together, and the names their
// keys may hold together: past either the oldest builds go, and a material
// with their values evaluates its meta effect again. Every distinct set of
// values a scene's materials give makes a build, and the manager outlives
// scenes: kept without end, builds grew with each scene loaded, and each
// lookup walked all of a file's.
const size_t MAX_BUILT_EFFECTS = 64;
const size_t MAX_BUILT_EFFECT_NAMES = 4 * LUA_VARIABLE_NAMES;

// How much of an effect file its header is read from. The Name and Condition
// stand in the first few hundred bytes of every effect; read whole, ten unused
// files of 50 MiB held 800 MB after the listing.
const int EFFECT_HEADER_BYTES = 64 * 1024;
// The files the listing takes of each storage (each folder of the main
// storage), and the header bytes it reads of them all: past either the rest
// are not listed, with one line naming the folder. An install has tens of
// effects of a few KB; 20,000 small files took the listing 7 s under Wine.
const size_t MAX_LISTED_EFFECT_FILES = 4096;
const size_t MAX_LISTED_HEADER_BYTES = 32 * 1024 * 1024;
// The names the listing looks at in each storage, effect files or not: a
// folder is searched name by name (about 66 us a name under Wine), and 200,000
// other files took its search 13 s. Past them the search stops, with the
// listing's line naming the folder.
const size_t MAX_SEARCHED_EFFECT_NAMES = 4 * MAX_LISTED_EFFECT_FILES;
// The distinct choices remembered; past them all are forgotten.
const size_t MAX_REMEMBERED_CHOICES = 4096;
// What a choice is charged for each listed file it looks at, besides the
// bytes of the names it matches: the compare of a file's kinds with a
// material's takes about what the matcher takes for a byte.
const int64_t CHOICE_STEPS_PER_FILE = 1;
// What a build is charged as holding besides its file's bytes: the effect
// itself, and each technique and pass of its parts (a pass holds about 240
// bytes).
const uint64_t EFFECT_BUILD_BYTES = 4096;
const uint64_t EFFECT_TECHNIQUE_BYTES = 1024;
const uint64_t EFFECT_PASS_BYTES = 512;
// The largest effect file that is read at all; the largest test effects are
// a few MB, the engine's own a few KB.
const int MAX_EFFECT_FILE_BYTES = 16 * 1024 * 1024;

class EffectManager final : public EffectUpdateManager {
public:
    // The program-wide manager, made on first use with `storage` (later
    // arguments are ignored).
    static EffectManager *GetInstance(Storage::IStorage *storage);
    // The manager, or null when none exists.
    static EffectManager *PeekInstance();
    // Destroys the manager; the next `GetInstance` makes a new one.
    static void DestroyInstance();

    explicit EffectManager(Storage::IStorage *storage);
    ~EffectManager();

    // The first effect whose header kinds equal `kinds` (any order) and whose
    // whole name matches `pattern` (ECMAScript); with a material set name S,
    // names matching "S\.pattern" are tried first. Null when none qualifies;
    // a file that cannot be read when it is first chosen is passed over. Null
    // too, with `leftOut` set, when an account left the choice out (its line
    // says so).
    std::shared_ptr<Effect> FindEffect(const std::vector<std::string> &kinds, const std::string &pattern,
                                       bool *leftOut = nullptr);
    // The effect named "S.name" (S the material set name), else "name".
    std::shared_ptr<Effect> FindEffectByName(const std::string &name);
    // One file into a new effect the manager does not keep; empty when a plain
    // file does not parse.
    std::shared_ptr<Effect> LoadEffectFile(const std::string &path);
    // Rebuilds every effect file whose modification time changed and passes
    // each rebuilt effect to every observer.
    void UpdateEffectFile();
    // A new name forgets the choices made with the old one.
    void SetMaterialSetName(const std::string &name);
    const std::string &GetMaterialSetName() const { return m_materialSetName; }

    std::shared_ptr<Effect> FindBuiltEffect(const std::string &fileName,
                                            const std::map<std::string, int32_t> &values) const;
    // A cached build of the file whose key holds, for each of its names, the
    // value `valueOf` gives for that name. A key names everything its
    // evaluation read, so an evaluation with these values would read the same
    // names and give the same effect. `keyNames` (when given) receives the
    // names of the key found. Null when no build matches.
    std::shared_ptr<Effect> FindBuiltEffectFor(const std::string &fileName,
                                               const std::function<int32_t(const std::string &)> &valueOf,
                                               std::vector<std::string> *keyNames = nullptr) const;
    // Stores a copy of the effect under the key, the newest of the builds kept.
    void AddBuiltEffect(const std::string &fileName, const std::map<std::string, int32_t> &values,
                        const Effect &effect);
    size_t GetBuiltEffectCount() const { return m_builtEffects.size(); }
    // The build of what an evaluation left out gives (the effect's literal
    // text alone), for the effect whose evaluation was just left out. Every
    // evaluation left out of the same text gives the same output, so one
    // build serves them all: it is made the first time and kept per file
    // until that file's text changes.
    std::shared_ptr<Effect> GetLeftOutBuild(const Effect &effect);
    size_t GetLeftOutBuildCount() const { return m_leftOutBuilds.size(); }
    // The cached builds, ordered by file name and then by values.
    const std::map<BuiltEffectKey, std::shared_ptr<Effect>> &GetBuiltEffects() const { return m_builtEffects; }

    // The account of the round of effect updates whose observers are being
    // told; null outside one.
    const std::shared_ptr<MetaEffectWork> &GetUpdateWork() const { return m_updateWork; }

    LuaState &GetLuaState() { return m_luaState; }
    Storage::IStorage *GetStorage() const { return m_storage; }

    // The steps of the operations above.
    void LoadEffectFiles();
    // Reads the header of the entry's file; the bytes read. A file whose
    // name is longer than any name a pattern matches (MAX_MATCHED_NAME_BYTES)
    // is not listed, with one line.
    size_t ReadEffectHeader(EffectFileEntry &entry);
    // The build of the entry's file, made when none is held; the current
    // EffectBuildAccount holds it. Null when the file cannot be read (then
    // it is passed over until it changes) or, with `leftOut` set, when the
    // account refuses it.
    std::shared_ptr<Effect> BuildEffect(EffectFileEntry &entry, bool *leftOut = nullptr);
    // What a build of the entry's file holds, as charged.
    static uint64_t EstimateBuildBytes(const Effect &effect, uint64_t fileBytes);
    size_t GetRememberedChoiceCount() const { return m_choices.size(); }
    static bool MatchesHeaderKinds(const EffectFileEntry &entry, const std::vector<std::string> &kinds);
    bool IsEffectFileChanged(EffectFileEntry &entry);
    static const std::string &GetHeaderName(const EffectFileEntry &entry) { return entry.headerName; }
    const std::vector<EffectFileEntry> &GetEffectFiles() const { return m_effectFiles; }

private:
    EffectManager(const EffectManager &) = delete;
    EffectManager &operator=(const EffectManager &) = delete;

    // Lists the effect files of one storage, up to the listing's bounds.
    void ListEffectFiles(Storage::IStorage &storage);
    // The file's modification time, through the storage or else the C runtime.
    bool ReadModificationTime(const std::string &fileName, int64_t &time) const;
    // The file unless it is larger than MAX_EFFECT_FILE_BYTES: then null, with
    // `tooLarge` set and one line.
    Storage::IStorageFile *OpenEffectFile(const std::string &fileName, bool &tooLarge) const;
    // The whole file, unless it is larger than MAX_EFFECT_FILE_BYTES (then one
    // line, and false) or cannot be opened or read.
    bool ReadEffectText(const std::string &fileName, std::string &text) const;
    // The same, when `admit` (if given) admits the file's size before it is
    // read; otherwise false with `refused` set.
    bool ReadEffectText(const std::string &fileName, std::string &text, const std::function<bool(uint64_t)> &admit,
                        bool &refused) const;
    // Parses text that `Effect::Load` took for plain effect XML into the effect.
    bool ParsePlainEffect(const std::string &fileName, const std::string &text, Effect &effect) const;
    void EnsureListed();
    // The walk of a choice over the listed files, charged to `work` when
    // there is one; the index of the file chosen, or NO_CHOICE.
    size_t ChooseEffectFile(const std::vector<std::string> &kinds, const std::string &pattern,
                            MetaEffectWork *work, std::shared_ptr<Effect> &effect, bool &leftOut);
    void ForgetChoices() { m_choices.clear(); }

    std::vector<EffectFileEntry> m_effectFiles;
    // The file each distinct choice (pattern, sorted kinds) took, by index;
    // NO_CHOICE when none qualified.
    typedef std::pair<std::string, std::vector<std::string>> ChoiceKey;
    static const size_t NO_CHOICE = size_t(-1);
    std::map<ChoiceKey, size_t> m_choices;
    bool m_headersLoaded;
    Storage::IStorage *m_storage;
    LuaState m_luaState;
    typedef std::map<BuiltEffectKey, std::shared_ptr<Effect>> BuiltEffectTable;
    void ClearBuiltEffects();

    BuiltEffectTable m_builtEffects;
    // The builds in the order they were added, and the names of their keys.
    std::deque<BuiltEffectTable::iterator> m_buildOrder;
    size_t m_builtNames;
    // Per file, the build of the literal text of its last evaluation left
    // out; at most one per effect file the manager lists or loads.
    std::map<std::string, std::shared_ptr<Effect>> m_leftOutBuilds;
    std::string m_materialSetName;
    std::shared_ptr<MetaEffectWork> m_updateWork;
};
