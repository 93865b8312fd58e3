#include "player/PlayerApp.h"

#include "foundation/AnalyticsSession.h"
#include "foundation/Analytics.h"
#include "foundation/ComReference.h"
#include "foundation/Log.h"
#include "foundation/SettingsValues.h"
#include "player/GammaRamp.h"
#include "player/MonitorPower.h"
#include "player/MovieLayout.h"
#include "player/PlayerAnalytics.h"
#include "player/PlayerGraphics.h"
#include "player/PlayerModes.h"

#include <SDL.h>
#include <mmsystem.h>

#include <new>

namespace {

const char kMovieFileName[] = "Veloran.swf";
const int kFramesPerSecond = 25;
const DWORD kRestingWaitMs = 250;

} // namespace

tu_file *GameswfFileOpener(const char *fileName) {
    if (!fileName)
        return nullptr;
    tu_file *file = new tu_file(fileName, "rb");
    if (file->get_error() == TU_FILE_NO_ERROR)
        return file;
    delete file;

    const void *bytes = nullptr;
    DWORD size = 0;
    if (!FindPlayerResource(fileName, bytes, size))
        return nullptr;
    file = new tu_file(tu_file::memory_buffer);
    file->m_write(bytes, int(size), file->m_data);
    file->m_seek(0, file->m_data);
    return file;
}

void GameswfFsCommandCallback(gameswf::character *, const char *, const char *) {}

void GameswfLogCallback(bool, const char *) {}

void CPlayerApp::RegisterGameswfCallbacks() {
    gameswf::register_file_opener_callback(GameswfFileOpener);
    gameswf::register_fscommand_callback(GameswfFsCommandCallback);
    gameswf::register_log_callback(GameswfLogCallback);
    gameswf::set_render_handler(gameswf::create_render_handler_d3d(m_device.Get()));
}

void CPlayerApp::ComputeViewport() {
    const MovieViewport viewport =
        ComputeMovieViewport(m_width, m_height, m_settings.Get(SETTING_WIDESCREEN_MODE).GetInt() != 0);
    m_viewportX = viewport.x;
    m_viewportY = viewport.y;
    m_viewportWidth = viewport.width;
    m_viewportHeight = viewport.height;
}

void CPlayerApp::DrawLogo() {
    const LogoPlacement logo = ComputeLogoPlacement(m_width, m_height, m_viewportHeight);
    m_logoScale = logo.scale;
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    m_device->BeginScene();
    if (m_logoTexture)
        DrawTexturedQuad(m_device.Get(), logo.x, logo.y, logo.width, logo.height, m_logoTexture.Get());
    m_device->EndScene();
    m_device->Present(nullptr, nullptr, nullptr, nullptr);
}

void CPlayerApp::ShowStartupLogo() {
    const char *logo = m_wallpaper ? "veloran_logo_wp.jpg" : "veloran_logo_sc.jpg";
    AdoptReference(m_logoTexture, LoadTextureFromFileOrResource(m_device.Get(), logo));
    DrawLogo();
}

void CPlayerApp::LoadMovie() {
    try {
        m_movie = m_gameswfPlayer->load_file(kMovieFileName);
    } catch (const std::bad_alloc &) {
        // Memory ran out while loading: a movie that does not load.
    }
    if (!m_movie) {
        // The logo (or a black screen) stays up; the run goes on without a movie.
        LogPrintf(GlobalLog, "FAILED to load movie: %s\n", kMovieFileName);
        return;
    }
    m_movie->set_display_viewport(m_viewportX, m_viewportY, m_viewportWidth, m_viewportHeight);
    m_logoTexture.Reset();
}

void CPlayerApp::OpenMonitorPowerWatch() {
    m_powerNotify = RegisterPowerSettingNotification(m_window, &MonitorPowerGuid(), DEVICE_NOTIFY_WINDOW_HANDLE);
    if (m_powerNotify) {
        LogPrintf(GlobalLog, "Register power setting notifications SUCCESSFUL\n");
        return;
    }
    m_monitorDevice = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_monitorDevice != INVALID_HANDLE_VALUE)
        LogPrintf(GlobalLog, "Get monitor device handle SUCCESSFUL\n");
}

