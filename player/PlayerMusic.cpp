#include "player/PlayerApp.h"

#include "audio/DirectSoundDevice.h"
#include "audio/MusicControl.h"
#include "audio/MusicPlayer.h"
#include "foundation/FileList.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"

namespace {

// Cleared by the first music update, which starts playback.
bool g_firstMusicUpdate = true;
// Set once the start-up fade has reached the configured volume.
bool g_musicFadeDone = false;

} // namespace

void CPlayerApp::InitSound() {
    m_musicPlayer = new CMusicPlayer();
    if (m_settings.Get(SETTING_DISABLE_MUSIC).GetInt() != 0)
        return;
    if (InitDirectSound(m_window) >= 0) {
        m_soundReady = true;
        return;
    }
    if (m_settings.Get(SETTING_DISABLE_MUSIC).GetInt() == 0) {
        LogPrintf(GlobalLog, "Warning: DirectSound init failed!\n");
        m_settings.Get(SETTING_DISABLE_MUSIC) = Node::Value(1);
    }
}

void CPlayerApp::StartMusic() {
    try {
        InitSound();
        if (m_settings.Get(SETTING_USE_PLAYLIST).GetInt() == 0) {
            m_musicPlayer->AddTrack(MUSIC_RESOURCE_ID, MUSIC_TRACK_OGG_STREAM, 0, 100,
                                    MUSIC_RESOURCE_NAME);
            return;
        }
        std::string text;
        ReadRegistryString(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\" + m_settingsTitle,
                           SETTING_PLAY_LIST, text, true);
        CFileList list;
        list.Parse(CutPlaylistAtLongLine(text), std::string());
        for (size_t i = 0; i < list.GetCount(); ++i) {
            const std::string entry = list.GetAt(i);
            int kind;
            // A name too short to have a kind names no music; the others still play.
            if (GetPlaylistEntryKind(entry, kind))
                m_musicPlayer->AddTrack(0, kind, 0, 100, entry);
        }
    } catch (...) {
        LogPrintf(GlobalLog, "EXCEPTION: Sounds initialization failed\n");
        m_soundReady = false;
    }
}

void CPlayerApp::UpdateMusic(float seconds) {
    try {
        if (!m_soundReady)
            return;
        // A hand-edited value outside its range would make the fade's volume
        // meaningless (negative) or one the sound buffer refuses (over 100).
        const settingInfo_t &range = *FindSettingInfo(SETTING_MUSIC_VOLUME_PERCENTAGE);
        const unsigned target = unsigned(ClampSetting(m_settings.Get(SETTING_MUSIC_VOLUME_PERCENTAGE).GetInt(),
                                                      range.minValue, range.maxValue));
        if (seconds < MUSIC_FADE_SECONDS) {
            m_musicPlayer->SetVolume(GetMusicFadeVolume(seconds, target));
            if (g_firstMusicUpdate) {
                m_musicPlayer->SetVolume(0);
                m_musicPlayer->SetPlayMode(m_settings.Get(SETTING_USE_PLAYLIST).GetInt() == 0, false);
                g_firstMusicUpdate = false;
            }
        } else if (!g_firstMusicUpdate && !g_musicFadeDone) {
            // The last frame of the fade falls short of the configured volume by
            // a few percent; the fade ends at the volume itself.
            m_musicPlayer->SetVolume(int(target));
            g_musicFadeDone = true;
        }
        if (m_musicPlayer)
            m_musicPlayer->Update();
    } catch (...) {
        LogPrintf(GlobalLog, "EXCEPTION: Update sounds failed\n");
        m_soundReady = false;
    }
}

void CPlayerApp::StopMusic() {
    if (!m_musicPlayer)
        return;
    m_musicPlayer->Stop(false);
    delete m_musicPlayer;
    m_musicPlayer = nullptr;
    // The device goes with the music it played. Left to the end of the process,
    // Wine's sound driver now and then crashes while the process exits.
    if (g_pDS)
        ReleaseDirectSound();
}

void CPlayerApp::ToggleMusicMute() {
    if (m_musicPlayer)
        m_musicPlayer->ToggleMuteAll();
}
