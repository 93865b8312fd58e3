#include <gtest/gtest.h>

#include "TestFiles.h"
#include "foundation/Log.h"
#include "foundation/SSSFileStorage.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Storage;

namespace {

// Writes archives: the index first, then the data blocks in entry order.
class CArchiveWriter {
public:
    struct Item {
        std::string name, typeCode, content;
    };

    CArchiveWriter &Add(const std::string &name, const std::string &typeCode, const std::string &content) {
        m_items.push_back({name, typeCode, content});
        return *this;
    }

    std::string Build() const {
        std::string index;
        PutU16(index, uint16_t(m_items.size()));
        size_t indexSize = 2;
        for (const Item &item : m_items)
            indexSize += 2 + item.name.size() + 2 + item.typeCode.size() + 8;
        uint64_t offset = 4 + indexSize;
        std::string data;
        for (const Item &item : m_items) {
            PutText(index, item.name);
            PutText(index, item.typeCode);
            PutU64(index, offset + data.size());
            PutU32(data, uint32_t(item.content.size()));
            data += item.content;
        }
        std::string archive;
        PutU32(archive, uint32_t(index.size()));
        return archive + index + data;
    }

    static void PutU16(std::string &out, uint16_t v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    }
    static void PutU32(std::string &out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    }
    static void PutU64(std::string &out, uint64_t v) {
        PutU32(out, uint32_t(v));
        PutU32(out, uint32_t(v >> 32));
    }
    static void PutText(std::string &out, const std::string &text) {
        PutU16(out, uint16_t(text.size()));
        out += text;
    }

private:
    std::vector<Item> m_items;
};

// A parent storage over byte strings whose files record every attempt to read
// or seek outside their bytes, and which counts what is still open.
class CCheckedStorage : public IStorage {
public:
    class CFile : public IStorageFile {
    public:
        CFile(const std::string &bytes, int *violations) : m_bytes(bytes), m_position(0), m_violations(violations) {}
        int GetSize() override { return int(m_bytes.size()); }
        int Read(void *buffer, int count) override {
            if (count < 0 || m_position + int64_t(count) > int64_t(m_bytes.size())) {
                ++*m_violations;
                return 0;
            }
            std::memcpy(buffer, m_bytes.data() + m_position, size_t(count));
            m_position += count;
            return 1;
        }
        int Tell() override { return m_position; }
        void Seek(int position) override {
            if (position < 0 || position > int(m_bytes.size()))
                ++*m_violations;
            m_position = position;
        }
        const void *GetData(int) override { return nullptr; }
        void ReleaseData() override {}

    private:
        std::string m_bytes;
        int m_position;
        int *m_violations;
    };

    std::map<std::string, std::string> files;
    std::set<IStorageFile *> open;
    int violations = 0;

    IStorageFile *Open(const char *name) override {
        auto it = files.find(name);
        if (it == files.end())
            return nullptr;
        IStorageFile *file = new CFile(it->second, &violations);
        open.insert(file);
        return file;
    }
    void Close(IStorageFile *file) override {
        if (open.erase(file))
            delete file;
    }
    bool Find(const char *, std::vector<std::string> *) override { return false; }
    ~CCheckedStorage() override {
        for (IStorageFile *f : open)
            delete f;
    }
};

std::vector<std::string> Keys(const CSSSFileStorage &archive) {
    std::vector<std::string> keys;
    for (const auto &e : archive.GetIndex())
        keys.push_back(e.first);
    return keys;
}

// ---------------------------------------------------------------------------

struct KeyCase {
    const char *name, *typeCode, *key;
};

class ArchiveKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ArchiveKey, FromNameAndTypeCode) {
    EXPECT_EQ(CSSSFileStorage::MakeKey(GetParam().name, GetParam().typeCode), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Codes, ArchiveKey, ::testing::Values(
    KeyCase{"Box", "GO", "Box+object"}, KeyCase{"Cam", "C", "Cam+camera"}, KeyCase{"Sun", "L", "Sun+light"},
    KeyCase{"Steel", "M", "Steel+material"}, KeyCase{"Sky", "Env", "Sky+environment"},
    KeyCase{"Box", "X", "Box"}, KeyCase{"Box", "go", "Box"}, KeyCase{"Box", "", "Box"},
    KeyCase{"Sky", "ENV", "Sky"}, KeyCase{"", "GO", "+object"}));

TEST(Archive, RoundTripThroughTheParent) {
    CCheckedStorage parent;
    parent.files["scene.sss"] = CArchiveWriter()
                                    .Add("Box", "GO", "box mesh")
                                    .Add("Cam", "C", "camera data")
                                    .Add("Sun", "L", "light")
                                    .Add("Steel", "M", "material")
                                    .Add("Sky", "Env", std::string("env\0bytes", 9))
                                    .Add("Box", "X", "plain box")
                                    .Add("Empty", "", "")
                                    .Build();
    {
        CSSSFileStorage archive;
        ASSERT_TRUE(archive.OpenArchive(&parent, "scene.sss"));
        EXPECT_EQ(parent.open.size(), 1u) << "the archive file stays open";
        EXPECT_EQ(Keys(archive), (std::vector<std::string>{"Box", "Box+object", "Cam+camera", "Empty",
                                                           "Sky+environment", "Steel+material", "Sun+light"}));
        EXPECT_EQ(OpenAndRead(archive, "Box+object"), "box mesh");
        EXPECT_EQ(OpenAndRead(archive, "Box"), "plain box");
        EXPECT_EQ(OpenAndRead(archive, "Cam+camera"), "camera data");
        EXPECT_EQ(OpenAndRead(archive, "Sky+environment"), std::string("env\0bytes", 9));
        EXPECT_EQ(OpenAndRead(archive, "box+object"), "<none>") << "keys are case-sensitive";
        EXPECT_EQ(OpenAndRead(archive, "Box+Object"), "<none>");
        EXPECT_EQ(OpenAndRead(archive, "Missing"), "<none>");

        IStorageFile *empty = archive.Open("Empty");
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->GetSize(), 0);
        archive.Close(empty);
        EXPECT_EQ(archive.GetModificationTime("Box"), 0);
    }
    EXPECT_TRUE(parent.open.empty()) << "the archive file is closed through the parent";
    EXPECT_EQ(parent.violations, 0);
}

