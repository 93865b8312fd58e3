/*
 * Exercises the storage classes from single files up to the global main storage. The disk tests
 * write real files into a CTempFolder and point a CDiskStorage at it, the resource tests read
 * entries linked into this program, and the list tests use an in-memory storage whose open files
 * and closes can be inspected. Content is mainly checked through OpenAndRead, which opens, reads
 * and closes in one call; files opened directly are given back through Close or Unmount. Storages
 * are handed to a list by pointer, so each test keeps them as locals declared before the list.
 */
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Storage;

namespace {

// Sorts a copy, so the caller's vector keeps its order. Expected and actual lists both pass
// through it, which keeps a test independent of listing order; duplicates survive, so a name
// reported twice still fails the comparison.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A storage that serves fixed texts and counts what it opens and closes.
class CCountingStorage : public IStorage {
public:
    class CFile : public CMemoryFile {
    public:
        // The text is copied into the file before its address goes to SetBytes, so the bytes live
        // as long as the file itself and do not depend on the map entry they came from.
        explicit CFile(const std::string &text) : m_text(text) {
            SetBytes(reinterpret_cast<const unsigned char *>(m_text.data()), int(m_text.size()));
        }

    private:
        std::string m_text;
    };

    // Name to content. The map is sorted, so Find lists the names in a fixed order that tests may
    // compare directly.
    std::map<std::string, std::string> files;
    std::map<std::string, int64_t> times;
    // Files handed out and not yet closed. The storage owns them: Close deletes one, the
    // destructor deletes the rest.
    std::set<IStorageFile *> open;
    int closed = 0;
    // Counts closes of pointers this storage does not have open, which includes a second close of
    // the same file.
    int foreignCloses = 0;
    // What Find returns, whatever it listed, so that a test can make a storage report failure.
    bool findResult = true;

    // Makes a new file for each call, so opening one name twice gives two entries in `open` and
    // needs two closes.
    IStorageFile *Open(const char *name) override {
        auto it = files.find(name);
        if (it == files.end())
            return nullptr;
        IStorageFile *file = new CFile(it->second);
        open.insert(file);
        return file;
    }
    void Close(IStorageFile *file) override {
        // erase gives 0 for a pointer that is not in the set. Such a pointer is only counted,
        // never deleted, because it may belong to another storage or be deleted already.
        if (!open.erase(file)) {
            ++foreignCloses;
            return;
        }
        ++closed;
        delete file;
    }
    // Ignores the pattern and appends every name, so a list storage test sees exactly which
    // storages were asked.
    bool Find(const char *, std::vector<std::string> *names) override {
        if (names)
            for (const auto &f : files)
                names->push_back(f.first);
        return findResult;
    }
    int64_t GetModificationTime(const char *name) override {
        auto it = times.find(name);
        return it == times.end() ? 0 : it->second;
    }
    // Frees what a test left open.
    ~CCountingStorage() override {
        for (IStorageFile *f : open)
            delete f;
    }
};

// ---------------------------------------------------------------------------
// Disk storage

struct BasePathCase {
    const char *folder;
    const char *expected;
};

class DiskBasePath : public ::testing::TestWithParam<BasePathCase> {};

TEST_P(DiskBasePath, EndsInExactlyOneBackslash) {
    CDiskStorage disk;
    disk.SetBasePath(GetParam().folder);
    EXPECT_EQ(disk.GetBasePath(), GetParam().expected);
}

// A backslash is added unless the path already ends in one. A forward slash does not count as an
// ending: "C:/data/" becomes "C:/data/\", with both characters at the end.
INSTANTIATE_TEST_SUITE_P(Folders, DiskBasePath, ::testing::Values(
    BasePathCase{"C:\\data", "C:\\data\\"},
    BasePathCase{"C:\\data\\", "C:\\data\\"},
    BasePathCase{"Tangents", "Tangents\\"},
    BasePathCase{"", "\\"},
    BasePathCase{"C:/data/", "C:/data/\\"}));

TEST(DiskStorage, StartsWithEmptyBase) {
    CDiskStorage disk;
    EXPECT_EQ(disk.GetBasePath(), "");
}

class DiskStorageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(folder / "data.bin", "0123456789");
        MakeFolder(folder / "sub");
        WriteBytes(folder / "sub\\deep.txt", "deep");
        disk.SetBasePath(folder.Path().c_str());
    }
    // Declared before disk, so it is destroyed after it: the storage is gone by the time the
    // folder deletes its files.
    CTempFolder folder;
    CDiskStorage disk;
};

