// The pure rules of the sound subsystem: volume conversions, the start-up fade,
// playlist entry kinds, speaker texts and the ring arithmetic of a stream.

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

#include "audio/DirectSoundDevice.h"
#include "audio/DirectSoundStream.h"
#include "audio/MusicControl.h"
#include "audio/SoundVolume.h"

namespace {

// Checks functions of the sound subsystem that work on plain values and need no sound device.
// Tables pair inputs with expected results, and loops cover whole ranges where neighbouring values
// must relate to each other. The volume conversions are tested in each direction and then back to
// back. The PrintTo functions have to stay in the namespace of their types, where GoogleTest finds
// them by argument-dependent lookup to name a failing case.
struct VolumeCase {
    int percent;
    int hundredthsOfDecibel;
};

void PrintTo(const VolumeCase &c, std::ostream *os) { *os << c.percent << "% " << c.hundredthsOfDecibel; }

class PercentToDirectSound : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(PercentToDirectSound, GivesTheAttenuation) {
    EXPECT_EQ(GetParam().hundredthsOfDecibel, PercentToDirectSoundVolume(GetParam().percent));
}

// The values follow 5000 * log10(percent / 100) in hundredths of a decibel: 50 % gives 5000 *
// -0.30103 = -1505. At 0 and below, where the logarithm has no value, the result is -10000,
// DirectSound's silence. Above 100 the curve goes on, so 200 % gives +1505.
INSTANTIATE_TEST_SUITE_P(Table, PercentToDirectSound,
                         ::testing::Values(VolumeCase{ 0, -10000 }, VolumeCase{ 100, 0 },
                                           VolumeCase{ 50, -1505 }, VolumeCase{ 10, -5000 },
                                           VolumeCase{ 1, -10000 }, VolumeCase{ 25, -3010 },
                                           VolumeCase{ 200, 1505 }, VolumeCase{ -5, -10000 }));

class DirectSoundToPercent : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(DirectSoundToPercent, GivesThePercentage) {
    EXPECT_EQ(GetParam().percent, DirectSoundVolumeToPercent(GetParam().hundredthsOfDecibel));
}

// The reverse is 100 * 10^(value / 5000), so -1505 gives 50. The lowest value is a case of its
// own: -10000 is read as 0, while -9999 still gives 1.
INSTANTIATE_TEST_SUITE_P(Table, DirectSoundToPercent,
                         ::testing::Values(VolumeCase{ 0, -10000 }, VolumeCase{ 100, 0 },
                                           VolumeCase{ 50, -1505 }, VolumeCase{ 10, -5000 },
                                           VolumeCase{ 25, -3010 }, VolumeCase{ 1, -9999 }));

TEST(VolumeConversion, EveryAudiblePercentageSurvivesTheRoundTrip) {
    // 1 % is -10000, which is read back as silence; every other level comes back.
    for (int percent = 2; percent <= 100; ++percent)
        EXPECT_EQ(percent, DirectSoundVolumeToPercent(PercentToDirectSoundVolume(percent)))
            << percent;
}

TEST(VolumeConversion, AttenuationGrowsAsThePercentageFalls) {
    // The first comparison is 2 with 1. One step lower the strict check could not hold, as 0 and 1
    // both give -10000.
    for (int percent = 2; percent <= 100; ++percent)
        EXPECT_GT(PercentToDirectSoundVolume(percent), PercentToDirectSoundVolume(percent - 1))
            << percent;
}

struct FadeCase {
    float seconds;
    unsigned percent;
    int volume;
};

void PrintTo(const FadeCase &c, std::ostream *os) { *os << c.seconds << "s " << c.percent << "%"; }

class MusicFade : public ::testing::TestWithParam<FadeCase> {};

TEST_P(MusicFade, FollowsTheQuarterCosine) {
    EXPECT_EQ(GetParam().volume, GetMusicFadeVolume(GetParam().seconds, GetParam().percent));
}

// The values are percent * (1 - cos(x)), with x rising to a quarter turn over three seconds, cut
// to a whole number. At 1.5 s, 1 - 0.7071 = 0.2929 gives 29 for 100 %, and 14.6 becomes 14 for 50
// %.
INSTANTIATE_TEST_SUITE_P(Table, MusicFade,
                         ::testing::Values(FadeCase{ 0.0f, 50, 0 }, FadeCase{ 1.5f, 50, 14 },
                                           FadeCase{ 1.5f, 100, 29 }, FadeCase{ 1.0f, 100, 13 },
                                           FadeCase{ 0.5f, 100, 3 }, FadeCase{ 2.5f, 80, 59 },
                                           FadeCase{ 2.96f, 100, 97 }, FadeCase{ 2.96f, 50, 48 },
                                           FadeCase{ 1.5f, 0, 0 }));

TEST(MusicFade, RisesWithoutStepsBackOverTheThreeSecondsOfFrames) {
    int previous = 0;
    // 75 frames of 0.04 s run from 0 to 2.96 s, where the table above gives 97.
    for (int frame = 0; frame < 75; ++frame) {
        int volume = GetMusicFadeVolume(float(frame) * 0.04f, 100);
        EXPECT_GE(volume, previous) << frame;
        EXPECT_LE(volume, 100) << frame;
        previous = volume;
    }
    // The last frame before three seconds leaves the level a few percent short.
    EXPECT_GE(previous, 95);
    EXPECT_LT(previous, 100);
}

struct EntryCase {
    const char *entry;
    bool hasKind;
    int kind;
};

void PrintTo(const EntryCase &c, std::ostream *os) { *os << "\"" << c.entry << "\""; }

class PlaylistEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(PlaylistEntry, ChoosesTheBackEndByItsLastThreeCharacters) {
    // The -1 must still be there when the function returns false: an entry without a kind leaves
    // the caller's variable alone.
    int kind = -1;
    ASSERT_EQ(GetParam().hasKind, GetPlaylistEntryKind(GetParam().entry, kind));
    if (GetParam().hasKind)
        EXPECT_EQ(GetParam().kind, kind);
    else
        EXPECT_EQ(-1, kind);
}

// The last three characters are compared as they stand, with case and without asking for a dot:
// "xogg" is an Ogg stream, "CALM.OGG" is not, and the trailing space makes "a.ogg " end in "gg ".
// Any other ending goes to DirectShow, and fewer than three characters have no kind.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaylistEntry,
    ::testing::Values(EntryCase{ "C:\\Music\\calm.ogg", true, MUSIC_TRACK_OGG_STREAM },
                      EntryCase{ "C:\\Music\\CALM.OGG", true, MUSIC_TRACK_DIRECTSHOW },
                      EntryCase{ "song.Ogg", true, MUSIC_TRACK_DIRECTSHOW },
                      EntryCase{ "song.mp3", true, MUSIC_TRACK_DIRECTSHOW },
                      EntryCase{ "ogg", true, MUSIC_TRACK_OGG_STREAM },
                      EntryCase{ "xogg", true, MUSIC_TRACK_OGG_STREAM },
                      EntryCase{ "a.ogg ", true, MUSIC_TRACK_DIRECTSHOW },
                      EntryCase{ "og", false, 0 }, EntryCase{ "a", false, 0 },
                      EntryCase{ "", false, 0 }));