TEST(Archive, EntriesAreIndependentCopies) {
    CCheckedStorage parent;
    parent.files["a.sss"] = CArchiveWriter().Add("A", "GO", "first").Add("B", "GO", "second").Build();
    CSSSFileStorage archive;
    ASSERT_TRUE(archive.OpenArchive(&parent, "a.sss"));
    IStorageFile *a = archive.Open("A+object");
    IStorageFile *b = archive.Open("B+object");
    ASSERT_TRUE(a && b);
    a->Seek(2);
    EXPECT_EQ(static_cast<const char *>(a->GetData(3)), std::string("rst"));
    EXPECT_EQ(a->Tell(), 2);
    EXPECT_EQ(a->GetData(4), nullptr) << "only 3 bytes remain";
    EXPECT_EQ(ReadRest(*b), "second");
    EXPECT_EQ(ReadRest(*a), "rst");
    char buffer[3] = {'x', 'y', 'z'};
    EXPECT_EQ(a->Read(buffer, 3), 0) << "nothing remains";
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    archive.Close(a);
    archive.Close(b);
    EXPECT_EQ(parent.violations, 0);
}

TEST(Archive, LaterEntryWithTheSameKeyWins) {
    CCheckedStorage parent;
    parent.files["dup.sss"] =
        CArchiveWriter().Add("Box", "GO", "older").Add("Other", "M", "m").Add("Box", "GO", "newer").Build();
    CSSSFileStorage archive;
    ASSERT_TRUE(archive.OpenArchive(&parent, "dup.sss"));
    EXPECT_EQ(archive.GetIndex().size(), 2u);
    EXPECT_EQ(OpenAndRead(archive, "Box+object"), "newer");
}

// Keys are opened as zero-terminated texts: listing "A\0B" would offer a name
// that opens the entry "A" instead.
TEST(Archive, NamesWithAZeroByteAreLeftOut) {
    CCheckedStorage parent;
    parent.files["zero.sss"] = CArchiveWriter().Add("A", "", "first").Add(std::string("A\0B", 3), "", "second").Build();
    size_t logBefore = GlobalLog.GetWrittenSize();
    CSSSFileStorage archive;
    ASSERT_TRUE(archive.OpenArchive(&parent, "zero.sss"));
    std::vector<std::string> names;
    EXPECT_TRUE(archive.Find(".*", &names));
    EXPECT_EQ(names, std::vector<std::string>{"A"});
    EXPECT_EQ(OpenAndRead(archive, "A"), "first");
    EXPECT_NE(GlobalLog.GetTextSince(logBefore).find(
                  "Error: Archive \"zero.sss\": entries left out for a zero byte in their names: 1."),
              std::string::npos);
}

TEST(Archive, FindTestsEveryKeyInKeyOrder) {
    CCheckedStorage parent;
    parent.files["f.sss"] = CArchiveWriter()
                                .Add("Main", "C", "")
                                .Add("Aux", "C", "")
                                .Add("Box", "GO", "")
                                .Add("side", "C", "")
                                .Build();
    CSSSFileStorage archive;
    ASSERT_TRUE(archive.OpenArchive(&parent, "f.sss"));
    std::vector<std::string> names;
    EXPECT_TRUE(archive.Find(".*\\+CAMERA", &names));
    EXPECT_EQ(names, (std::vector<std::string>{"Aux+camera", "Main+camera", "side+camera"}));
    EXPECT_TRUE(archive.Find("box.*", nullptr));
    EXPECT_FALSE(archive.Find(".*\\+light", &names));
    EXPECT_EQ(names.size(), 3u);
}