void CPlayerApp::CloseMonitorPowerWatch() {
    if (m_powerNotify && UnregisterPowerSettingNotification(m_powerNotify))
        m_powerNotify = nullptr;
    if (m_monitorDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(m_monitorDevice);
        m_monitorDevice = INVALID_HANDLE_VALUE;
    }
}

void CPlayerApp::CheckWallpaperPause(DWORD &lastCheck) {
    const DWORD now = timeGetTime();
    if (now - lastCheck <= 1000)
        return;
    if (m_pausedByScreensaver && m_stopped && !IsModeRunning(SCREENSAVER_MUTEX_NAME)) {
        m_stopped = false;
        m_pausedByScreensaver = 0;
        LogPrintf(GlobalLog, "Wallpaper resumed after the screensaver at %u frames\n", m_framesDrawn);
    }
    if (m_pauseEvent && WaitForSingleObject(m_pauseEvent, 0) == WAIT_OBJECT_0 && !m_stopped) {
        m_stopped = true;
        m_pausedByScreensaver = 1;
        LogPrintf(GlobalLog, "Wallpaper paused for a screensaver after %u frames\n", m_framesDrawn);
    }
    lastCheck = now;
}

void CPlayerApp::DrawFrame(float &lastAdvance) {
    const float now = m_clock->GetTime();
    ++m_framesDrawn;
    if (!m_movie) {
        lastAdvance = now;
        DrawLogo();
        return;
    }
    m_movie->advance(now - lastAdvance);
    lastAdvance = now;
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
    m_movie->display();
    m_device->Present(nullptr, nullptr, nullptr, nullptr);
}