struct CutCase {
    std::string text;
    std::string kept;
};

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.text.size() << " characters"; }

class PlaylistLines : public ::testing::TestWithParam<CutCase> {};

TEST_P(PlaylistLines, EndAtTheFirstLineTooLongForThePlayersBuffer) {
    EXPECT_EQ(GetParam().kept, CutPlaylistAtLongLine(GetParam().text));
}

// The two sides of the limit: a line of 2022 characters is kept, one of 2023 is too long.
const std::string kLine2022(2022, 'x');
const std::string kLine2023(2023, 'y');

// Everything from the first overlong line on is dropped, even the short "b" after it, and the kept
// part ends with the newline before that line. A last line without a newline is measured the same
// way.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaylistLines,
    ::testing::Values(CutCase{ "", "" }, CutCase{ "a.ogg\nb.mp3\n", "a.ogg\nb.mp3\n" },
                      CutCase{ "a.ogg\nb.mp3", "a.ogg\nb.mp3" },
                      CutCase{ "a\n" + kLine2022 + "\nb\n", "a\n" + kLine2022 + "\nb\n" },
                      CutCase{ "a\n" + kLine2023 + "\nb\n", "a\n" },
                      CutCase{ "a\n" + kLine2023, "a\n" }, CutCase{ kLine2023 + "\nb\n", "" }));