// A bounded search tests no more keys than its bound, matching or not.
TEST(Archive, BoundedSearchStopsAfterItsKeys) {
    CCheckedStorage parent;
    parent.files["f.sss"] = CArchiveWriter()
                                .Add("Aux", "C", "")
                                .Add("Box", "GO", "")
                                .Add("Main", "C", "")
                                .Add("side", "C", "")
                                .Build();
    CSSSFileStorage archive;
    ASSERT_TRUE(archive.OpenArchive(&parent, "f.sss"));
    const struct {
        const char *pattern;
        size_t largest;
        std::vector<std::string> found;
        bool stopped;
    } cases[] = {
        {".*\\+CAMERA", 2, {"Aux+camera"}, true},
        {".*\\+CAMERA", 3, {"Aux+camera", "Main+camera"}, true},
        {".*\\+CAMERA", 4, {"Aux+camera", "Main+camera", "side+camera"}, false},
        {"nothing", 1, {}, true},
        {"nothing", 4, {}, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> names;
        bool stopped = !c.stopped;
        archive.FindAtMost(c.pattern, &names, c.largest, stopped);
        EXPECT_EQ(c.found, names) << c.pattern << " " << c.largest;
        EXPECT_EQ(c.stopped, stopped) << c.pattern << " " << c.largest;
    }
}

TEST(Archive, EmptyIndexGivesAnEmptyStorage) {
    CCheckedStorage parent;
    parent.files["none.sss"] = CArchiveWriter().Build();
    CSSSFileStorage archive;
    EXPECT_TRUE(archive.OpenArchive(&parent, "none.sss"));
    EXPECT_TRUE(archive.GetIndex().empty());
    EXPECT_FALSE(archive.Find(".*", nullptr));
    EXPECT_EQ(OpenAndRead(archive, ""), "<none>");
}

TEST(Archive, MissingArchiveLeavesTheStorageEmpty) {
    CCheckedStorage parent;
    CSSSFileStorage archive;
    EXPECT_FALSE(archive.OpenArchive(&parent, "missing.sss"));
    EXPECT_FALSE(archive.Find(".*", nullptr));
    EXPECT_EQ(OpenAndRead(archive, "Box+object"), "<none>");
    CSSSFileStorage noParent;
    EXPECT_FALSE(noParent.OpenArchive(nullptr, "missing.sss"));
}

TEST(Archive, ReadsFromADiskFolderAndServesLongKeys) {
    CTempFolder folder;
    std::string longName(60000, 'k');
    WriteBytes(folder / "long.sss",
               CArchiveWriter().Add(longName + ".xml", "", "long").Add("short", "L", "s").Build());
    CDiskStorage disk;
    disk.SetBasePath(folder.Path().c_str());
    CSSSFileStorage archive;
    ASSERT_TRUE(archive.OpenArchive(&disk, "long.sss"));
    std::vector<std::string> names;
    EXPECT_TRUE(archive.Find(".*\\.XML", &names));
    EXPECT_EQ(names, std::vector<std::string>{longName + ".xml"});
    EXPECT_EQ(OpenAndRead(archive, (longName + ".xml").c_str()), "long");
    EXPECT_EQ(OpenAndRead(archive, "short+light"), "s");
}

// ---------------------------------------------------------------------------
// Damaged and hostile archives

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

// An index with one entry "A"/"GO" at `offset`, its block of `size` claimed
// bytes and `data` actually present.
std::string OneEntry(uint64_t offset, uint32_t size, const std::string &data) {
    std::string index;
    CArchiveWriter::PutU16(index, 1);
    CArchiveWriter::PutText(index, "A");
    CArchiveWriter::PutText(index, "GO");
    CArchiveWriter::PutU64(index, offset);
    std::string archive;
    CArchiveWriter::PutU32(archive, uint32_t(index.size()));
    archive += index;
    CArchiveWriter::PutU32(archive, size);
    return archive + data;
}

const uint64_t kOneEntryOffset = 4 + 2 + 3 + 4 + 8;   // where OneEntry's block starts

struct DamagedCase {
    const char *what;
    std::string bytes;
};

void PrintTo(const DamagedCase &c, std::ostream *os) { *os << c.what; }

class DamagedArchive : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedArchive, FailsToOpenWithALogLine) {
    CCheckedStorage parent;
    parent.files["bad.sss"] = GetParam().bytes;
    size_t logBefore = GlobalLog.GetWrittenSize();
    CSSSFileStorage archive;
    EXPECT_FALSE(archive.OpenArchive(&parent, "bad.sss"));
    EXPECT_EQ(parent.violations, 0) << "read outside the archive file";
    EXPECT_TRUE(parent.open.empty()) << "the damaged archive must be closed again";
    EXPECT_TRUE(archive.GetIndex().empty());
    EXPECT_FALSE(archive.Find(".*", nullptr));
    EXPECT_EQ(OpenAndRead(archive, "A+object"), "<none>");
    EXPECT_NE(GlobalLog.GetTextSince(logBefore).find("Error: Damaged archive \"bad.sss\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedArchive, ::testing::Values(
    DamagedCase{"empty file", ""},
    DamagedCase{"three bytes", Bytes({2, 0, 0})},
    DamagedCase{"index size past the end", Bytes({10, 0, 0, 0, 0, 0})},
    DamagedCase{"index size 0xFFFFFFFF", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
    DamagedCase{"index too short for the count", Bytes({1, 0, 0, 0, 0})},
    DamagedCase{"no index at all", Bytes({0, 0, 0, 0})},
    DamagedCase{"count larger than the entries", Bytes({2, 0, 0, 0, 5, 0})},
    DamagedCase{"name length past the index", Bytes({4, 0, 0, 0, 1, 0, 0xFF, 0xFF, 'x', 'y'})},
    DamagedCase{"type length past the index", Bytes({7, 0, 0, 0, 1, 0, 1, 0, 'A', 9, 0, 'G', 0, 0})},
    DamagedCase{"offset cut short", Bytes({10, 0, 0, 0, 1, 0, 1, 0, 'A', 0, 0, 1, 2, 3, 0, 0})},
    DamagedCase{"offset past the end", OneEntry(1000, 1, "x")},
    DamagedCase{"offset above 2^32", OneEntry((1ull << 32) + kOneEntryOffset, 1, "x")},
    DamagedCase{"offset 2^64-1", OneEntry(~0ull, 1, "x")},
    DamagedCase{"size field cut short", OneEntry(kOneEntryOffset + 2, 0, "")},
    DamagedCase{"size past the end", OneEntry(kOneEntryOffset, 100, "only a few")},
    DamagedCase{"size 0xFFFFFFFF", OneEntry(kOneEntryOffset, 0xFFFFFFFFu, "x")},
    DamagedCase{"size one byte too large", OneEntry(kOneEntryOffset, 6, "12345")}));

TEST(DamagedArchive, BlockAtTheVeryEndOpens) {
    CCheckedStorage parent;
    parent.files["edge.sss"] = OneEntry(kOneEntryOffset, 5, "12345");
    CSSSFileStorage archive;
    ASSERT_TRUE(archive.OpenArchive(&parent, "edge.sss"));
    EXPECT_EQ(OpenAndRead(archive, "A+object"), "12345");
    EXPECT_EQ(parent.violations, 0);
}

TEST(DamagedArchive, EveryTruncationFailsCleanly) {
    std::string whole = CArchiveWriter().Add("Box", "GO", "box mesh").Add("Cam", "C", "cam").Build();
    for (size_t length = 0; length < whole.size(); ++length) {
        CCheckedStorage parent;
        parent.files["cut.sss"] = whole.substr(0, length);
        CSSSFileStorage archive;
        EXPECT_FALSE(archive.OpenArchive(&parent, "cut.sss")) << "length " << length;
        EXPECT_EQ(parent.violations, 0) << "length " << length;
        EXPECT_TRUE(parent.open.empty());
    }
}

TEST(DamagedArchive, RandomCorruptionNeverReadsOutside) {
    std::string whole = CArchiveWriter()
                            .Add("Box", "GO", "box mesh")
                            .Add("Cam", "C", "camera")
                            .Add("Sky", "Env", std::string(40, 's'))
                            .Build();
    std::mt19937 random(1216);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = whole;
        int flips = 1 + int(random() % 4);
        for (int i = 0; i < flips; ++i)
            bytes[random() % bytes.size()] = char(random());
        CCheckedStorage parent;
        parent.files["x.sss"] = bytes;
        CSSSFileStorage archive;
        if (archive.OpenArchive(&parent, "x.sss")) {
            for (const auto &entry : archive.GetIndex()) {
                IStorageFile *file = archive.Open(entry.first.c_str());
                ASSERT_NE(file, nullptr) << "an entry checked at opening must open";
                EXPECT_LE(file->GetSize(), int(bytes.size()));
                archive.Close(file);
            }
        }
        ASSERT_EQ(parent.violations, 0) << "round " << round;
    }
}

} // namespace