TEST_F(DiskStorageFiles, ReadsSeeksAndTells) {
    IStorageFile *file = disk.Open("data.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), 10);
    char buffer[4] = {};
    // Read answers 1 when the whole request was met, not the number of bytes: 3 bytes are asked
    // for and delivered, and the result is 1.
    EXPECT_EQ(file->Read(buffer, 3), 1);
    EXPECT_EQ(std::string(buffer, 3), "012");
    EXPECT_EQ(file->Tell(), 3);
    EXPECT_EQ(file->GetSize(), 10);
    EXPECT_EQ(file->Tell(), 3) << "GetSize must leave the position where it was";
    // Seek counts from the start of the file, not from position 3, so the bytes at 7, 8 and 9 are
    // left.
    file->Seek(7);
    EXPECT_EQ(ReadRest(*file), "789");
    disk.Close(file);
}

TEST_F(DiskStorageFiles, ShortReadReportsZeroAndKeepsTheRestOfTheBuffer) {
    IStorageFile *file = disk.Open("data.bin");
    ASSERT_NE(file, nullptr);
    file->Seek(8);
    char buffer[5] = {'a', 'b', 'c', 'd', 'e'};
    // Only 2 of the 10 bytes remain after position 8. Read stores those two, answers 0 because 5
    // were wanted, and leaves buffer[2] to buffer[4] alone.
    EXPECT_EQ(file->Read(buffer, 5), 0);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(std::string(buffer + 2, 3), "cde");
    disk.Close(file);
}

TEST_F(DiskStorageFiles, GetDataCopiesWithoutMoving) {
    IStorageFile *file = disk.Open("data.bin");
    ASSERT_NE(file, nullptr);
    file->Seek(2);
    const char *data = static_cast<const char *>(file->GetData(5));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 5), "23456");
    EXPECT_EQ(file->Tell(), 2);
    // From position 2 there are 8 bytes left, so a request for 12 gives "23456789" followed by 4
    // zero bytes. A resource file refuses such a request instead, see
    // FileReadsStayInsideTheResource.
    const char *tail = static_cast<const char *>(file->GetData(12));
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(std::string(tail, 12), std::string("23456789") + std::string(4, '\0'));
    EXPECT_EQ(file->Tell(), 2);
    file->ReleaseData();
    disk.Close(file);
}

TEST_F(DiskStorageFiles, OpensNamesInSubfoldersWithEitherSeparator) {
    EXPECT_EQ(OpenAndRead(disk, "sub\\deep.txt"), "deep");
    EXPECT_EQ(OpenAndRead(disk, "sub/deep.txt"), "deep");
    EXPECT_EQ(OpenAndRead(disk, "missing.txt"), "<none>");
}

