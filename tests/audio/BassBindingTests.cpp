// The BASS binding against our fake bass.dll: loading by full path, the
// required entry points, initialisation, plug-ins, streams and track operations.

#include "FakeBassFixture.h"

#include <ostream>

#include "audio/DirectSoundDevice.h"
#include "audio/MusicControl.h"

using AudioTest::CLogWatch;

namespace {

class BassBinding : public FakeBassTest {};

// The log line is counted, not just looked for, so a second load attempt that also logs would fail
// the test. The null entry in Bass::Functions shows that a failed load leaves no pointer behind
// for later code to call.
TEST_F(BassBinding, WithoutALibraryInTheFolderNothingIsBound) {
    CLogWatch log;
    CMusicPlayer &player = MakePlayer("none");
    EXPECT_EQ(1u, log.Count("Loading bass library FAILED!\n"));
    EXPECT_FALSE(player.IsBassInUse());
    EXPECT_EQ(nullptr, player.GetBassModule());
    EXPECT_EQ(nullptr, Bass::Functions.Init);
}

TEST_F(BassBinding, ALibraryOnTheSearchPathIsNotTakenInstead) {
    // The fake sits in the current folder and on PATH, but not in the folder
    // the binding was given.
    std::string copy = m_folder + "bass.dll";
    // The copy is a complete library. If the binding took it from anywhere, it would load and the
    // test would fail, whereas a broken copy could be turned down for other reasons.
    ASSERT_TRUE(CopyFileA(LibraryPath("complete").c_str(), copy.c_str(), FALSE));
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    // Windows consults both the current folder and PATH when a library is named without its
    // folder, so both point at the copy.
    SetCurrentDirectoryA(m_folder.c_str());
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    SetVariable("PATH", m_folder + ";" + oldPath);

    CLogWatch log;
    std::string empty = AudioTest::MakeTempFolder();
    // Built directly rather than through MakePlayer, because the folder must be the empty one made
    // here.
    m_player.reset(new CMusicPlayer(empty));
    // Both settings belong to the whole process, so they are put back before any expectation runs
    // and other tests do not inherit them. Windows also refuses to remove a folder that is still
    // the current one.
    SetCurrentDirectoryA(current);
    SetVariable("PATH", oldPath);

    EXPECT_TRUE(log.Contains("Loading bass library FAILED!\n"));
    EXPECT_FALSE(m_player->IsBassInUse());
    // Asking by full path tells this copy apart from a bass.dll that another test may have loaded
    // from a different folder.
    EXPECT_EQ(nullptr, GetModuleHandleA(copy.c_str()));
    m_player.reset();
    AudioTest::RemoveFolder(empty);
}

// Without a folder there is no full path to load from, and a bare file name would bring the search
// path back into play. An empty name therefore has to end like a missing library.
TEST_F(BassBinding, AnEmptyFolderNameLoadsNothing) {
    CLogWatch log;
    m_player.reset(new CMusicPlayer(""));
    EXPECT_TRUE(log.Contains("Loading bass library FAILED!\n"));
    EXPECT_EQ(nullptr, m_player->GetBassModule());
}

TEST_F(BassBinding, ACompleteLibraryIsInitialisedAndItsPlugInsLoadedFromItsFolder) {
    // Another test in the same process may have left this module loaded, as the failed
    // initialisation below does. The unloading at the end can only be checked when the module was
    // not there beforehand.
    bool loadedBefore = GetModuleHandleA(LibraryPath("complete").c_str()) != nullptr;
    CLogWatch log;
    CMusicPlayer &player = MakePlayer("complete");
    EXPECT_TRUE(player.IsBassInUse());
    EXPECT_TRUE(log.Contains("Using bass library 2040f00\n"));

    std::string folder = AudioTest::FakeBassFolder("complete");
    std::vector<std::string> expected = {
        "BASS_GetVersion()",
        "BASS_Init(-1,44100,0,null,null)",
        "BASS_PluginLoad(" + folder + "basswma.dll,0)",
        "BASS_PluginLoad(" + folder + "bassmidi.dll,0)",
        "BASS_PluginLoad(" + folder + "bassflac.dll,0)",
    };
    // The whole trace is compared, so this fixes the order (version, initialisation, plug-ins) and
    // also rules out any further call.
    EXPECT_EQ(expected, Trace());
    EXPECT_FALSE(log.Contains("Bass: FAILED"));

    m_player.reset();
    // A library that was initialised is freed as its last call, and its function pointers are
    // cleared, so nothing can call into the module once it is unloaded.
    EXPECT_EQ("BASS_Free()", Trace().back());
    EXPECT_EQ(nullptr, Bass::Functions.ChannelPlay);
    if (!loadedBefore) {
        EXPECT_EQ(nullptr, GetModuleHandleA(LibraryPath("complete").c_str()));
    }
}

// The version is asked for even though the library is then turned down, because the log line names
// it. Since BASS_Init was never called, destroying the player must not call BASS_Free, and unlike
// a library in use the module remains loaded.
TEST_F(BassBinding, ALibraryWithoutARequiredEntryPointIsNotUsedAndStaysLoaded) {
    CLogWatch log;
    CMusicPlayer &player = MakePlayer("incomplete", "version=2041200");
    EXPECT_FALSE(player.IsBassInUse());
    EXPECT_TRUE(log.Contains("Can't use bass library 2041200\n"));
    EXPECT_FALSE(log.Contains("Using bass library"));
    EXPECT_EQ(std::vector<std::string>{ "BASS_GetVersion()" }, Trace());
    EXPECT_EQ(nullptr, Bass::Functions.Init);

    m_player.reset();
    EXPECT_EQ(std::vector<std::string>{ "BASS_GetVersion()" }, Trace());
    EXPECT_NE(nullptr, GetModuleHandleA(LibraryPath("incomplete").c_str()));
}

TEST_F(BassBinding, AFailedInitialisationLoadsNoPlugInAndIsNotFreed) {
    CLogWatch log;
    CMusicPlayer &player = MakePlayer("complete", "init=0;error=23");
    EXPECT_FALSE(player.IsBassInUse());
    // This line is logged before BASS_Init is tried, so its presence does not mean that BASS is in
    // use.
    EXPECT_TRUE(log.Contains("Using bass library 2040f00\n"));
    EXPECT_TRUE(log.Contains("Bass init FAILED with error: 23!\n"));
    EXPECT_EQ(0u, CountCalls("BASS_PluginLoad"));

    // Tracks then go to the other back-ends without touching BASS.
    Mark();
    player.AddTrack(0, 99, 0, 100, "no such file");
    m_player.reset();
    // The mark was set before AddTrack, so the empty list covers both the attempt to add a track
    // and the destruction of the player, including a BASS_Free that must not come.
    EXPECT_EQ(std::vector<std::string>{}, CallsSinceMark({}));
    EXPECT_NE(nullptr, GetModuleHandleA(LibraryPath("complete").c_str()));
}

TEST_F(BassBinding, ALibraryWithOnlyTheRequiredEntryPointsWorksWithoutPlugIns) {
    CLogWatch log;
    CMusicPlayer &player = MakePlayer("required");
    EXPECT_TRUE(player.IsBassInUse());
    EXPECT_TRUE(log.Contains("Bass: no BASS_PluginLoad function found!\n"));

    // Without its error function the error lines print -1.
    EXPECT_FALSE(player.AddTrack(0, 99, 0, 100, m_folder + "missing.mp3"));
    EXPECT_TRUE(log.Contains("BASS_StreamCreateFile FAILED with error: -1!\n"));

    // Without the position functions a stream has neither position nor length.
    std::string file = MakeTrackFile("a.mp3");
    // The failed attempt above was not kept, so this track gets index 0.
    ASSERT_TRUE(player.AddTrack(0, MUSIC_TRACK_DIRECTSHOW, 0, 100, file));
    EXPECT_EQ(0.0f, player.GetTrack(0)->GetPosition());
    EXPECT_EQ(0.0f, player.GetTrack(0)->GetDuration());
}

// One row of the plug-in table: the value given to the fake's pluginfail option and the log lines
// that must result.
struct PluginCase {
    const char *failing;
    std::vector<std::string> lines;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter; otherwise it would print the raw bytes of the struct.
void PrintTo(const PluginCase &c, std::ostream *os) { *os << "failing " << c.failing; }

class BassPlugins : public FakeBassTest, public ::testing::WithParamInterface<PluginCase> {};

TEST_P(BassPlugins, EachFailedPlugInHasItsLine) {
    CLogWatch log;
    MakePlayer("complete", std::string("error=2;pluginfail=") + GetParam().failing);
    EXPECT_TRUE(m_player->IsBassInUse());
    // The count of the common prefix and the search for each line work together: the expected
    // lines are there and no other plug-in is reported. BASS stays in use even when all three
    // fail.
    EXPECT_EQ(GetParam().lines.size(), log.Count("Bass: FAILED to load"));
    for (const std::string &line : GetParam().lines)
        EXPECT_TRUE(log.Contains(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BassPlugins,
    ::testing::Values(
        PluginCase{ "none", {} },
        PluginCase{ "basswma.dll", { "Bass: FAILED to load basswma.dll with error: 2!\n" } },
        PluginCase{ "bassmidi.dll", { "Bass: FAILED to load bassmidi.dll with error: 2!\n" } },
        PluginCase{ "bassflac.dll", { "Bass: FAILED to load bassflac.dll with error: 2!\n" } },
        PluginCase{ "all",
                    { "Bass: FAILED to load basswma.dll with error: 2!\n",
                      "Bass: FAILED to load bassmidi.dll with error: 2!\n",
                      "Bass: FAILED to load bassflac.dll with error: 2!\n" } }));

TEST_F(BassBinding, TheBuiltInTrackIsStreamedFromTheProgramsOwnResource) {
    CMusicPlayer &player = MakePlayer("complete");
    size_t size = AudioTest::ReadFile(AudioTest::FixturePath("tone440.ogg")).size();
    Mark();
    ASSERT_TRUE(player.AddTrack(MUSIC_RESOURCE_ID, MUSIC_TRACK_OGG_STREAM, 0, 100, MUSIC_RESOURCE_NAME));
    // The first argument is 1 for a stream from memory and 0 for one from a file. The length must
    // equal that of the fixture, and "OggS" is the mark that begins Ogg data. No attempt with a
    // file follows, and adding the track also sets the stream volume, here to 0.
    std::vector<std::string> expected = {
        "BASS_StreamCreateFile(1,OggS,0," + std::to_string(size) + ",0)",
        "BASS_SetConfig(5,0)",
    };
    EXPECT_EQ(expected, CallsSinceMark());
    ASSERT_NE(nullptr, player.GetTrack(0));
    EXPECT_NE(0u, player.GetTrack(0)->GetBassStream());
}

TEST_F(BassBinding, AResourceBassCannotReadFallsBackToTheFileName) {
    CLogWatch log;
    CMusicPlayer &player = MakePlayer("complete", "memoryfail=1");
    std::string file = MakeTrackFile("music01.ogg");
    Mark();
    ASSERT_TRUE(player.AddTrack(MUSIC_RESOURCE_ID, MUSIC_TRACK_OGG_STREAM, 0, 100, file));
    std::vector<std::string> calls = CallsSinceMark();
    // The calls are the attempt from memory, the attempt by file name and one more that is not
    // examined. The failed first attempt is not logged as long as the second succeeds.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(0u, calls[0].find("BASS_StreamCreateFile(1,OggS,0,"));
    EXPECT_EQ("BASS_StreamCreateFile(0," + file + ",0,0,0)", calls[1]);
    EXPECT_FALSE(log.Contains("BASS_StreamCreateFile FAILED"));
}

TEST_F(BassBinding, AFileBassCannotOpenIsLoggedAndLeftToItsKind) {
    CLogWatch log;
    CMusicPlayer &player = MakePlayer("complete", "reject=nonsense;error=41");
    // The file really exists, so the failure comes from the fake's reject option, which matches
    // the name, and not from a missing file.
    std::string file = MakeTrackFile("nonsense.xyz");
    // Kind 7 has no reader, so no other back-end can take the file either.
    EXPECT_FALSE(player.AddTrack(0, 7, 0, 100, file));
    EXPECT_TRUE(log.Contains("BASS_StreamCreateFile FAILED with error: 41!\n"));
    EXPECT_EQ(0u, player.GetTrackCount());
}

TEST_F(BassBinding, TrackOperationsReachTheStream) {
    CMusicPlayer &player = MakePlayer("complete");
    std::string file = MakeTrackFile("song.mp3");
    ASSERT_TRUE(player.AddTrack(0, MUSIC_TRACK_DIRECTSHOW, 0, 100, file));
    CMusicTrack *track = player.GetTrack(0);
    ASSERT_NE(nullptr, track);
    // The fake hands out the handle at run time, so the expected calls are built from it.
    std::string h = std::to_string(track->GetBassStream());

    Mark();
    track->Play(true);
    EXPECT_TRUE(track->IsPlaying());
    track->Play(false);
    track->SetVolume(37);
    track->Stop();
    EXPECT_FALSE(track->IsPlaying());
    // In BASS_ChannelFlags the second argument is the new value and the third the mask: 4,4
    // switches looping on and 0,4 switches it off. Volume goes out in hundredths of a percent, so
    // 37 becomes 3700.
    std::vector<std::string> expected = {
        "BASS_ChannelFlags(" + h + ",4,4)", "BASS_ChannelPlay(" + h + ",1)",
        "BASS_ChannelFlags(" + h + ",0,4)", "BASS_ChannelPlay(" + h + ",1)",
        "BASS_SetConfig(5,3700)",           "BASS_ChannelStop(" + h + ")",
    };
    EXPECT_EQ(expected, CallsSinceMark());
    EXPECT_EQ(37, track->GetVolume());

    // Positions are in bytes: 44,100 samples of 2 channels and 2 bytes make 176,400 a second, so
    // three times that reads as 3 seconds.
    SetChannelPosition(track->GetBassStream(), 176400 * 3);
    EXPECT_FLOAT_EQ(3.0f, track->GetPosition());
    EXPECT_FLOAT_EQ(10.0f, track->GetDuration());

    Mark();
    m_player.reset();
    // The stream must be released before the library is freed. The stop is sent even though the
    // track was already stopped.
    expected = { "BASS_ChannelStop(" + h + ")", "BASS_StreamFree(" + h + ")", "BASS_Free()" };
    EXPECT_EQ(expected, CallsSinceMark());
}

struct RangeCase {
    int low;
    int high;
    int percent;
    int volume;
};

void PrintTo(const RangeCase &c, std::ostream *os) {
    *os << c.percent << "% in " << c.low << "-" << c.high;
}

class BassVolumeRange : public FakeBassTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(BassVolumeRange, MapsThePercentageIntoTheTracksRange) {
    CMusicPlayer &player = MakePlayer("complete");
    ASSERT_TRUE(player.AddTrack(0, MUSIC_TRACK_DIRECTSHOW, GetParam().low, GetParam().high,
                                MakeTrackFile("a.mp3")));
    // Set after AddTrack, which sends a volume of its own, so that only the call made by SetVolume
    // is compared.
    Mark();
    player.GetTrack(0)->SetVolume(GetParam().percent);
    EXPECT_EQ(GetParam().volume, player.GetTrack(0)->GetVolume());
    EXPECT_EQ(std::vector<std::string>{ "BASS_SetConfig(5," + std::to_string(GetParam().volume * 100) + ")" },
              CallsSinceMark());
}

// The volume is low + (high - low) * percent / 100, with the fraction dropped: 10-100 at 33 gives
// 10 + 29.7, hence 39, and 0-50 at 75 gives 37.5, hence 37. In the range 20-80, 0 percent still
// gives 20, so such a track is not silenced.
INSTANTIATE_TEST_SUITE_P(Table, BassVolumeRange,
                         ::testing::Values(RangeCase{ 0, 100, 50, 50 }, RangeCase{ 20, 80, 50, 50 },
                                           RangeCase{ 20, 80, 0, 20 }, RangeCase{ 20, 80, 100, 80 },
                                           RangeCase{ 0, 50, 75, 37 }, RangeCase{ 10, 100, 33, 39 }));

} // namespace