void CPlayerApp::PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, m_window, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            m_quit = true;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // Broadcasts posted rather than sent would otherwise pile up in the queue.
    while (m_broadcastWindow && PeekMessageA(&message, m_broadcastWindow, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
}

void CPlayerApp::StartAnalytics() {
    if (m_buildHash.empty())
        FindBuildHash(m_buildHash);
    m_analytics = CreatePlayerAnalytics();
    if (!m_analytics)
        return;
    PlayerRunFacts facts;
    facts.wallpaper = m_wallpaper;
    facts.backBufferWidth = m_presentParameters.BackBufferWidth;
    facts.backBufferHeight = m_presentParameters.BackBufferHeight;
    facts.languageCode = GetLanguageCode();
    for (const MonitorInfo &monitor : m_displays.Monitors())
        facts.monitors.push_back(monitor.monitorRect);
    DescribePlayerRun(*m_analytics, facts);
    m_pageName = SendPlayerStartHits(*m_analytics, facts, m_clock->GetTime());
    m_lastHitTime = m_clock->GetTime();
}

void CPlayerApp::Run() {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency))
        m_clock = new CQueryPerformanceTimer();
    else
        m_clock = new CMultimediaTimer();

    if (!m_wallpaper) {
        SDL_ShowCursor(0);
        ShowCursor(FALSE);
    }
    m_gameswfPlayer = new gameswf::player();

    SetDefaultSettings();
    LoadSettings();
    const int curMonitor = m_settings.Get(SETTING_CUR_MONITOR).GetInt();
    m_curMonitor = curMonitor < 0 ? 0 : UINT(curMonitor);
    m_showBlackScreens = m_settings.Get(SETTING_SHOW_BLACK_SCREENS).GetInt();

    CreateWindowAndDevice();
    if (!m_device)
        return;
    if (m_wallpaper) {
        CreateBroadcastWindow();
        AddTrayIcon();
        WatchWallpaper();
    }

    if (!m_wallpaper && m_settings.Get(SETTING_SHOW_BLACK_SCREENS).GetInt() != 0) {
        CreateBlackWindows();
        SetForegroundWindow(m_window);
    }

    RegisterGameswfCallbacks();

    if (!IsAnalyticsDisabled())
        StartAnalytics();

    if (m_wallpaper)
        ReadRunAtStartup();

    const int gammaControl = m_settings.Get(SETTING_GAMMA_CONTROL).GetInt();
    if (IsGammaChangeNeeded(gammaControl)) {
        const float gamma = GammaFromSetting(gammaControl);
        ApplyGammaRamp(m_device.Get(), ChooseGammaCurve(gamma), gamma);
    }

    if (!m_wallpaper)
        StartMusic();

    ComputeViewport();

    // Stopped belongs to the wallpaper's tray menu: the screensaver always plays.
    // A stopped wallpaper hides its window, so the desktop shows its own picture
    // instead of an empty black window until the tray's Start.
    if (m_wallpaper && m_settings.Get(SETTING_STOPPED).GetInt() != 0)
        StopPlayback();
    else
        ShowStartupLogo();

    LoadMovie();
    OpenMonitorPowerWatch();

    unsigned frameCount = 0;
    const DWORD loopStart = timeGetTime();
    DWORD lastCheck = loopStart;
    m_startTime = m_clock->GetTime();
    float lastAdvance = m_startTime;
    m_frameLimiter.SetRate(kFramesPerSecond);
    m_quit = false;
    bool screensaverRunning = false;

    do {
        if (m_quitEvent && WaitForSingleObject(m_quitEvent, 0) == WAIT_OBJECT_0)
            m_quit = true;
        if (m_wallpaper)
            CheckWallpaperPause(lastCheck);

        m_frameLimiter.BeginFrame();
        ++frameCount;

        if (m_analytics)
            SendKeepAliveHit(*m_analytics, m_pageName, m_clock->GetTime(), m_lastHitTime);

        UpdateMusic(m_clock->GetTime() - m_startTime);

        if (!m_powerNotify && m_monitorDevice != INVALID_HANDLE_VALUE) {
            BOOL on = TRUE;
            if (GetDevicePowerState(m_monitorDevice, &on))
                m_monitorOn = on != FALSE;
        }

        if (m_wallpaper && !m_stopped) {
            BOOL running = FALSE;
            if (SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0) &&
                (running != FALSE) != screensaverRunning) {
                screensaverRunning = running != FALSE;
                LogPrintf(GlobalLog, "Screensaver is %s now\n", screensaverRunning ? "RUNNING" : "NOT RUNNING");
            }
            if (HasWallpaperChanged())
                StopForWallpaperChange();
        }

        const bool drawing = m_monitorOn && !screensaverRunning && !m_stopped;
        if (drawing)
            DrawFrame(lastAdvance);

        m_frameLimiter.EndFrame();
        // With nothing to draw the loop rests longer, so a stopped or paused
        // wallpaper costs next to nothing; a message or the quit event wakes it.
        if (!drawing && m_quitEvent &&
            MsgWaitForMultipleObjects(1, &m_quitEvent, FALSE, kRestingWaitMs, QS_ALLINPUT) == WAIT_OBJECT_0)
            m_quit = true;
        PumpMessages();
    } while (!m_quit);

    const float seconds = float(timeGetTime() - loopStart) * 0.001f;
    LogPrintf(GlobalLog, "FPS: %u\n", seconds > 0.0f ? unsigned(float(frameCount) / seconds) : 0u);
    LogPrintf(GlobalLog, "Frames drawn: %u\n", m_framesDrawn);

    CloseMonitorPowerWatch();
    if (m_wallpaper) {
        RemoveTrayIcon();
        RemoveTrayHook();
        DestroyBroadcastWindow();
        WriteRunAtStartup();
    }
    StopMusic();
    // The movie's textures and buffers live on the device: they go first, or
    // their release would reach into a device that no longer exists.
    m_movie = nullptr;
    ReleaseDevice();
    if (m_wallpaper)
        RestoreDesktop();
}