TEST_F(DiskStorageFiles, ModificationTimeIsTheFileInTheFolder) {
    HANDLE h = CreateFileA((folder / "data.bin").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2001-09-09 01:46:40 UTC is 1,000,000,000 seconds after 1970.
    ULONGLONG ticks = (1000000000ULL + 11644473600ULL) * 10000000ULL;
    // FILETIME counts units of 100 nanoseconds from 1601, hence the 11,644,473,600 seconds added
    // to reach 1970 and the factor of ten million. The 64-bit count is then split into its low and
    // high halves.
    FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    EXPECT_EQ(disk.GetModificationTime("data.bin"), 1000000000);
    // 0 stands for "no such file", which is also what lets a list of storages go on to the next
    // one.
    EXPECT_EQ(disk.GetModificationTime("missing.bin"), 0);
}

// Names that would reach a file outside the folder; each must be refused even
// though the file it names exists.
class DiskConfinement : public ::testing::TestWithParam<std::string> {};

TEST_P(DiskConfinement, CannotReadOutsideTheFolder) {
    CTempFolder outer;
    // The file to protect lies beside the storage's folder, not in it. The sub folder exists so
    // that "sub\..\..\secret.txt" is a real route: down to sub, up to inner, up to outer.
    WriteBytes(outer / "secret.txt", "secret");
    MakeFolder(outer / "inner");
    MakeFolder(outer / "inner\\sub");
    CDiskStorage disk;
    disk.SetBasePath((outer / "inner").c_str());

    std::string name = GetParam();
    // The temporary path is known only at run time, while the parameters are fixed beforehand. The
    // 7 characters of the marker are therefore replaced here, which turns "<outer>\secret.txt"
    // into a full path to an existing file.
    size_t at = name.find("<outer>");
    if (at != std::string::npos)
        name.replace(at, 7, outer.Path());

    IStorageFile *file = disk.Open(name.c_str());
    EXPECT_EQ(file, nullptr) << name;
    // Reached even when the expectation above fails, so a file that did open is given back before
    // outer is deleted.
    disk.Close(file);
    EXPECT_EQ(disk.GetModificationTime(name.c_str()), 0) << name;
    // A file that is merely missing would also give null and 0, so the log is searched for the
    // refusal itself.
    EXPECT_NE(GlobalLog.GetText().find("Refused storage name"), std::string::npos);
}

// Besides plain steps upwards, these use path rules of Windows: trailing dots and spaces of a path
// component are dropped, "C:name" is relative to the current folder of that drive, device names
// such as CON or NUL keep their meaning with an extension, and a colon after a file name selects a
// stream.
INSTANTIATE_TEST_SUITE_P(Names, DiskConfinement, ::testing::Values(
    "..\\secret.txt", "../secret.txt", "sub\\..\\..\\secret.txt", "sub/../../secret.txt",
    ".. \\secret.txt", "...\\secret.txt", "<outer>\\secret.txt", "\\\\?\\<outer>\\secret.txt",
    "/<outer>/secret.txt", "C:secret.txt", "Z:..\\secret.txt", "CON", "nul.txt", "sub\\COM1.xml",
    "data.bin:stream"));

// The counterpart of the refusals: two dots matter only as a whole path component, a device name
// only as a whole base name, and ".\" stays in the folder.
TEST(DiskConfinement, AllowsNamesThatOnlyLookLikeSteps) {
    CTempFolder folder;
    WriteBytes(folder / "..data.txt", "two dots");
    WriteBytes(folder / "a..b.txt", "inner dots");
    WriteBytes(folder / "console.txt", "not a device");
    CDiskStorage disk;
    disk.SetBasePath(folder.Path().c_str());
    EXPECT_EQ(OpenAndRead(disk, "..data.txt"), "two dots");
    EXPECT_EQ(OpenAndRead(disk, "a..b.txt"), "inner dots");
    EXPECT_EQ(OpenAndRead(disk, ".\\console.txt"), "not a device");
}

TEST(DiskStorageFind, ListsMatchingEntriesOfTheFolderOnly) {
    CTempFolder folder;
    WriteBytes(folder / "a.xml", "");
    WriteBytes(folder / "B.XML", "");
    WriteBytes(folder / "c.txt", "");
    WriteBytes(folder / "d.xml.bak", "");
    MakeFolder(folder / "folder.xml");
    MakeFolder(folder / "sub");
    WriteBytes(folder / "sub\\deep.xml", "");
    CDiskStorage disk;
    disk.SetBasePath(folder.Path().c_str());

    // The entry already in the vector must survive, since Find appends to the list it is given.
    std::vector<std::string> names{"kept"};
    // The pattern is a regular expression that must cover the whole name, so "d.xml.bak" is left
    // out. Letter case is ignored, folders count as entries, and the search does not descend into
    // sub.
    EXPECT_TRUE(disk.Find(".*\\.xml", &names));
    EXPECT_EQ(Sorted(names), Sorted({"kept", "a.xml", "B.XML", "folder.xml"}));

    std::vector<std::string> all;
    EXPECT_TRUE(disk.Find(".*", &all));
    EXPECT_EQ(Sorted(all), Sorted({".", "..", "a.xml", "B.XML", "c.txt", "d.xml.bak", "folder.xml", "sub"}));
}

// A bounded search looks at no more names than its bound, matching or not,
// and says when it stopped before the folder's end; a list of storages gives
// each of them the bound.
TEST(DiskStorageFind, BoundedSearchStopsAfterItsNames) {
    CTempFolder folder;
    for (int i = 0; i < 10; ++i)
        WriteBytes(folder / ("other" + std::to_string(i) + ".txt"), "");
    CDiskStorage disk;
    disk.SetBasePath(folder.Path().c_str());
    const size_t entries = 12;  // with "." and ".."
    // Each row gives the pattern, the bound, the names expected and whether the search stops
    // early. With 12 entries a bound of 11 stops and a bound of 12 does not. The pattern for .xml
    // matches nothing here, yet a bound of 5 still stops it, because names looked at are counted
    // and not names found.
    const struct {
        const char *pattern;
        size_t largest;
        size_t found;
        bool stopped;
    } cases[] = {
        {".*", 0, 0, true},
        {".*", 3, 3, true},
        {".*", entries - 1, entries - 1, true},
        {".*", entries, entries, false},
        {".*", 1000, entries, false},
        {".*\\.xml", 5, 0, true},
        {".*\\.xml", 1000, 0, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> names;
        // Starts as the opposite of the expected value, so a row passes only if FindAtMost really
        // writes the flag.
        bool stopped = !c.stopped;
        EXPECT_TRUE(disk.FindAtMost(c.pattern, &names, c.largest, stopped)) << c.pattern << " " << c.largest;
        EXPECT_EQ(c.found, names.size()) << c.pattern << " " << c.largest;
        EXPECT_EQ(c.stopped, stopped) << c.pattern << " " << c.largest;
    }

    CTempFolder second;
    for (int i = 0; i < 3; ++i)
        WriteBytes(second / ("more" + std::to_string(i) + ".xml"), "");
    CDiskStorage other;
    other.SetBasePath(second.Path().c_str());
    CMetaStorage meta;
    meta.Mount(&disk, false);
    meta.Mount(&other, false);
    std::vector<std::string> names;
    bool stopped = false;
    // The first folder has 12 entries and stops at 5. The second has 3 files plus "." and "..",
    // exactly 5, so it is searched to its end and gives all 3 names. One storage that stopped is
    // enough to set the flag for the whole list.
    EXPECT_TRUE(meta.FindAtMost(".*\\.xml", &names, 5, stopped));
    EXPECT_EQ(3u, names.size());
    EXPECT_TRUE(stopped);
    // Needed because results are appended. The flag is still true from the search before, so the
    // next call has to clear it.
    names.clear();
    EXPECT_TRUE(meta.FindAtMost(".*\\.xml", &names, entries, stopped));
    EXPECT_EQ(3u, names.size());
    EXPECT_FALSE(stopped);
}

class DiskStorageFindOneFile : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(folder / "c.txt", "");
        disk.SetBasePath(folder.Path().c_str());
    }
    CTempFolder folder;
    CDiskStorage disk;
    std::vector<std::string> names;
};