struct SpeakerCase {
    DWORD config;
    const char *text;
};

// Hexadecimal keeps the two parts of the value apart: stereo with an arc of 5 degrees prints as
// 0x50004.
void PrintTo(const SpeakerCase &c, std::ostream *os) { *os << "0x" << std::hex << c.config; }

class SpeakerConfig : public ::testing::TestWithParam<SpeakerCase> {};

TEST_P(SpeakerConfig, DescribesTheConfiguration) {
    EXPECT_EQ(GetParam().text, GetSpeakerConfigText(GetParam().config));
}

// In the stereo rows the arc sits from bit 16 up. 5, 10, 20 and 180 degrees add a sentence after
// the newline; 90, like no arc at all, leaves the text ending in that newline.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeakerConfig,
    ::testing::Values(
        SpeakerCase{ 0, "The audio is passed through directly, without being configured for speakers." },
        SpeakerCase{ 1, "The audio is played through headphones." },
        SpeakerCase{ 2, "The audio is played through a single speaker." },
        SpeakerCase{ 3, "The audio is played through quadraphonic speakers." },
        SpeakerCase{ 4, "The audio is played through stereo speakers.\n" },
        SpeakerCase{ 4 | (5 << 16), "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 5 degrees." },
        SpeakerCase{ 4 | (10 << 16), "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 10 degrees." },
        SpeakerCase{ 4 | (20 << 16), "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 20 degrees." },
        SpeakerCase{ 4 | (180 << 16), "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 180 degrees." },
        SpeakerCase{ 4 | (90 << 16), "The audio is played through stereo speakers.\n" },
        SpeakerCase{ 5, "The audio is played through surround speakers." },
        SpeakerCase{ 6, "The audio is played through a speaker arrangement of five surround speakers with a subwoofer." },
        SpeakerCase{ 7, "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer." },
        SpeakerCase{ 8, "unknown speaker config" }, SpeakerCase{ 0x20, "unknown speaker config" }));

// Write and cursor are byte offsets into the ring, and expected is how many bytes may be written
// before the writer comes too close to the player.
struct RingCase {
    DWORD write;
    DWORD cursor;
    DWORD expected;
};

void PrintTo(const RingCase &c, std::ostream *os) { *os << "write " << c.write << " cursor " << c.cursor; }

class RingFreeSize : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingFreeSize, KeepsOneBlockBetweenWriterAndPlayer) {
    const DWORD ring = 529200;
    EXPECT_EQ(GetParam().expected, GetRingFreeSize(GetParam().write, GetParam().cursor, ring, 4));
}

// Free space is the way forward from write to cursor, across the wrap if needed, less one block:
// from 529000 to 100 it is 200 + 100 - 4 = 296. Equal offsets count as an empty ring. Between 998
// and 1000 lie only 2 bytes, less than a block, and the unsigned result must be 0 instead of
// wrapping to a huge number.
INSTANTIATE_TEST_SUITE_P(Table, RingFreeSize,
                         ::testing::Values(RingCase{ 0, 0, 529196 },          // empty
                                           RingCase{ 1000, 1000, 529196 },    // played up to the writer
                                           RingCase{ 1000, 0, 528196 },       // cursor behind the writer
                                           RingCase{ 0, 1000, 996 },          // cursor ahead of the writer
                                           RingCase{ 996, 1000, 0 },          // full: one block left
                                           RingCase{ 998, 1000, 0 },
                                           RingCase{ 529196, 0, 0 },          // full across the wrap
                                           RingCase{ 529000, 100, 296 }));

TEST(RingFreeSize, AFullRingNeverReadsAsEmpty) {
    const DWORD ring = 4000;
    for (DWORD cursor = 0; cursor < ring; cursor += 4) {
        DWORD write = cursor;
        // With the cursor at 8, 3996 bytes are free and the writer ends at 4004 % 4000 = 4, one
        // block short. Reaching 8 itself would make both offsets equal, which reads as an empty
        // ring, and sound not yet played would be overwritten.
        DWORD free = GetRingFreeSize(write, cursor, ring, 4);
        // Writing everything that is free must leave the writer short of the cursor.
        DWORD after = (write + free) % ring;
        EXPECT_NE(after, cursor) << cursor;
        EXPECT_EQ(0u, GetRingFreeSize(after, cursor, ring, 4)) << cursor;
    }
}

} // namespace
