// The music player's command queue and play modes, driven against BASS
// streams of our fake bass.dll, whose calls show what the player did.

#include "FakeBassFixture.h"

#include <ostream>

#include "audio/MusicControl.h"
#include "foundation/Timer.h"

namespace {

typedef std::vector<CMusicCommandQueue::CCommand> Commands;

std::vector<std::pair<int, int>> Pairs(const Commands &commands) {
    std::vector<std::pair<int, int>> pairs;
    for (const auto &c : commands)
        pairs.push_back({ c.code, c.urgent });
    return pairs;
}

struct QueueCase {
    std::vector<std::pair<int, int>> pushed;
    std::vector<std::pair<int, int>> held;
    bool urgent;
};

void PrintTo(const QueueCase &c, std::ostream *os) {
    *os << "pushed";
    for (const auto &p : c.pushed)
        *os << " " << p.first << (p.second ? "!" : "");
}

class CommandQueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(CommandQueue, AnUrgentCommandDropsTheWaitingOnes) {
    CMusicCommandQueue queue;
    for (const auto &p : GetParam().pushed)
        queue.Push(p.first, p.second);
    EXPECT_EQ(GetParam().held, Pairs(queue.GetCommands()));
    EXPECT_EQ(GetParam().urgent, queue.IsUrgent());
    EXPECT_EQ(!GetParam().held.empty(), queue.HasCommands());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandQueue,
    ::testing::Values(QueueCase{ {}, {}, false },
                      QueueCase{ { { 5, 0 }, { 4, 0 } }, { { 5, 0 }, { 4, 0 } }, false },
                      QueueCase{ { { 5, 0 }, { 11, 1 }, { 4, 0 } }, { { 11, 1 }, { 4, 0 } }, true },
                      QueueCase{ { { 1, 0 }, { 9, 0 }, { 0, 0 }, { 11, 1 } }, { { 11, 1 } }, true },
                      // Removal stops at the first urgent command at the head.
                      QueueCase{ { { 11, 1 }, { 4, 0 }, { 11, 1 } },
                                 { { 11, 1 }, { 4, 0 }, { 11, 1 } }, true }));

TEST(CommandQueue, PopFollowsTheNewHeadsUrgency) {
    CMusicCommandQueue queue;
    queue.Push(5, 0);
    queue.Push(11, 1);
    queue.Push(4, 0);
    ASSERT_TRUE(queue.IsUrgent());
    EXPECT_EQ(11, queue.Pop());
    EXPECT_FALSE(queue.IsUrgent());
    EXPECT_EQ(4, queue.Pop());
    EXPECT_FALSE(queue.HasCommands());
    EXPECT_EQ(0, queue.Pop());
    EXPECT_FALSE(queue.IsUrgent());

    queue.Push(8, 0);
    queue.Push(11, 1);
    queue.Push(11, 1);
    EXPECT_EQ(11, queue.Pop());
    EXPECT_TRUE(queue.IsUrgent());
}

class MusicPlayerModes : public FakeBassTest {
protected:
    // A player with `count` playlist tracks named a.mp3, b.mp3, ... (handles 1, 2, ...).
    CMusicPlayer &MakeList(int count, const std::string &config = "") {
        CMusicPlayer &player = MakePlayer("complete", config);
        for (int i = 0; i < count; ++i) {
            std::string name = std::string(1, char('a' + i)) + ".mp3";
            EXPECT_TRUE(player.AddTrack(0, MUSIC_TRACK_DIRECTSHOW, 0, 100, MakeTrackFile(name)));
        }
        Mark();
        return player;
    }

    static std::vector<std::string> Start(int handle, int loop = 0) {
        std::string h = std::to_string(handle);
        return { "BASS_ChannelFlags(" + h + "," + (loop ? "4" : "0") + ",4)",
                 "BASS_ChannelPlay(" + h + ",1)" };
    }

