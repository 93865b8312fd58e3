#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Engine/EffectManager.h"
#include "Engine/MetaEffectWork.h"
#include "Engine/NamePatterns.h"

#include <windows.h>

#include <sys/utime.h>

#include <cstdio>

namespace {

std::string EffectFile(const std::string &name, const std::vector<std::string> &kinds,
                       const std::string &technique = "T") {
    std::string text = "<Effect><Name>" + name + "</Name><Condition>";
    for (const std::string &kind : kinds)
        text += "<Texture>" + kind + "</Texture>";
    return text + "</Condition><Technique><Name>" + technique + "</Name></Technique></Effect>";
}

std::string TechniqueOf(const std::shared_ptr<Effect> &effect) {
    return effect && effect->GetTechniqueCount() > 0 ? effect->GetTechnique(0).GetName() : "none";
}

class EffectManagerTest : public testing::Test {
protected:
    EffectManagerTest() : m_manager(&m_storage) {}

    std::string Find(const std::vector<std::string> &kinds, const std::string &pattern) {
        return TechniqueOf(m_manager.FindEffect(kinds, pattern));
    }

    MemoryStorage m_storage;
    EffectManager m_manager;
};

class CountingObserver : public EffectUpdateObserver {
public:
    explicit CountingObserver(std::vector<std::string> *calls, const char *name)
        : m_calls(calls), m_name(name) {}
    void OnEffectUpdate(const std::shared_ptr<Effect> &effect) override {
        m_calls->push_back(m_name + ":" + (effect ? effect->GetName() : "null"));
    }

private:
    std::vector<std::string> *m_calls;
    std::string m_name;
};

} // namespace

TEST_F(EffectManagerTest, ListsXmlFilesOnceAtTheFirstLookup) {
    m_storage.Put("a.xml", EffectFile("Plain", {}, "A"));
    m_storage.Put("b.XML", EffectFile("Upper", {}, "B"));
    m_storage.Put("c.txt", EffectFile("Text", {}, "C"));
    m_storage.Put("xml", EffectFile("NoDot", {}, "D"));
    EXPECT_TRUE(m_storage.GetFindPatterns().empty());
    EXPECT_EQ("A", Find({}, "Plain"));
    EXPECT_EQ((std::vector<std::string>{".*\\.xml"}), m_storage.GetFindPatterns());
    EXPECT_EQ("B", Find({}, "Upper"));
    EXPECT_EQ("none", Find({}, "Text"));
    EXPECT_EQ("none", Find({}, "NoDot"));
    ASSERT_EQ(2u, m_manager.GetEffectFiles().size());
    // Headers were read once and the files closed again.
    EXPECT_EQ(0u, m_storage.GetOpenCount());
    m_storage.Put("late.xml", EffectFile("Late", {}, "L"));
    EXPECT_EQ("none", Find({}, "Late"));
    EXPECT_EQ("none", TechniqueOf(m_manager.FindEffectByName("Late")));
    EXPECT_EQ((std::vector<std::string>{".*\\.xml"}), m_storage.GetFindPatterns());
}

