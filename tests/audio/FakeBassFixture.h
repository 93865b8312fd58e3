#pragma once
// A test fixture around our fake bass.dll: each test names the build of the
// fake it wants and its configuration, and reads back the calls it received.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../fakebass/FakeBass.h"
#include "AudioTestSupport.h"
#include "audio/MusicPlayer.h"

class FakeBassTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = AudioTest::MakeTempFolder();
        m_tracePath = m_folder + "trace.txt";
        SetVariable("VELORAN_FAKEBASS_TRACE", m_tracePath);
        SetVariable("VELORAN_FAKEBASS_CONFIG", "");
    }

    void TearDown() override {
        m_player.reset();
        SetVariable("VELORAN_FAKEBASS_TRACE", "");
        SetVariable("VELORAN_FAKEBASS_CONFIG", "");
        AudioTest::RemoveFolder(m_folder);
    }

    static void SetVariable(const std::string &name, const std::string &value) {
        // Through the C runtime, which the fake DLL shares with the test program.
        std::string assignment = name + "=" + value;
        _putenv(assignment.c_str());
    }

    std::string LibraryPath(const std::string &variant) const {
        return AudioTest::FakeBassFolder(variant) + "bass.dll";
    }

    // Makes a music player bound to the fake of `variant` configured with `config`.
    CMusicPlayer &MakePlayer(const std::string &variant, const std::string &config = "") {
        SetVariable("VELORAN_FAKEBASS_CONFIG", config);
        // A fake left loaded by an earlier test keeps its state: start it afresh.
        if (HMODULE loaded = GetModuleHandleA(LibraryPath(variant).c_str()))
            if (auto reset = FakeFunction<FakeBassResetFunction>(loaded, "FakeBass_Reset"))
                reset(config.c_str());
        m_player.reset(new CMusicPlayer(AudioTest::FakeBassFolder(variant)));
        return *m_player;
    }

    template <class F> static F FakeFunction(HMODULE module, const char *name) {
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    }

    void SetChannelActive(DWORD handle, DWORD active) {
        auto set = FakeFunction<FakeBassSetActiveFunction>(m_player->GetBassModule(),
                                                           "FakeBass_SetActive");
        ASSERT_NE(nullptr, set);
        set(handle, active);
    }

    void SetChannelPosition(DWORD handle, uint64_t bytes) {
        auto set = FakeFunction<FakeBassSetPositionFunction>(m_player->GetBassModule(),
                                                             "FakeBass_SetPosition");
        ASSERT_NE(nullptr, set);
        set(handle, bytes);
    }

    std::vector<std::string> Trace() const {
        std::vector<std::string> lines;
        std::istringstream text(AudioTest::ReadFile(m_tracePath));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    // The calls recorded since the last Mark, without the ones a test does not care for.
    std::vector<std::string> CallsSinceMark(const std::vector<std::string> &ignored = {
                                                "BASS_ChannelIsActive", "BASS_ErrorGetCode",
                                                "BASS_GetConfig" }) {
        std::vector<std::string> all = Trace();
        std::vector<std::string> calls;
        for (size_t i = m_mark; i < all.size(); ++i) {
            bool skip = false;
            for (const std::string &prefix : ignored)
                skip |= all[i].compare(0, prefix.size(), prefix) == 0;
            if (!skip)
                calls.push_back(all[i]);
        }
        return calls;
    }

    void Mark() { m_mark = Trace().size(); }

    size_t CountCalls(const std::string &prefix) const {
        size_t count = 0;
        for (const std::string &line : Trace())
            count += line.compare(0, prefix.size(), prefix) == 0;
        return count;
    }

    bool Traced(const std::string &line) const {
        for (const std::string &l : Trace())
            if (l == line)
                return true;
        return false;
    }

    // A file that exists, for the fake to open by name.
    std::string MakeTrackFile(const std::string &name) {
        std::string path = m_folder + name;
        AudioTest::WriteFile(path, "track " + name);
        return path;
    }

    std::string m_folder;
    std::string m_tracePath;
    size_t m_mark = 0;
    std::unique_ptr<CMusicPlayer> m_player;
};
