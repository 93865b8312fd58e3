/*
 * Exercises the registry helpers against the real Windows registry, using scratch keys as the
 * place to read and write. Most tests set up data through one route and check it through another:
 * the scratch key plants raw values for the read functions, and inspects what the write and delete
 * functions left behind. Out values start from a sentinel, so a result that was never written can
 * be told from an empty or zero one. The forced WOW64 answer is state that outlasts a single call,
 * so tests that change it put it back to -1 when they finish.
 */
#include <gtest/gtest.h>

#include "foundation/Registry.h"
#include "ScratchRegistryKey.h"

#include <windows.h>

#include <string>

namespace {

// Start value for text reads. Finding it afterwards proves that the read did not assign anything,
// which an empty start value could not show, because the OnlyTerminator case really does read as
// empty.
const char kUntouched[] = "untouched";
// Start value for number reads. Zero would not do, since the Zero case successfully reads 0; no
// case stores this number and expects it back.
const DWORD kUntouchedDword = 0xDEADBEEF;

// The explicit size keeps zero bytes that construction from a plain pointer would stop at:
// Bytes("ab\0cd", 5) holds five bytes, not two. The size must not exceed the literal's own array.
std::string Bytes(const char *data, size_t size) { return std::string(data, size); }

// Copies the number in memory order, as REG_DWORD data is stored: 0x12345678 becomes the bytes 78
// 56 34 12.
std::string DwordBytes(DWORD value) { return std::string(reinterpret_cast<const char *>(&value), sizeof(value)); }

// Every test leaves the answer of IsWow64 to the system again.
class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override { SetWow64Override(-1); }
    ScratchRegistryKey m_scratch;
};

// --- IsWow64 and the view rule -----------------------------------------------

TEST(IsWow64, AnswersForTheRunningProcess) {
    SetWow64Override(-1);
#ifdef _WIN64
    // A 64-bit process is never under WOW64.
    EXPECT_FALSE(IsWow64());
#else
    // BOOL is an integer type, so the system's answer is compared with FALSE to get a bool before
    // the two are matched.
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(IsWow64(), wow64 != FALSE);
#endif
}

TEST(IsWow64, OverrideForcesTheAnswerUntilCleared) {
    // The comma operator clears the override first and only then asks, so this holds the system's
    // own answer and not one forced earlier.
    bool system = (SetWow64Override(-1), IsWow64());
    SetWow64Override(1);
    EXPECT_TRUE(IsWow64());
    SetWow64Override(0);
    EXPECT_FALSE(IsWow64());
    SetWow64Override(-1);
    EXPECT_EQ(IsWow64(), system);
}

struct AccessCase {
    // Passed to SetWow64Override: 1 forces true, 0 forces false.
    int wow64;
    REGSAM access;
    bool use64;
    REGSAM expected;
};

class RegistryAccessRule : public ::testing::TestWithParam<AccessCase> {
protected:
    // A forced answer would otherwise stay in effect for later tests in the same process.
    void TearDown() override { SetWow64Override(-1); }
};

TEST_P(RegistryAccessRule, AddsThe64BitViewOnlyUnderWow64OnRequest) {
    const AccessCase &c = GetParam();
    SetWow64Override(c.wow64);
    EXPECT_EQ(RegistryAccess(c.access, c.use64), c.expected);
}

// Only a forced 1 together with a request for the 64-bit view adds the flag: KEY_READ, 0x20019,
// becomes 0x20119. When either condition is absent, the access mask must come back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryAccessRule, ::testing::Values(
    AccessCase{1, KEY_READ, true, KEY_READ | KEY_WOW64_64KEY},
    AccessCase{1, KEY_SET_VALUE, true, KEY_SET_VALUE | KEY_WOW64_64KEY},
    AccessCase{1, KEY_READ, false, KEY_READ},
    AccessCase{0, KEY_READ, true, KEY_READ},
    AccessCase{0, KEY_SET_VALUE, false, KEY_SET_VALUE}));

// --- WriteRegistryString and ReadRegistryString ------------------------------