TEST_F(EffectManagerTest, MatchingByKindsAndWholeNames) {
    m_storage.Put("1.xml", EffectFile("Bumpy", {"Diffuse", "Bump"}, "DiffuseBump"));
    m_storage.Put("2.xml", EffectFile("Bumpy", {"Diffuse"}, "Diffuse"));
    m_storage.Put("3.xml", EffectFile("Bumpy", {}, "Nothing"));
    m_storage.Put("4.xml", EffectFile("Bumpy", {"Diffuse"}, "SecondDiffuse"));
    m_storage.Put("5.xml", EffectFile("BumpyGlass", {"Diffuse", "Light"}, "Glass"));
    const struct {
        std::vector<std::string> kinds;
        const char *pattern;
        const char *technique;
    } cases[] = {
        {{"Bump", "Diffuse"}, "Bumpy", "DiffuseBump"},
        {{"Diffuse", "Bump"}, "Bum.*", "DiffuseBump"},
        {{"Diffuse"}, "Bumpy", "Diffuse"},
        {{}, "Bumpy", "Nothing"},
        {{"Diffuse", "Bump", "Light"}, "Bumpy", "none"},
        {{"Light", "Diffuse"}, "Bumpy", "none"},
        {{"Light", "Diffuse"}, "Bumpy.*", "Glass"},
        {{"Light", "Diffuse"}, "Glass", "none"},
        {{"diffuse"}, "Bumpy", "none"},
        {{"Diffuse"}, "bumpy", "none"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.technique, Find(c.kinds, c.pattern)) << c.pattern;
}

TEST_F(EffectManagerTest, MaterialSetNameIsTriedFirst) {
    m_storage.Put("1.xml", EffectFile("Stone", {}, "Plain"));
    m_storage.Put("2.xml", EffectFile("Winter.Stone", {}, "Winter"));
    m_storage.Put("3.xml", EffectFile(".Stone", {}, "Dotted"));
    EXPECT_EQ("Plain", Find({}, "Stone"));
    EXPECT_EQ("Dotted", TechniqueOf(m_manager.FindEffectByName("Stone")));
    LogWatch watch;
    m_manager.SetMaterialSetName("Winter");
    EXPECT_EQ("", watch.Text());
    EXPECT_EQ("Winter", Find({}, "Stone"));
    EXPECT_EQ("Winter", Find({}, "St.*"));
    EXPECT_EQ("Winter", TechniqueOf(m_manager.FindEffectByName("Stone")));
    m_manager.SetMaterialSetName("Summer");
    EXPECT_EQ("EffectManager::SetMaterialSetName(): Material set name is already set. "
              "Loaded materials won't be changed.\n",
              watch.Text());
    EXPECT_EQ("Summer", m_manager.GetMaterialSetName());
    EXPECT_EQ("Plain", Find({}, "Stone"));
}

TEST_F(EffectManagerTest, InvalidPatternIsLoggedAndMatchesNothing) {
    m_storage.Put("1.xml", EffectFile("Stone", {}, "Plain"));
    LogWatch watch;
    EXPECT_EQ("none", Find({}, "Sto(ne"));
    EXPECT_EQ("Error: EffectManager::FindEffect(): invalid name pattern \"Sto(ne\"\n", watch.Text());
}

TEST_F(EffectManagerTest, BuildsOnceAndKeepsTheEffect) {
    m_storage.Put("1.xml", EffectFile("Stone", {}, "Plain"));
    const std::shared_ptr<Effect> first = m_manager.FindEffect({}, "Stone");
    EXPECT_EQ(first, m_manager.FindEffect({}, "Stone"));
    EXPECT_EQ(first, m_manager.FindEffectByName("Stone"));
    EXPECT_EQ("1.xml", first->GetFileName());
    EXPECT_EQ(&m_manager.GetLuaState(), first->GetMetaText().GetLuaState());
}

TEST_F(EffectManagerTest, HeaderStopsAtASyntaxError) {
    m_storage.Put("meta.xml",
                  "<Effect>\n<Name>Meta</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n"
                  "<lua> if 1 < 2 then print('<Technique><Name>Lua</Name></Technique>') end </lua>\n</Effect>\n");
    m_storage.Put("broken.xml", "<Effect><Name>Broken</Name><Condition><Texture>Bump</Texture>");
    ASSERT_EQ("none", Find({"Diffuse"}, "Meta"));  // loaded, not yet evaluated
    const std::shared_ptr<Effect> meta = m_manager.FindEffect({"Diffuse"}, "Meta");
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->IsMeta());
    MakeMetaEffectWithoutStaticVariables(meta.get());
    EXPECT_EQ("Lua", TechniqueOf(meta));
    // A plain file that does not parse still qualifies by what its header had.
    EXPECT_TRUE(m_manager.FindEffect({"Bump"}, "Broken"));
}

TEST_F(EffectManagerTest, PlainFileMessagesAreLogged) {
    m_storage.Put("bad.xml", "<Effect><Name>Bad</Name><Technique><Pass><RenderState State='X' Value='1'/>"
                             "</Pass></Technique></Effect>");
    LogWatch watch;
    const std::shared_ptr<Effect> effect = m_manager.FindEffect({}, "Bad");
    ASSERT_TRUE(effect);
    const std::vector<std::string> lines = watch.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Messages on load effect file bad.xml:", lines[0]);
    EXPECT_EQ(0u, lines[1].find("Error: Find: X; expected: "));
}

TEST_F(EffectManagerTest, LoadEffectFile) {
    m_storage.Put("one.xml", EffectFile("One", {}, "T1"));
    m_storage.Put("text.txt", "no effect here");
    EXPECT_EQ("T1", TechniqueOf(m_manager.LoadEffectFile("one.xml")));
    EXPECT_TRUE(m_manager.GetEffectFiles().empty());
    const std::shared_ptr<Effect> missing = m_manager.LoadEffectFile("missing.xml");
    ASSERT_TRUE(missing);
    EXPECT_EQ(0, missing->GetTechniqueCount());
    EXPECT_FALSE(m_manager.LoadEffectFile("text.txt"));
    EXPECT_EQ(0u, m_storage.GetOpenCount());
}

TEST_F(EffectManagerTest, BuiltEffectCache) {
    Effect built;
    built.SetName("Built");
    const std::map<std::string, int32_t> low = {{"Quality", 0}};
    const std::map<std::string, int32_t> high = {{"Quality", 1}};
    EXPECT_FALSE(m_manager.FindBuiltEffect("a.xml", low));
    m_manager.AddBuiltEffect("a.xml", low, built);
    built.SetName("Changed");
    ASSERT_TRUE(m_manager.FindBuiltEffect("a.xml", low));
    EXPECT_EQ("Built", m_manager.FindBuiltEffect("a.xml", low)->GetName());
    EXPECT_FALSE(m_manager.FindBuiltEffect("a.xml", high));
    EXPECT_FALSE(m_manager.FindBuiltEffect("b.xml", low));
    EXPECT_FALSE(m_manager.FindBuiltEffect("a.xml", {}));
}