    static std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    static const std::vector<std::string> &Full() {
        static const std::vector<std::string> full = { "BASS_SetConfig(5,10000)" };
        return full;
    }
};

TEST_F(MusicPlayerModes, OneLoopedTrackPlaysOnceAndNeedsNoFurtherCommands) {
    CMusicPlayer &player = MakeList(0);
    ASSERT_TRUE(player.AddTrack(MUSIC_RESOURCE_ID, MUSIC_TRACK_OGG_STREAM, 0, 100, MUSIC_RESOURCE_NAME));
    Mark();
    player.SetPlayMode(true, false);
    EXPECT_EQ(Join({ Start(1, 1), Full() }), CallsSinceMark());
    EXPECT_FALSE(player.GetQueue().HasCommands());
    EXPECT_EQ(MUSIC_COMMAND_IDLE, player.GetState());
    EXPECT_EQ(0, player.GetCurrentIndex());

    Mark();
    for (int frame = 0; frame < 10; ++frame)
        player.Update();
    player.Stop(false);
    EXPECT_EQ(std::vector<std::string>{}, CallsSinceMark());

    m_player.reset();
    EXPECT_EQ((std::vector<std::string>{ "BASS_ChannelStop(1)", "BASS_StreamFree(1)", "BASS_Free()" }),
              CallsSinceMark());
}

TEST_F(MusicPlayerModes, APlaylistPlaysEachTrackInTurnAndWraps) {
    CMusicPlayer &player = MakeList(3);
    player.SetPlayMode(false, false);
    EXPECT_EQ(Join({ Start(1), Full() }), CallsSinceMark());
    EXPECT_EQ(MUSIC_COMMAND_WAIT_FOR_END, player.GetState());

    // While the track plays, updates only look at it.
    Mark();
    player.Update();
    player.Update();
    EXPECT_EQ(std::vector<std::string>{}, CallsSinceMark());
    EXPECT_EQ(2u, CountCalls("BASS_ChannelIsActive(1)") - 1);

    const int order[] = { 1, 2, 3, 1, 2 };
    for (int i = 0; i + 1 < 5; ++i) {
        // The update that finds the track ended ends the wait; the next one
        // stops it and starts the following track.
        SetChannelActive(DWORD(order[i]), 0);
        Mark();
        player.Update();
        EXPECT_EQ(std::vector<std::string>{}, CallsSinceMark());
        EXPECT_EQ(MUSIC_COMMAND_IDLE, player.GetState());
        player.Update();
        EXPECT_EQ(Join({ { "BASS_ChannelStop(" + std::to_string(order[i]) + ")" }, Start(order[i + 1]), Full() }),
                  CallsSinceMark())
            << "after track " << order[i];
        EXPECT_EQ(order[i + 1] - 1, player.GetCurrentIndex());
        EXPECT_EQ(MUSIC_COMMAND_WAIT_FOR_END, player.GetState());
    }
}

TEST_F(MusicPlayerModes, APlaylistOfOneTrackPlaysItAgainAfterItEnds) {
    CMusicPlayer &player = MakeList(1);
    player.SetPlayMode(false, false);
    for (int round = 0; round < 3; ++round) {
        SetChannelActive(1, 0);
        player.Update();
        Mark();
        player.Update();
        EXPECT_EQ(Join({ { "BASS_ChannelStop(1)" }, Start(1), Full() }), CallsSinceMark()) << round;
        EXPECT_EQ(0, player.GetNextIndex());
    }
}

TEST_F(MusicPlayerModes, ATrackThatDoesNotStartIsSkippedWithinTheSameUpdate) {
    CMusicPlayer &player = MakeList(3, "noplay=b.mp3");
    player.SetPlayMode(false, false);
    SetChannelActive(1, 0);
    player.Update();
    Mark();
    player.Update();
    EXPECT_EQ(Join({ { "BASS_ChannelStop(1)" }, Start(2), Full(), { "BASS_ChannelStop(2)" }, Start(3), Full() }),
              CallsSinceMark());
    EXPECT_EQ(2, player.GetCurrentIndex());
}

TEST_F(MusicPlayerModes, AListInWhichNoTrackStartsTriesEachTrackOncePerUpdate) {
    CMusicPlayer &player = MakeList(3, "noplay=1");
    player.SetPlayMode(false, false);
    EXPECT_EQ(1u, CountCalls("BASS_ChannelPlay"));
    EXPECT_EQ(MUSIC_COMMAND_IDLE, player.GetState());
    for (int frame = 1; frame <= 4; ++frame) {
        player.Update();
        EXPECT_EQ(1u + 3u * frame, CountCalls("BASS_ChannelPlay")) << frame;
        EXPECT_EQ(MUSIC_COMMAND_IDLE, player.GetState());
    }
    // Every track is tried in turn, never one twice in a row.
    std::vector<std::string> plays;
    for (const std::string &line : Trace())
        if (line.compare(0, 16, "BASS_ChannelPlay") == 0)
            plays.push_back(line);
    for (size_t i = 0; i < plays.size(); ++i)
        EXPECT_EQ("BASS_ChannelPlay(" + std::to_string(i % 3 + 1) + ",1)", plays[i]);
}

TEST_F(MusicPlayerModes, ANewPlayModeWhileWaitingDropsTheStopAndNextCommands) {
    CMusicPlayer &player = MakeList(2);
    player.SetPlayMode(false, false);
    ASSERT_EQ(MUSIC_COMMAND_WAIT_FOR_END, player.GetState());
    Mark();
    player.SetPlayMode(false, false);
    // The track at the next index starts again (from low volume); the one
    // playing is not stopped first.
    EXPECT_EQ(Join({ { "BASS_SetConfig(5,0)" }, Start(1), Full() }), CallsSinceMark());
    EXPECT_EQ((std::vector<std::pair<int, int>>{ { 0, 0 }, { 8, 0 } }), Pairs(player.GetQueue().GetCommands()));
}

TEST_F(MusicPlayerModes, StopWhileWaitingEndsThePlaylist) {
    CMusicPlayer &player = MakeList(2);
    player.SetPlayMode(false, false);
    player.Stop(false);
    EXPECT_EQ(Join({ Start(1), Full(), { "BASS_ChannelStop(1)" } }), CallsSinceMark());
    EXPECT_EQ(-1, player.GetCurrentIndex());
    EXPECT_FALSE(player.GetQueue().HasCommands());
    Mark();
    for (int frame = 0; frame < 5; ++frame)
        player.Update();
    EXPECT_EQ(std::vector<std::string>{}, CallsSinceMark());
}

TEST_F(MusicPlayerModes, NextStopsThePlayingTrackAndStartsTheFollowingOne) {
    CMusicPlayer &player = MakeList(3);
    player.SetPlayMode(false, false);
    Mark();
    player.Next(false, false);
    EXPECT_EQ(Join({ { "BASS_ChannelStop(1)" }, Start(2), Full() }), CallsSinceMark());
    EXPECT_EQ(1, player.GetCurrentIndex());
}

TEST_F(MusicPlayerModes, SetVolumeReachesOnlyTheCurrentTrack) {
    CMusicPlayer &player = MakeList(2);
    player.SetVolume(40);
    EXPECT_EQ(std::vector<std::string>{}, CallsSinceMark());
    player.SetPlayMode(false, false);
    EXPECT_EQ(Join({ Start(1), { "BASS_SetConfig(5,4000)" } }), CallsSinceMark());
    Mark();
    player.SetVolume(55);
    EXPECT_EQ(std::vector<std::string>{ "BASS_SetConfig(5,5500)" }, CallsSinceMark());
    EXPECT_EQ(55, player.GetVolume());
    EXPECT_EQ(55, player.GetTrack(0)->GetVolume());
}

TEST_F(MusicPlayerModes, MuteAndUnmuteOfEveryTrackBringsTheVolumeBack) {
    CMusicPlayer &player = MakeList(3);
    player.SetVolume(60);
    player.SetPlayMode(false, false);
    player.ToggleMuteAll();
    EXPECT_EQ("BASS_SetConfig(5,0)", Trace().back());
    player.ToggleMuteAll();
    EXPECT_EQ("BASS_SetConfig(5,6000)", Trace().back());
}

TEST_F(MusicPlayerModes, AVolumeSetWhileMutedIsTheOneUnmuteBringsBack) {
    CMusicPlayer &player = MakeList(2);
    player.SetVolume(60);
    player.SetPlayMode(false, false);
    player.ToggleMuteAll();
    Mark();
    player.SetVolume(30);
    // The next track starts while muted: still nothing audible.
    SetChannelActive(1, 0);
    player.Update();
    player.Update();
    EXPECT_EQ(Join({ { "BASS_ChannelStop(1)" }, Start(2) }), CallsSinceMark());
    player.ToggleMuteAll();
    EXPECT_EQ("BASS_SetConfig(5,3000)", Trace().back());
}

class MusicPlayerCrossfade : public MusicPlayerModes {
protected:
    void SetUp() override {
        MusicPlayerModes::SetUp();
        SetGlobalTimerMode(1);
        GetGlobalTimer()->SetTime(0.0f);
    }
    void TearDown() override {
        MusicPlayerModes::TearDown();
        SetGlobalTimerMode(0);
    }
    static void AdvanceTo(float seconds) { GetGlobalTimer()->SetTime(seconds); }
};

TEST_F(MusicPlayerCrossfade, TracksFadeInAndOutAroundTheirEnds) {
    const std::vector<std::string> queries = { "BASS_ChannelIsActive", "BASS_ChannelGet",
                                               "BASS_ChannelBytes2Seconds" };
    CMusicPlayer &player = MakeList(2);
    player.SetVolume(80);
    player.SetLowVolume(0);
    player.SetPlayMode(false, true);
    // Low volume, play, then the fade-in starts at the low volume.
    EXPECT_EQ(Join({ Start(1), { "BASS_SetConfig(5,0)" } }), CallsSinceMark());
    EXPECT_EQ(MUSIC_COMMAND_FADE_IN, player.GetState());

    Mark();
    AdvanceTo(0.5f);
    player.Update();
    EXPECT_EQ(std::vector<std::string>{ "BASS_SetConfig(5,4000)" }, CallsSinceMark());

    // The fade-in ends in one update; the next carries on to full volume and
    // the wait for the near end.
    Mark();
    AdvanceTo(1.25f);
    player.Update();
    EXPECT_EQ(MUSIC_COMMAND_IDLE, player.GetState());
    player.Update();
    EXPECT_EQ(std::vector<std::string>{ "BASS_SetConfig(5,8000)" }, CallsSinceMark(queries));
    EXPECT_EQ(MUSIC_COMMAND_WAIT_FOR_NEAR_END, player.GetState());

    // 10 s long: the fade-out begins within its 2 s fade-out time of the end.
    SetChannelPosition(1, 176400 * 7);
    player.Update();
    EXPECT_EQ(MUSIC_COMMAND_WAIT_FOR_NEAR_END, player.GetState());
    SetChannelPosition(1, 176400 * 8 + 17640);
    Mark();
    AdvanceTo(2.0f);
    player.Update();
    EXPECT_EQ(MUSIC_COMMAND_IDLE, player.GetState());
    player.Update();
    EXPECT_EQ(MUSIC_COMMAND_FADE_OUT, player.GetState());
    EXPECT_EQ(std::vector<std::string>{ "BASS_SetConfig(5,8000)" }, CallsSinceMark(queries));

    Mark();
    AdvanceTo(3.0f);
    player.Update();
    EXPECT_EQ(std::vector<std::string>{ "BASS_SetConfig(5,4000)" }, CallsSinceMark());

    // The fade-out ends: low volume, stop, and the next track with its own
    // fade-in, whose first step is looked at once for the new track's sequence
    // and once for the update itself.
    AdvanceTo(4.5f);
    player.Update();
    Mark();
    player.Update();
    EXPECT_EQ(Join({ { "BASS_SetConfig(5,0)", "BASS_ChannelStop(1)" }, Start(2),
                     { "BASS_SetConfig(5,0)", "BASS_SetConfig(5,0)" } }),
              CallsSinceMark());
    EXPECT_EQ(1, player.GetCurrentIndex());
    EXPECT_EQ(MUSIC_COMMAND_FADE_IN, player.GetState());
}

} // namespace