struct RoundTripCase {
    const char *name;
    std::string text;
    std::string expected;   // what a read gives into a text holding kUntouched
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class StringRoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    ScratchRegistryKey m_scratch;
};

TEST_P(StringRoundTrip, StoresWithoutTerminatorAndReadsBackWhole) {
    const RoundTripCase &c = GetParam();
    ASSERT_EQ(WriteRegistryString(m_scratch.Root(), m_scratch.Path(), "Value", c.text, true), S_OK);

    // Looks at the stored value without ReadRegistryString, so that an error shared by the write
    // and the read cannot cancel itself out.
    std::string stored;
    ASSERT_TRUE(m_scratch.QueryText("", "Value", stored));
    EXPECT_TRUE(SameText(stored, c.text));

    std::string read = kUntouched;
    EXPECT_EQ(ReadRegistryString(m_scratch.Root(), m_scratch.Path(), "Value", read, true), S_OK);
    EXPECT_TRUE(SameText(read, c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, StringRoundTrip, ::testing::Values(
    RoundTripCase{"Path", "C:\\Program Files\\Veloran Screensaver", "C:\\Program Files\\Veloran Screensaver"},
    RoundTripCase{"PlayList", "a.ogg\nb.mp3\n", "a.ogg\nb.mp3\n"},
    RoundTripCase{"Tab", "one\ttwo", "one\ttwo"},
    RoundTripCase{"Long", std::string(100000, 'x'), std::string(100000, 'x')},
    // An empty text is stored as zero bytes, which a read leaves alone.
    RoundTripCase{"Empty", "", kUntouched}));

struct StringReadCase {
    const char *name;
    DWORD type;
    // Data exactly as planted, including whichever zero bytes the case wants or leaves out.
    std::string bytes;
    HRESULT result;
    std::string expected;
};

void PrintTo(const StringReadCase &c, std::ostream *os) { *os << c.name; }

class StringRead : public ::testing::TestWithParam<StringReadCase> {
protected:
    ScratchRegistryKey m_scratch;
};

TEST_P(StringRead, TakesRegSzUpToItsFirstZero) {
    const StringReadCase &c = GetParam();
    // Planting the value directly allows types and terminators that a write of ordinary text would
    // not give.
    m_scratch.SetRaw("", "Value", c.type, c.bytes);
    std::string read = kUntouched;
    EXPECT_EQ(ReadRegistryString(m_scratch.Root(), m_scratch.Path(), "Value", read, false), c.result);
    EXPECT_EQ(read, c.expected);
}

// Success with no data differs from success with empty text: ZeroBytes leaves the sentinel in
// place, while OnlyTerminator replaces it with "". InnerZero stores five bytes but reads as "ab".
// Types other than REG_SZ fail even when their bytes are readable text, and REG_EXPAND_SZ is no
// exception.
INSTANTIATE_TEST_SUITE_P(Cases, StringRead, ::testing::Values(
    StringReadCase{"Plain", REG_SZ, "abc", S_OK, "abc"},
    StringReadCase{"Terminated", REG_SZ, Bytes("abc\0", 4), S_OK, "abc"},
    StringReadCase{"InnerZero", REG_SZ, Bytes("ab\0cd", 5), S_OK, "ab"},
    StringReadCase{"ZeroBytes", REG_SZ, "", S_OK, kUntouched},
    StringReadCase{"OnlyTerminator", REG_SZ, Bytes("\0", 1), S_OK, ""},
    StringReadCase{"ExpandSz", REG_EXPAND_SZ, Bytes("abc\0", 4), E_FAIL, kUntouched},
    StringReadCase{"MultiSz", REG_MULTI_SZ, Bytes("abc\0\0", 5), E_FAIL, kUntouched},
    StringReadCase{"Dword", REG_DWORD, DwordBytes(5), E_FAIL, kUntouched},
    StringReadCase{"Binary", REG_BINARY, "abc", E_FAIL, kUntouched}));

TEST_F(RegistryTest, ReadStringOfMissingValueOrKeyFails) {
    // With this value in place, the first read fails for the value name alone, and the second asks
    // for a name that exists only one level up.
    m_scratch.SetRaw("", "Other", REG_SZ, "x");
    std::string read = kUntouched;
    EXPECT_EQ(ReadRegistryString(m_scratch.Root(), m_scratch.Path(), "Missing", read, false), E_FAIL);
    EXPECT_EQ(ReadRegistryString(m_scratch.Root(), m_scratch.Below("NoKey"), "Other", read, false), E_FAIL);
    EXPECT_EQ(read, kUntouched);
}

TEST_F(RegistryTest, WriteCreatesNestedKeysAndReplacesOtherTypes) {
    // None of the three levels exists yet, so a single write has to create the whole chain.
    std::string nested = m_scratch.Below("A\\B\\C");
    ASSERT_EQ(WriteRegistryString(m_scratch.Root(), nested, "Value", "deep", false), S_OK);
    EXPECT_TRUE(m_scratch.HasKey("A\\B\\C"));

    // The write must replace the type along with the data; a value left as REG_DWORD would no
    // longer match its text.
    m_scratch.SetRaw("", "Number", REG_DWORD, DwordBytes(7));
    ASSERT_EQ(WriteRegistryString(m_scratch.Root(), m_scratch.Path(), "Number", "seven", false), S_OK);
    std::string stored;
    ASSERT_TRUE(m_scratch.QueryText("", "Number", stored));
    EXPECT_EQ(stored, "seven");
}

TEST_F(RegistryTest, WriteFailsWhenTheKeyCannotBeCreated) {
    // Registry key names are limited to 255 characters.
    std::string tooLong = m_scratch.Below(std::string(300, 'k'));
    EXPECT_EQ(WriteRegistryString(m_scratch.Root(), tooLong, "Value", "x", false), E_FAIL);
    EXPECT_FALSE(m_scratch.HasKey(std::string(300, 'k')));
}

// --- ReadRegistryDword -------------------------------------------------------

struct DwordReadCase {
    const char *name;
    DWORD type;
    std::string bytes;
    HRESULT result;
    DWORD expected;
};

void PrintTo(const DwordReadCase &c, std::ostream *os) { *os << c.name; }

class DwordRead : public ::testing::TestWithParam<DwordReadCase> {
protected:
    ScratchRegistryKey m_scratch;
};

TEST_P(DwordRead, TakesOnlyFourByteRegDword) {
    const DwordReadCase &c = GetParam();
    m_scratch.SetRaw("", "Value", c.type, c.bytes);
    DWORD read = kUntouchedDword;
    EXPECT_EQ(ReadRegistryDword(m_scratch.Root(), m_scratch.Path(), "Value", read, false), c.result);
    EXPECT_EQ(read, c.expected);
}

// Type and length must both fit. Copying ShortDword's two bytes over the sentinel would give
// 0xDEAD0201, and LongDword cut to four bytes would pass as 1. Unlike an empty REG_SZ, an empty
// REG_DWORD is a failure.
INSTANTIATE_TEST_SUITE_P(Cases, DwordRead, ::testing::Values(
    DwordReadCase{"Dword", REG_DWORD, DwordBytes(0x12345678), S_OK, 0x12345678},
    DwordReadCase{"Zero", REG_DWORD, DwordBytes(0), S_OK, 0},
    DwordReadCase{"Text", REG_SZ, "5", E_FAIL, kUntouchedDword},
    DwordReadCase{"Binary", REG_BINARY, DwordBytes(5), E_FAIL, kUntouchedDword},
    DwordReadCase{"Qword", REG_QWORD, DwordBytes(5) + DwordBytes(0), E_FAIL, kUntouchedDword},
    // A REG_DWORD of another length would overrun or half-fill the out value.
    DwordReadCase{"ShortDword", REG_DWORD, Bytes("\x01\x02", 2), E_FAIL, kUntouchedDword},
    DwordReadCase{"LongDword", REG_DWORD, DwordBytes(1) + DwordBytes(2), E_FAIL, kUntouchedDword},
    DwordReadCase{"EmptyDword", REG_DWORD, "", E_FAIL, kUntouchedDword}));

TEST_F(RegistryTest, ReadDwordOfMissingValueOrKeyFails) {
    m_scratch.SetRaw("", "Other", REG_DWORD, DwordBytes(1));
    DWORD read = kUntouchedDword;
    EXPECT_EQ(ReadRegistryDword(m_scratch.Root(), m_scratch.Path(), "Missing", read, false), E_FAIL);
    EXPECT_EQ(ReadRegistryDword(m_scratch.Root(), m_scratch.Below("NoKey"), "Other", read, false), E_FAIL);
    EXPECT_EQ(read, kUntouchedDword);
}

// --- DeleteRegistryValue -----------------------------------------------------

TEST_F(RegistryTest, DeleteRemovesOnlyTheNamedValue) {
    m_scratch.SetRaw("", "Gone", REG_SZ, "x");
    // A second value shows that the delete does not take the whole key with it.
    m_scratch.SetRaw("", "Kept", REG_SZ, "y");
    EXPECT_EQ(DeleteRegistryValue(m_scratch.Root(), m_scratch.Path(), "Gone", false), S_OK);
    EXPECT_FALSE(m_scratch.HasValue("", "Gone"));
    EXPECT_TRUE(m_scratch.HasValue("", "Kept"));
}

TEST_F(RegistryTest, DeleteOfMissingValueOrKeyFails) {
    m_scratch.SetRaw("", "Kept", REG_SZ, "y");
    EXPECT_EQ(DeleteRegistryValue(m_scratch.Root(), m_scratch.Path(), "Missing", false), E_FAIL);
    EXPECT_EQ(DeleteRegistryValue(m_scratch.Root(), m_scratch.Below("NoKey"), "Kept", false), E_FAIL);
    // A failed delete must not create the key it was looking for.
    EXPECT_FALSE(m_scratch.HasKey("NoKey"));
    EXPECT_TRUE(m_scratch.HasValue("", "Kept"));
}

// --- The 64-bit view request -------------------------------------------------

struct ViewCase {
    int wow64;
    bool use64;
};

// Has no scratch member because the key depends on the root, which changes inside the test.
class RegistryView : public ::testing::TestWithParam<ViewCase> {
protected:
    void TearDown() override { SetWow64Override(-1); }
};

// A 64-bit process has only the 64-bit view, so with or without KEY_WOW64_64KEY
// every function must reach the same key that a plain open finds.
TEST_P(RegistryView, EveryFunctionReachesTheProcessView) {
    const ViewCase &c = GetParam();
    SetWow64Override(c.wow64);
    // Parts of HKEY_LOCAL_MACHINE, such as its Software key, differ between the 32-bit and 64-bit
    // views, so both roots are tried. Creating keys there normally takes administrator rights.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        ScratchRegistryKey scratch(root);
        // A failed ASSERT leaves the whole test, so a failure under the first root also skips the
        // second.
        ASSERT_EQ(WriteRegistryString(root, scratch.Path(), "Text", "viewed", c.use64), S_OK);
        std::string stored;
        ASSERT_TRUE(scratch.QueryText("", "Text", stored));
        EXPECT_EQ(stored, "viewed");

        std::string read;
        EXPECT_EQ(ReadRegistryString(root, scratch.Path(), "Text", read, c.use64), S_OK);
        EXPECT_EQ(read, "viewed");

        // Text was written by the function and checked through the scratch key; the number goes
        // the other way, so both directions must meet in the same key.
        scratch.SetRaw("", "Number", REG_DWORD, DwordBytes(42));
        DWORD number = 0;
        EXPECT_EQ(ReadRegistryDword(root, scratch.Path(), "Number", number, c.use64), S_OK);
        EXPECT_EQ(number, 42u);

        EXPECT_EQ(DeleteRegistryValue(root, scratch.Path(), "Text", c.use64), S_OK);
        EXPECT_FALSE(scratch.HasValue("", "Text"));
    }
}

// By the access rule above, only the first case adds the flag; the last uses the system's own
// answer.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryView, ::testing::Values(
    ViewCase{1, true}, ViewCase{1, false}, ViewCase{0, true}, ViewCase{-1, true}));

} // namespace