// Every distinct set of values makes a build, and the manager outlives the
// scenes whose materials gave them: it keeps the newest MAX_BUILT_EFFECTS
// builds, whose keys name at most MAX_BUILT_EFFECT_NAMES names together, and
// lets the oldest go (kept without end, 4,000 materials of distinct values
// held 6,500 builds and took 13 s, each lookup walking all of them).
TEST_F(EffectManagerTest, TheNewestBuildsAreKept) {
    Effect built;
    const size_t extra = 10;
    for (size_t i = 0; i < MAX_BUILT_EFFECTS + extra; ++i)
        m_manager.AddBuiltEffect(i % 2 ? "a.xml" : "b.xml", {{"Shade", int32_t(i)}}, built);
    EXPECT_EQ(MAX_BUILT_EFFECTS, m_manager.GetBuiltEffectCount());
    for (size_t i = 0; i < MAX_BUILT_EFFECTS + extra; ++i)
        EXPECT_EQ(i >= extra, m_manager.FindBuiltEffect(i % 2 ? "a.xml" : "b.xml", {{"Shade", int32_t(i)}}) != nullptr)
            << i;
    // Adding a build again keeps its place.
    m_manager.AddBuiltEffect("b.xml", {{"Shade", int32_t(extra)}}, built);
    EXPECT_EQ(MAX_BUILT_EFFECTS, m_manager.GetBuiltEffectCount());
    EXPECT_TRUE(m_manager.FindBuiltEffect("a.xml", {{"Shade", int32_t(extra + 1)}}));

    // Keys of as many names as one evaluation may read.
    for (int k = 0; k < 6; ++k) {
        std::map<std::string, int32_t> values;
        for (size_t i = 0; i < LUA_VARIABLE_NAMES; ++i)
            values["n" + std::to_string(i)] = k;
        m_manager.AddBuiltEffect("c.xml", values, built);
    }
    size_t names = 0;
    for (const auto &build : m_manager.GetBuiltEffects())
        names += build.first.second.size();
    EXPECT_LE(names, MAX_BUILT_EFFECT_NAMES);
    EXPECT_EQ(MAX_BUILT_EFFECT_NAMES / LUA_VARIABLE_NAMES, m_manager.GetBuiltEffectCount());
}

// Every evaluation a spent round leaves out of a file's text gives the same
// output (the literal text), shared by the copies: the manager builds it once
// and hands out that build, until the file's text is another (a reload),
// whose own build then takes the file's place.
TEST_F(EffectManagerTest, EvaluationsLeftOutShareOneBuildOfTheirText) {
    const auto metaText = [](const std::string &technique) {
        return "<Effect>\n<Name>Meta</Name>\n<Condition></Condition>\n<Technique><Name>" + technique +
               "</Name>\n<lua>print('<Pass></Pass>')</lua>\n</Technique>\n</Effect>\n";
    };
    m_storage.Put("meta.xml", metaText("Old"), 100);
    const std::shared_ptr<Effect> effect = m_manager.FindEffect({}, "Meta");
    ASSERT_TRUE(effect && effect->IsMeta());

    MetaEffectWork spent("the test", {0, 1.0, 1u << 20});
    const MetaEffectWorkScope scope(&spent);
    const auto leaveOut = [this](const Effect &source) {
        Effect copy = source;
        copy.GetMetaText().Update({});
        EXPECT_TRUE(copy.GetMetaText().IsLeftOut());
        return m_manager.GetLeftOutBuild(copy);
    };
    const std::shared_ptr<Effect> first = leaveOut(*effect);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, leaveOut(*effect));
    EXPECT_EQ(1u, m_manager.GetLeftOutBuildCount());
    ASSERT_EQ(1, first->GetTechniqueCount());
    EXPECT_EQ("Old", first->GetTechnique(0).GetName());
    EXPECT_EQ(0, first->GetTechnique(0).GetPassCount()) << "the Lua's pass was left out";
    EXPECT_TRUE(first->GetMetaText().IsLeftOut());
    // It stands for none of a material's values.
    EXPECT_EQ(0u, m_manager.GetBuiltEffectCount());

    // The same file read again: a reload.
    m_storage.Put("meta.xml", metaText("New"), 200);
    m_manager.UpdateEffectFile();
    EXPECT_EQ(0u, m_manager.GetLeftOutBuildCount());
    const std::shared_ptr<Effect> reloaded = m_manager.FindEffect({}, "Meta");
    ASSERT_TRUE(reloaded);
    const std::shared_ptr<Effect> second = leaveOut(*reloaded);
    ASSERT_TRUE(second && second->GetTechniqueCount() == 1);
    EXPECT_EQ("New", second->GetTechnique(0).GetName());
    // A copy of the old text still gets a build of the old text, which then
    // stands for the file.
    const std::shared_ptr<Effect> old = leaveOut(*effect);
    ASSERT_TRUE(old && old->GetTechniqueCount() == 1);
    EXPECT_EQ("Old", old->GetTechnique(0).GetName());
    EXPECT_EQ(1u, m_manager.GetLeftOutBuildCount());
    EXPECT_EQ(4u, spent.GetLeftOut());
}