TEST_F(DiskStorageFindOneFile, ResultSaysTheFolderCouldBeListed) {
    // For a disk folder a search without matches is still a success, with or without a vector to
    // fill. CResourceStorage answers false in that case.
    EXPECT_TRUE(disk.Find(".*\\.png", &names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(disk.Find(".*\\.png", nullptr));

    CDiskStorage missing;
    // This folder was never created, so there is nothing to list and the search fails without
    // touching names.
    missing.SetBasePath((folder / "no such folder").c_str());
    EXPECT_FALSE(missing.Find(".*", &names));
    EXPECT_TRUE(names.empty());
}

TEST_F(DiskStorageFindOneFile, InvalidPatternFindsNothingAndIsLogged) {
    // The unclosed parenthesis makes this an invalid regular expression. The caller gets false and
    // an unchanged vector, and the log names the pattern.
    EXPECT_FALSE(disk.Find("(c.txt", &names));
    EXPECT_TRUE(names.empty());
    EXPECT_NE(GlobalLog.GetText().find("Invalid storage search pattern \"(c.txt\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// Resource storage (the resources of this test program)

TEST(ResourceStorage, OpensRcdataByName) {
    CResourceStorage resources;
    EXPECT_EQ(OpenAndRead(resources, "Shared.txt"), "resource copy");
    EXPECT_EQ(OpenAndRead(resources, "SETTINGS.XML"), "<settings/>");
    // Win32 writes an integer resource identifier as "#" and its number. Find lists the same
    // resource as plain "11", a form that Open does not accept.
    EXPECT_EQ(OpenAndRead(resources, "#11"), "eleven");
    EXPECT_EQ(OpenAndRead(resources, "11"), "<none>") << "integer identifiers open in their # form";
    // This resource exists under another type: Find lists it, see FindListsNamesOfEveryTypeOnce,
    // although it cannot be opened.
    EXPECT_EQ(OpenAndRead(resources, "NOTES.XML"), "<none>") << "only RCDATA opens";
    EXPECT_EQ(OpenAndRead(resources, "missing"), "<none>");
}

TEST(ResourceStorage, FileReadsStayInsideTheResource) {
    CResourceStorage resources;
    IStorageFile *file = resources.Open("Shared.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetSize(), 13);
    // "resource copy" has 13 bytes, so 4 remain from position 9. GetData(4) fits exactly and
    // GetData(5) is refused, not padded with zeros as a disk file does it.
    file->Seek(9);
    const char *data = static_cast<const char *>(file->GetData(4));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 4), "copy");
    EXPECT_EQ(file->GetData(5), nullptr) << "only 4 bytes remain";
    char buffer[8] = "xxxxxxx";
    // 8 bytes are wanted and 4 remain: they are copied, the result is 0, the other characters
    // stay, and the position moves to the end.
    EXPECT_EQ(file->Read(buffer, 8), 0);
    EXPECT_EQ(std::string(buffer, 7), "copyxxx");
    EXPECT_EQ(file->Tell(), 13);
    // Positions are limited to the range from 0 to the size: 1000 becomes 13 and -5 becomes 0.
    file->Seek(1000);
    EXPECT_EQ(file->Tell(), 13);
    file->Seek(-5);
    EXPECT_EQ(file->Tell(), 0);
    resources.Close(file);
}

TEST(ResourceStorage, FindListsNamesOfEveryTypeOnce) {
    CResourceStorage resources;
    // The list of names is built by the first Find, not by the constructor.
    EXPECT_TRUE(resources.GetCachedNames().empty());
    std::vector<std::string> names;
    EXPECT_TRUE(resources.Find(".*\\.xml", &names));
    EXPECT_EQ(Sorted(names), Sorted({"NOTES.XML", "SETTINGS.XML"}));
    std::vector<std::string> cached = resources.GetCachedNames();
    // "11" does not match the pattern just searched for, so its presence shows that the cache
    // holds all names and not only the matches.
    EXPECT_NE(std::find(cached.begin(), cached.end(), "11"), cached.end());

    std::vector<std::string> eleven;
    EXPECT_TRUE(resources.Find("11", &eleven));
    EXPECT_EQ(eleven, std::vector<std::string>{"11"});
    // Matches "Shared.txt" because letter case is ignored. With a null vector the result alone
    // tells whether a match exists.
    EXPECT_TRUE(resources.Find("shared\\.TXT", nullptr));
    EXPECT_FALSE(resources.Find("nothing.*here", &eleven));
    EXPECT_EQ(resources.GetCachedNames(), cached) << "the list is built once";
}

TEST(ResourceStorage, BoundedSearchStopsAfterItsNames) {
    CResourceStorage resources;
    std::vector<std::string> all;
    ASSERT_TRUE(resources.Find(".*", &all));
    // Keeps the bound of 2 below the number of names, so that it is a case of stopping early.
    ASSERT_GT(all.size(), 2u);
    for (const size_t largest : {size_t(0), size_t(2), all.size() - 1, all.size()}) {
        std::vector<std::string> names;
        bool stopped = false;
        // ".*" matches every name, so the number found equals the bound. The flag is true exactly
        // when the bound is below the total; with a bound equal to the total the list has been
        // seen to its end.
        resources.FindAtMost(".*", &names, largest, stopped);
        EXPECT_EQ(largest, names.size()) << largest;
        EXPECT_EQ(largest < all.size(), stopped) << largest;
    }
}

// ---------------------------------------------------------------------------
// Meta and main storage

TEST(MetaStorage, FirstStorageInListOrderWins) {
    CCountingStorage first, second;
    first.files["a"] = "first a";
    second.files["a"] = "second a";
    second.files["b"] = "second b";
    CMetaStorage meta;
    meta.Mount(&first, false);
    meta.Mount(&second, false);
    EXPECT_EQ(OpenAndRead(meta, "a"), "first a");
    EXPECT_EQ(OpenAndRead(meta, "b"), "second b");
    EXPECT_EQ(OpenAndRead(meta, "c"), "<none>");
    // Mounting a storage that is already in the list, now with true, puts it at the front, so its
    // "a" hides the one in first.
    meta.Mount(&second, true);
    EXPECT_EQ(meta.GetStorages().front(), &second);
    EXPECT_EQ(OpenAndRead(meta, "a"), "second a");
    // Three reads found a file: "a" from first, then "b" and "a" from second. The failed open of
    // "c" adds nothing.
    EXPECT_EQ(first.closed + second.closed, 3) << "every file read was closed";
    EXPECT_EQ(meta.GetOpenFileCount(), 0u);
}

TEST(MetaStorage, CloseReturnsTheFileToItsStorageAndIgnoresOthers) {
    CCountingStorage first, second;
    first.files["a"] = "a";
    second.files["b"] = "b";
    CMetaStorage meta;
    meta.Mount(&first, false);
    meta.Mount(&second, false);
    IStorageFile *b = meta.Open("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(meta.GetOpenFileCount(), 1u);

    IStorageFile *foreign = first.Open("a");      // not handed out by the list
    // The list passes on only files it handed out itself. Had it forwarded this one, first would
    // have accepted it and closed would be 1.
    meta.Close(foreign);
    meta.Close(nullptr);
    EXPECT_EQ(first.closed, 0);
    EXPECT_EQ(first.foreignCloses, 0);
    EXPECT_EQ(meta.GetOpenFileCount(), 1u);
    EXPECT_EQ(ReadRest(*foreign), "a") << "the foreign file is still usable";
    first.Close(foreign);

    meta.Close(b);
    EXPECT_EQ(second.closed, 1);
    EXPECT_EQ(meta.GetOpenFileCount(), 0u);
    // The file was deleted by the first close, so the list may compare the pointer but not follow
    // it. The zero in foreignCloses shows that second was not asked again.
    meta.Close(b);      // a second close of the same pointer finds no entry
    EXPECT_EQ(second.closed, 1);
    EXPECT_EQ(second.foreignCloses, 0);
}

TEST(MetaStorage, UnmountClosesOnlyThatStoragesFiles) {
    CCountingStorage first, second;
    first.files["a"] = "a";
    second.files["b"] = "b";
    CMetaStorage meta;
    meta.Mount(&first, false);
    meta.Mount(&second, false);
    // The same name twice gives two separate files, and Unmount has to close both although the
    // test keeps no pointer to them.
    meta.Open("a");
    meta.Open("a");
    IStorageFile *b = meta.Open("b");
    meta.Unmount(&first);
    EXPECT_EQ(first.closed, 2);
    EXPECT_TRUE(first.open.empty());
    EXPECT_EQ(meta.GetStorages(), std::vector<IStorage *>{&second});
    EXPECT_EQ(meta.GetOpenFileCount(), 1u);
    EXPECT_EQ(OpenAndRead(meta, "a"), "<none>");
    meta.Close(b);
    EXPECT_EQ(second.closed, 1);
    meta.Unmount(&first);       // not mounted any more: nothing happens
    EXPECT_EQ(meta.GetStorages().size(), 1u);
}

TEST(MetaStorage, FindAsksEveryStorage) {
    CCountingStorage first, second;
    first.files["x.xml"] = "";
    second.files["x.xml"] = "";
    second.files["y.xml"] = "";
    // The names of a storage that reports failure are still kept. The combined result is true as
    // long as one storage answers true, and false only when both fail.
    first.findResult = false;
    CMetaStorage meta;
    meta.Mount(&first, false);
    meta.Mount(&second, false);
    std::vector<std::string> names;
    EXPECT_TRUE(meta.Find(".*\\.xml", &names));
    // Names are appended in mount order and duplicates are not removed, so "x.xml" appears once
    // for each storage that has it.
    EXPECT_EQ(names, (std::vector<std::string>{"x.xml", "x.xml", "y.xml"}));
    second.findResult = false;
    EXPECT_FALSE(meta.Find(".*\\.xml", nullptr));
}

TEST(MetaStorage, ModificationTimeIsTheFirstNonZeroAnswer) {
    CCountingStorage first, second, third;
    second.times["a"] = 42;
    third.times["a"] = 7;
    // Only 0 means "not known here", so a negative time, before 1970, counts as an answer. For "a"
    // first gives 0 and second gives 42, which hides the 7 in third.
    third.times["b"] = -5;
    CMetaStorage meta;
    for (IStorage *s : std::vector<IStorage *>{&first, &second, &third})
        meta.Mount(s, false);
    EXPECT_EQ(meta.GetModificationTime("a"), 42);
    EXPECT_EQ(meta.GetModificationTime("b"), -5);
    EXPECT_EQ(meta.GetModificationTime("c"), 0);
}

TEST(MainStorage, ResourcesComeFirstUntilAFolderIsMountedAtTheFront) {
    CTempFolder folder;
    WriteBytes(folder / "Shared.txt", "folder copy");
    WriteBytes(folder / "only.xml", "only in the folder");
    CDiskStorage disk;
    disk.SetBasePath(folder.Path().c_str());

    CMainStorage main;
    // A new main storage already holds its own resource storage, which is why a folder mounted at
    // the back cannot replace a resource of the same name.
    ASSERT_EQ(main.GetStorages().size(), 1u);
    EXPECT_EQ(main.GetStorages()[0], &main.GetResourceStorage());
    main.Mount(&disk, false);
    EXPECT_EQ(OpenAndRead(main, "Shared.txt"), "resource copy");
    EXPECT_EQ(OpenAndRead(main, "only.xml"), "only in the folder");

    std::vector<std::string> names;
    EXPECT_TRUE(main.Find(".*\\.xml", &names));
    EXPECT_EQ(Sorted(names), Sorted({"NOTES.XML", "SETTINGS.XML", "only.xml"}));

    main.Unmount(&disk);
    main.Mount(&disk, true);
    EXPECT_EQ(OpenAndRead(main, "Shared.txt"), "folder copy");
    main.Unmount(&disk);
}

// Reports its own deletion. The flag is written in the destructor, so the bool must outlive the
// object.
class CTrackedMainStorage : public CMainStorage {
public:
    explicit CTrackedMainStorage(bool *deleted) : m_deleted(deleted) {}
    ~CTrackedMainStorage() override { *m_deleted = true; }

private:
    bool *m_deleted;
};

TEST(MainStorage, GlobalIsMadeOnceAndReplacedBySet) {
    CMainStorage *main = GetMainStorage();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(GetMainStorage(), main);
    EXPECT_EQ(PeekMainStorage(), main);
    EXPECT_EQ(OpenAndRead(*main, "Shared.txt"), "resource copy");

    bool firstDeleted = false, secondDeleted = false;
    CTrackedMainStorage *first = new CTrackedMainStorage(&firstDeleted);
    // The global takes ownership and deletes the storage it held, so the pointer in main must not
    // be used from here on.
    SetMainStorage(first);
    EXPECT_EQ(GetMainStorage(), first);
    SetMainStorage(first);      // the same object again must not delete it
    EXPECT_FALSE(firstDeleted);
    SetMainStorage(new CTrackedMainStorage(&secondDeleted));
    EXPECT_TRUE(firstDeleted);
    EXPECT_FALSE(secondDeleted);
    // Null deletes the current storage and leaves none in place.
    SetMainStorage(nullptr);
    EXPECT_TRUE(secondDeleted);
    // Must come before the next GetMainStorage: Peek only looks, while Get makes a new storage
    // when there is none.
    EXPECT_EQ(PeekMainStorage(), nullptr);
    EXPECT_NE(GetMainStorage(), nullptr);
}

} // namespace
