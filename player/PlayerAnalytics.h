#pragma once
// What the player tells the analytics service: one client per run, the machine
// and the run described in user properties, the start-up time and the first
// screen view, and a keep-alive hit from the frame loop every five minutes.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class GoogleAnalytics4;

const float ANALYTICS_KEEP_ALIVE_SECONDS = 300.0f;
const float ANALYTICS_NEW_VIEW_SECONDS = 1800.0f;

// The facts of one run that the user properties carry.
struct PlayerRunFacts {
    bool wallpaper;
    unsigned backBufferWidth;
    unsigned backBufferHeight;
    std::string languageCode;       // "de", "fr", "ru" or "en"
    std::vector<RECT> monitors;     // the player's monitor table, in order
};

// The product's name with every blank made "_".
std::string MakeAnalyticsAppName(const std::string &productName);
// "Veloran/Screensaver" or "Veloran/Wallpaper".
std::string MakePlayerPageName(const std::string &appName, bool wallpaper);

// A client for this installation's next session: null when the installation has
// no client id. Counts the session.
std::shared_ptr<GoogleAnalytics4> CreatePlayerAnalytics();

// Sets the app name and version, the screen resolution, the language and the
// user properties of the machine and the run.
void DescribePlayerRun(GoogleAnalytics4 &client, const PlayerRunFacts &facts);

// The start-up hits: the timing (`seconds` of the player's timer, as
// milliseconds) and the first screen view. Returns the page name.
std::string SendPlayerStartHits(GoogleAnalytics4 &client, const PlayerRunFacts &facts, float seconds);

enum KeepAliveHit {
    KEEP_ALIVE_NONE,
    KEEP_ALIVE_EVENT,         // "supportSession"
    KEEP_ALIVE_SCREEN_VIEW    // after a long gap (the machine slept): a new view
};

// Which hit the frame loop owes at `now`, given the time of the last hit.
KeepAliveHit ChooseKeepAliveHit(float now, float lastHit);

// Sends the hit the frame loop owes, if any, and moves `lastHit` to `now` then.
// Returns whether a hit was sent.
bool SendKeepAliveHit(GoogleAnalytics4 &client, const std::string &pageName, float now, float &lastHit);

// The Windows version from the registry: "major.minor" of the version numbers,
// else the CurrentVersion text, else "Unknown".
std::string ReadWindowsVersionKey();