TEST_F(EffectManagerTest, UpdateRebuildsChangedFilesOnly) {
    m_storage.Put("1.xml", EffectFile("Stone", {}, "Old"), 100);
    m_storage.Put("2.xml", EffectFile("Wood", {}, "Wood"), 100);
    m_storage.Put("3.xml", EffectFile("Resource", {}, "Resource"), 0);
    const std::shared_ptr<Effect> before = m_manager.FindEffect({}, "Stone");
    m_manager.AddBuiltEffect("1.xml", {}, *before);
    // Built from the file as a material first chose it, and held as the
    // material holds it.
    const std::shared_ptr<Effect> resource = m_manager.FindEffect({}, "Resource");
    EXPECT_EQ("Resource", TechniqueOf(resource));

    LogWatch quiet;
    m_manager.UpdateEffectFile();
    EXPECT_EQ("", quiet.Text());
    EXPECT_EQ(1u, m_manager.GetBuiltEffectCount());

    m_storage.Put("1.xml", EffectFile("Granite", {}, "New"), 200);
    m_storage.Put("3.xml", EffectFile("Resource", {}, "Changed"), 0);
    LogWatch watch;
    m_manager.UpdateEffectFile();
    EXPECT_EQ("Update effect file: Stone\n", watch.Text());
    EXPECT_EQ(0u, m_manager.GetBuiltEffectCount());
    EXPECT_EQ("New", Find({}, "Granite"));
    EXPECT_EQ("none", Find({}, "Stone"));
    // The old effect is the caller's to keep; the entry holds the new one.
    EXPECT_EQ("Old", TechniqueOf(before));
    // A file the storage keeps no time for is never looked at.
    EXPECT_EQ(resource, m_manager.FindEffect({}, "Resource"));
    EXPECT_EQ("Resource", Find({}, "Resource"));
}

TEST_F(EffectManagerTest, FileGoneBetweenListingAndReading) {
    m_storage.Put("1.xml", EffectFile("Stone", {}, "Stone"), 100);
    m_storage.Put("2.xml", EffectFile("Wood", {}, "Wood"), 100);
    EXPECT_EQ("Stone", Find({}, "Stone"));
    m_storage.Remove("1.xml");
    LogWatch watch;
    m_manager.UpdateEffectFile();
    EXPECT_EQ("Update effect file: Stone\nError: EffectManager: can't open effect file 1.xml\n", watch.Text());
    EXPECT_EQ("none", Find({}, "Stone"));
    EXPECT_EQ("none", Find({}, ""));
    EXPECT_EQ("Wood", Find({}, "Wood"));
    // Gone is one change; nothing more until the file comes back.
    LogWatch again;
    m_manager.UpdateEffectFile();
    EXPECT_EQ("", again.Text());
    m_storage.Put("1.xml", EffectFile("Stone", {}, "Back"), 300);
    m_manager.UpdateEffectFile();
    EXPECT_EQ("Back", Find({}, "Stone"));
}

namespace {

// A file of `name` that holds `bytes` of comment between its header and its
// technique.
std::string PaddedEffectFile(const std::string &name, size_t bytes, const std::string &technique = "T") {
    return "<Effect><Name>" + name + "</Name><Condition><Texture>Alpha</Texture></Condition><!--" +
           std::string(bytes, 'a') + "--><Technique><Name>" + technique + "</Name></Technique></Effect>";
}

std::string NumberedFile(size_t i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%05u.xml", unsigned(i));
    return name;
}

} // namespace

// The listing reads each file's header from its start and keeps none of its
// bytes; a file is read whole when a material first chooses it.
TEST_F(EffectManagerTest, ListingReadsTheStartOfEachFileOnly) {
    const std::string large = PaddedEffectFile("Large", 1 << 20, "L");
    m_storage.Put("unused.xml", PaddedEffectFile("Unused", 1 << 20));
    m_storage.Put("large.xml", large);
    m_storage.Put("small.xml", EffectFile("Small", {}, "S"));
    EXPECT_EQ("S", Find({}, "Small"));
    const size_t listed = m_storage.GetBytesRead() - EffectFile("Small", {}, "S").size();
    EXPECT_LE(listed, 2 * size_t(EFFECT_HEADER_BYTES) + EffectFile("Small", {}, "S").size());
    EXPECT_EQ(3u, m_manager.GetEffectFiles().size());
    // The header still names and conditions the file, and the build has it whole.
    EXPECT_EQ("L", Find({"Alpha"}, "Large"));
    EXPECT_EQ(listed + EffectFile("Small", {}, "S").size() + large.size(), m_storage.GetBytesRead());
    EXPECT_EQ("L", TechniqueOf(m_manager.FindEffectByName("Large")));
    EXPECT_EQ(0u, m_storage.GetOpenCount());
}

// Past its bound of files, or of header bytes, the listing takes no more
// files of that storage, with one line; an effect of a file it left out is
// not built, and the storages mounted after it are listed as before.
TEST_F(EffectManagerTest, ListingStopsAtItsBounds) {
    const struct {
        const char *what;
        size_t files;
        size_t padding;
        size_t listed;
    } cases[] = {
        {"files", MAX_LISTED_EFFECT_FILES + 3, 0, MAX_LISTED_EFFECT_FILES},
        {"header bytes", MAX_LISTED_HEADER_BYTES / EFFECT_HEADER_BYTES + 2, size_t(EFFECT_HEADER_BYTES),
         MAX_LISTED_HEADER_BYTES / EFFECT_HEADER_BYTES},
    };
    for (const auto &c : cases) {
        MemoryStorage storage;
        for (size_t i = 0; i < c.files; ++i)
            storage.Put(NumberedFile(i), PaddedEffectFile("E" + std::to_string(i), c.padding, "T" + std::to_string(i)));
        MemoryStorage after;
        after.Put("after.xml", EffectFile("After", {"Alpha"}, "A"));
        Storage::CMetaStorage mounted;
        mounted.Mount(&storage, false);
        mounted.Mount(&after, false);
        EffectManager manager(&mounted);
        LogWatch watch;
        const std::string last = "E" + std::to_string(c.listed - 1);
        EXPECT_EQ("T" + std::to_string(c.listed - 1), TechniqueOf(manager.FindEffect({"Alpha"}, last))) << c.what;
        EXPECT_EQ("A", TechniqueOf(manager.FindEffect({"Alpha"}, "After"))) << c.what;
        EXPECT_EQ(c.listed + 1, manager.GetEffectFiles().size()) << c.what;
        const std::vector<std::string> lines = watch.Lines();
        ASSERT_EQ(1u, lines.size()) << c.what << ": " << watch.Text();
        EXPECT_EQ("Error: EffectManager: " + std::to_string(c.files - c.listed) +
                      " effect files matching \".*\\.xml\" in a storage are not listed, from " +
                      NumberedFile(c.listed) + " on: the listing takes at most " +
                      std::to_string(MAX_LISTED_EFFECT_FILES) + " files and " +
                      std::to_string(MAX_LISTED_HEADER_BYTES) + " header bytes of each",
                  lines[0]);
        const size_t read = storage.GetBytesRead();
        const std::string unlisted = "E" + std::to_string(c.listed);
        EXPECT_FALSE(manager.FindEffect({"Alpha"}, unlisted)) << c.what;
        EXPECT_FALSE(manager.FindEffectByName(unlisted)) << c.what;
        EXPECT_EQ(read, storage.GetBytesRead()) << c.what;
        EXPECT_EQ(1u, watch.Lines().size()) << c.what;
    }
}

// A file larger than any effect is measured and refused before it is read,
// with one line, whether it was that large at the listing or grew before it
// was chosen: a later file of the name stands in for it.
TEST_F(EffectManagerTest, TooLargeFileIsRefusedBeforeItIsRead) {
    const std::string huge = PaddedEffectFile("Huge", size_t(MAX_EFFECT_FILE_BYTES), "H");
    const std::string line =
        "Error: EffectManager: effect file huge.xml is larger than " + std::to_string(MAX_EFFECT_FILE_BYTES) + " bytes";
    for (const bool grown : {false, true}) {
        MemoryStorage storage;
        storage.Put("huge.xml", grown ? EffectFile("Huge", {"Alpha"}, "Small") : huge);
        storage.Put("other.xml", EffectFile("Huge", {"Alpha"}, "Other"));
        EffectManager manager(&storage);
        LogWatch watch;
        EXPECT_FALSE(manager.FindEffectByName("None"));  // the listing
        ASSERT_EQ(2u, manager.GetEffectFiles().size());
        if (grown)
            storage.Put("huge.xml", huge);
        const size_t read = storage.GetBytesRead();
        EXPECT_EQ("Other", TechniqueOf(manager.FindEffect({"Alpha"}, "Huge"))) << grown;
        // The file of the name after it is built, and nothing of the large one read.
        EXPECT_EQ(read + EffectFile("Huge", {"Alpha"}, "Other").size(), storage.GetBytesRead()) << grown;
        EXPECT_EQ("Other", TechniqueOf(manager.FindEffectByName("Huge"))) << grown;
        EXPECT_EQ((std::vector<std::string>{line}), watch.Lines()) << grown;
        EXPECT_EQ(0u, storage.GetOpenCount());
    }
    m_storage.Put("huge.xml", huge);
    LogWatch watch;
    const std::shared_ptr<Effect> loaded = m_manager.LoadEffectFile("huge.xml");
    EXPECT_TRUE(loaded && loaded->GetTechniqueCount() == 0);
    EXPECT_EQ((std::vector<std::string>{line}), watch.Lines());
}

TEST(EffectManagerInstance, ObserversAreToldOfRebuilds) {
    EffectManager::DestroyInstance();
    MemoryStorage storage;
    MemoryStorage other;
    EffectManager *manager = EffectManager::GetInstance(&storage);
    EXPECT_EQ(manager, EffectManager::GetInstance(&other));
    EXPECT_EQ(&storage, manager->GetStorage());
    storage.Put("stone.xml", EffectFile("Stone", {}, "Old"), 100);
    storage.Put("wood.xml", EffectFile("Wood", {}, "Wood"), 100);
    ASSERT_TRUE(manager->FindEffect({}, "Stone"));

    std::vector<std::string> calls;
    {
        CountingObserver first(&calls, "first");
        CountingObserver second(&calls, "second");
        manager->AddObserver(&first);
        {
            CountingObserver gone(&calls, "gone");
        }
        manager->UpdateEffectFile();
        EXPECT_TRUE(calls.empty());

        storage.SetTime("stone.xml", 200);
        manager->UpdateEffectFile();
        EXPECT_EQ((std::vector<std::string>{"first:Stone", "second:Stone", "first:Stone"}), calls);

        // Moving an observer to the end of the list.
        calls.clear();
        manager->RemoveObserver(&first);
        manager->AddObserver(&first);
        storage.SetTime("wood.xml", 200);
        storage.SetTime("stone.xml", 300);
        manager->UpdateEffectFile();
        EXPECT_EQ((std::vector<std::string>{"second:Stone", "first:Stone", "second:Wood", "first:Wood"}), calls);
    }
    EXPECT_TRUE(manager->GetObservers().empty());
    EffectManager::DestroyInstance();
    EXPECT_EQ(nullptr, EffectManager::PeekInstance());
    {
        // An observer outliving its manager does not make a new one when it goes.
        CountingObserver *late = new CountingObserver(&calls, "late");
        EffectManager::DestroyInstance();
        delete late;
        EXPECT_EQ(nullptr, EffectManager::PeekInstance());
    }
}

namespace {

// An effect file of the file system with a chosen modification time.
void WriteEffectFile(const std::string &path, const std::string &text, int64_t time) {
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    struct __utimbuf64 times = {time, time};
    ASSERT_EQ(0, _utime64(path.c_str(), &times)) << path;
}

} // namespace

TEST(EffectManagerFiles, ChangedFileOnDiskIsRebuiltAndObserversAreTold) {
    const std::string folder = "EffectManagerFiles_Changed" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    WriteEffectFile(folder + "\\Stone.xml", EffectFile("Stone", {}, "Old"), 1000000000);
    Storage::CDiskStorage disk;
    disk.SetBasePath(folder.c_str());
    Storage::CMetaStorage storage;
    storage.Mount(&disk, false);
    EffectManager::DestroyInstance();
    EffectManager *manager = EffectManager::GetInstance(&storage);
    std::vector<std::string> calls;
    {
        CountingObserver observer(&calls, "material");
        EXPECT_EQ("Old", TechniqueOf(manager->FindEffect({}, "Stone")));

        WriteEffectFile(folder + "\\Stone.xml", EffectFile("Stone", {}, "New"), 1000000010);
        LogWatch watch;
        manager->UpdateEffectFile();
        EXPECT_EQ("Update effect file: Stone\n", watch.Text());
        EXPECT_EQ((std::vector<std::string>{"material:Stone"}), calls);
        EXPECT_EQ("New", TechniqueOf(manager->FindEffect({}, "Stone")));
    }
    EffectManager::DestroyInstance();
    std::remove((folder + "\\Stone.xml").c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST(EffectManagerFiles, StorageWithoutTimesFallsBackToTheCurrentFolder) {
    // A storage that keeps no times: the file of that name in the current
    // folder is looked at instead.
    const std::string name = "EffectManagerFiles_Fallback" + std::to_string(GetCurrentProcessId()) + ".xml";
    WriteEffectFile(name, "", 1000000000);
    MemoryStorage storage;
    storage.Put(name, EffectFile("Fallback", {}, "Old"), 0);
    EffectManager manager(&storage);
    EXPECT_EQ("Old", TechniqueOf(manager.FindEffect({}, "Fallback")));
    ASSERT_EQ(1u, manager.GetEffectFiles().size());
    EXPECT_TRUE(manager.GetEffectFiles()[0].onDisk);
    storage.Put(name, EffectFile("Fallback", {}, "New"), 0);
    WriteEffectFile(name, "", 1000000020);
    manager.UpdateEffectFile();
    EXPECT_EQ("New", TechniqueOf(manager.FindEffect({}, "Fallback")));
    std::remove(name.c_str());
}

// The folder's own search looks at a bounded number of names, effect files
// or not: past them it stops, with the listing's one line, and what it did
// not reach is not listed.
TEST_F(EffectManagerTest, ListingSearchStopsAtItsBoundOfNames) {
    const struct {
        size_t others;
        size_t listed;
    } cases[] = {
        {MAX_SEARCHED_EFFECT_NAMES - 1, 1},
        {MAX_SEARCHED_EFFECT_NAMES + 5, 0},
    };
    for (const auto &c : cases) {
        MemoryStorage storage;
        for (size_t i = 0; i < c.others; ++i)
            storage.Put(std::to_string(i) + ".txt", "");
        storage.Put("after.xml", EffectFile("After", {"Alpha"}, "A"));
        EffectManager manager(&storage);
        LogWatch watch;
        EXPECT_EQ(c.listed ? "A" : "none", TechniqueOf(manager.FindEffect({"Alpha"}, "After"))) << c.others;
        EXPECT_EQ(c.listed, manager.GetEffectFiles().size()) << c.others;
        EXPECT_LE(storage.GetNamesExamined(), MAX_SEARCHED_EFFECT_NAMES) << c.others;
        const std::vector<std::string> lines = watch.Lines();
        if (c.listed) {
            EXPECT_TRUE(lines.empty()) << watch.Text();
            continue;
        }
        ASSERT_EQ(1u, lines.size()) << watch.Text();
        EXPECT_EQ("Error: EffectManager: the search for effect files matching \".*\\.xml\" in a storage stopped "
                  "after " + std::to_string(MAX_SEARCHED_EFFECT_NAMES) + " names, and 0 of the files it found are "
                  "not listed: the listing looks at most at " + std::to_string(MAX_SEARCHED_EFFECT_NAMES) +
                      " names and takes at most " + std::to_string(MAX_LISTED_EFFECT_FILES) + " files and " +
                      std::to_string(MAX_LISTED_HEADER_BYTES) + " header bytes of each",
                  lines[0]);
    }
}

// A header name longer than any name a pattern matches is not listed, with
// one line: no choice walks it, and no name finds it.
TEST_F(EffectManagerTest, NameLongerThanAnyMatchedNameIsNotListed) {
    for (const size_t length : {MAX_MATCHED_NAME_BYTES, MAX_MATCHED_NAME_BYTES + 1}) {
        const std::string name = "Long" + std::string(length - 4, 'x');
        MemoryStorage storage;
        storage.Put("long.xml", EffectFile(name, {}, "L"));
        storage.Put("short.xml", EffectFile("Short", {}, "S"));
        EffectManager manager(&storage);
        LogWatch watch;
        const bool listed = length <= MAX_MATCHED_NAME_BYTES;
        EXPECT_EQ(listed ? "L" : "none", TechniqueOf(manager.FindEffect({}, "Long.*"))) << length;
        EXPECT_EQ(listed ? "L" : "none", TechniqueOf(manager.FindEffectByName(name))) << length;
        EXPECT_EQ("S", TechniqueOf(manager.FindEffect({}, "Short"))) << length;
        ASSERT_EQ(2u, manager.GetEffectFiles().size());
        EXPECT_EQ(listed ? name.size() : 0u, manager.GetEffectFiles()[0].headerName.size()) << length;
        EXPECT_EQ(listed ? std::vector<std::string>{}
                         : std::vector<std::string>{"Error: EffectManager: effect file long.xml is not listed: its "
                                                    "name is longer than " +
                                                    std::to_string(MAX_MATCHED_NAME_BYTES) + " bytes"},
                  watch.Lines())
            << length;
    }
}

namespace {

// The steps a choice takes over listed files each of whose kinds match.
int64_t WalkSteps(const std::vector<std::string> &names) {
    int64_t steps = 0;
    for (const std::string &name : names)
        steps += CHOICE_STEPS_PER_FILE + int64_t(name.size());
    return steps;
}

} // namespace

// A choice walks the listed names once per distinct pattern and kinds (the
// kinds in any order): the materials of a scene that choose alike pay one
// walk. It is made again once the listing changes: a file rebuilt with
// another header, or another material set name.
TEST_F(EffectManagerTest, ChoiceIsMadeOncePerPatternAndKinds) {
    m_storage.Put("1.xml", EffectFile("Stone", {"Diffuse", "Bump"}, "Stone"), 100);
    m_storage.Put("2.xml", EffectFile("Slate", {"Diffuse", "Bump"}, "Slate"), 100);
    m_storage.Put("3.xml", EffectFile("Winter.Stone", {"Diffuse", "Bump"}, "Winter"), 100);
    MetaEffectWork work("the test");
    const MetaEffectWorkScope scope(&work);
    // A walk stops at the file it chooses; a file of other kinds costs its
    // step, and its name none.
    const int64_t stone = WalkSteps({"Stone"});
    const int64_t slate = WalkSteps({"Stone", "Slate"});
    const int64_t none = 3 * CHOICE_STEPS_PER_FILE;
    const struct {
        std::vector<std::string> kinds;
        const char *pattern;
        const char *technique;
        int64_t steps;  // after the choice
    } choices[] = {
        {{"Diffuse", "Bump"}, "S.*", "Stone", stone},
        {{"Bump", "Diffuse"}, "S.*", "Stone", stone},
        {{"Diffuse", "Bump"}, "S.*", "Stone", stone},
        {{"Diffuse", "Bump"}, "Sl.*", "Slate", stone + slate},
        {{"Diffuse"}, "S.*", "none", stone + slate + none},
        {{"Diffuse"}, "S.*", "none", stone + slate + none},
    };
    for (const auto &c : choices) {
        EXPECT_EQ(c.technique, Find(c.kinds, c.pattern)) << c.pattern;
        EXPECT_EQ(c.steps, work.GetChoiceSteps()) << c.pattern;
    }
    // A thousand materials choosing alike take no step more.
    for (int i = 0; i < 1000; ++i)
        m_manager.FindEffect({"Bump", "Diffuse"}, "S.*");
    const int64_t steps = work.GetChoiceSteps();
    EXPECT_EQ(stone + slate + none, steps);

    // The material set name is tried first: the choice is made again.
    m_manager.SetMaterialSetName("Winter");
    EXPECT_EQ("Winter", Find({"Diffuse", "Bump"}, "S.*"));
    EXPECT_GT(work.GetChoiceSteps(), steps);

    // A rebuilt file with another name: the choice is made again.
    m_storage.Put("3.xml", EffectFile("Autumn.Stone", {"Diffuse", "Bump"}, "Autumn"), 200);
    m_manager.UpdateEffectFile();
    EXPECT_EQ("Stone", Find({"Diffuse", "Bump"}, "S.*"));
}

// The walk of a choice is charged to the round of the moment before each
// file it looks at; past the round's steps the choice is left out, with one
// line for the round, and the choices made before stay.
TEST_F(EffectManagerTest, ChoiceWalkIsChargedToTheRound) {
    const std::vector<std::string> names = {"Rock", "Sand", "Rock.Wet"};
    for (size_t i = 0; i < names.size(); ++i)
        m_storage.Put(std::to_string(i) + ".xml", EffectFile(names[i], {"Diffuse"}, names[i]));
    MetaEffectWorkBounds bounds = DEFAULT_META_EFFECT_WORK_BOUNDS;
    bounds.choiceSteps = WalkSteps(names);  // one walk over every file
    MetaEffectWork work("scene file Beach.scn", bounds);
    const MetaEffectWorkScope scope(&work);
    LogWatch watch;
    EXPECT_EQ("Rock.Wet", Find({"Diffuse"}, "Rock\\..*"));
    EXPECT_EQ("", watch.Text());
    for (const char *pattern : {"Sand", "S.*"}) {
        bool leftOut = false;
        EXPECT_FALSE(m_manager.FindEffect({"Diffuse"}, pattern, &leftOut)) << pattern;
        EXPECT_TRUE(leftOut) << pattern;
    }
    EXPECT_EQ((std::vector<std::string>{"Error: the choices of effect files of scene file Beach.scn pass " +
                                        std::to_string(bounds.choiceSteps) +
                                        " steps of matching names: the choice for \"Sand\" and any past it are "
                                        "left out"}),
              watch.Lines());
    EXPECT_EQ(2u, work.GetChoicesLeftOut());
    EXPECT_EQ(bounds.choiceSteps, work.GetChoiceSteps());
    bool leftOut = true;
    EXPECT_EQ("Rock.Wet", TechniqueOf(m_manager.FindEffect({"Diffuse"}, "Rock\\..*", &leftOut)));
    EXPECT_FALSE(leftOut);
}

// A build lives while someone holds it: once none does it is gone, and the
// next choice of its file builds it again. A plain effect keeps none of its
// file's text.
TEST_F(EffectManagerTest, BuildLivesWhileItIsHeld) {
    const std::string text = EffectFile("Stone", {}, "Plain");
    m_storage.Put("1.xml", text);
    std::weak_ptr<Effect> weak;
    size_t read = 0;
    {
        const std::shared_ptr<Effect> held = m_manager.FindEffect({}, "Stone");
        ASSERT_TRUE(held);
        weak = held;
        read = m_storage.GetBytesRead();
        EXPECT_EQ(held, m_manager.FindEffect({}, "Stone"));
        EXPECT_EQ(read, m_storage.GetBytesRead());
        EXPECT_EQ("", held->GetMetaText().GetSource());
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ("Plain", Find({}, "Stone"));
    EXPECT_EQ(read + text.size(), m_storage.GetBytesRead());
}

// The account of the scene whose material chooses holds each file's build
// and is charged for it once, before the file is read; a file it has no room
// for is left out unread.
TEST_F(EffectManagerTest, BuildAccountHoldsAndChargesEachFileOnce) {
    const std::string first = PaddedEffectFile("First", 1000, "F");
    const std::string second = PaddedEffectFile("Second", 1000, "S");
    m_storage.Put("first.xml", first);
    m_storage.Put("second.xml", second);
    uint64_t room = first.size() + EFFECT_BUILD_BYTES;
    std::vector<std::string> charges;
    auto account = std::make_shared<EffectBuildAccount>([&](uint64_t bytes, const std::string &what) {
        charges.push_back(what + " " + std::to_string(bytes));
        if (bytes > room)
            return false;
        room -= bytes;
        return true;
    });
    std::weak_ptr<Effect> weak;
    {
        const EffectBuildScope scope(account.get());
        weak = m_manager.FindEffect({"Alpha"}, "First");
        const size_t read = m_storage.GetBytesRead();
        EXPECT_EQ("F", Find({"Alpha"}, "First"));
        EXPECT_EQ(read, m_storage.GetBytesRead());
        bool leftOut = false;
        EXPECT_FALSE(m_manager.FindEffect({"Alpha"}, "Second", &leftOut));
        EXPECT_TRUE(leftOut);
        EXPECT_EQ(read, m_storage.GetBytesRead());
    }
    EXPECT_EQ((std::vector<std::string>{"effect file first.xml " + std::to_string(first.size() + EFFECT_BUILD_BYTES),
                                        "effect file second.xml " + std::to_string(second.size() + EFFECT_BUILD_BYTES)}),
              charges);
    EXPECT_EQ(first.size() + EFFECT_BUILD_BYTES, account->GetCharged());
    EXPECT_FALSE(weak.expired());
    account.reset();
    EXPECT_TRUE(weak.expired());
    // Outside any account the choice is the host's own.
    EXPECT_EQ("S", Find({"Alpha"}, "Second"));
}
