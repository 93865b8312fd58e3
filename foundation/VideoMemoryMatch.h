#pragma once
// The choices behind the video memory query, kept apart from the system calls:
// which display device belongs to a DirectDraw driver, and which video
// controller or diagnostics entry belongs to a Plug and Play device id.

#include <cstdint>
#include <string>
#include <vector>

namespace VideoMemoryMatch {

// The display-device flags the choice looks at.
const uint32_t ATTACHED_TO_DESKTOP = 0x1;
const uint32_t MIRRORING_DRIVER = 0x8;

struct DisplayDevice {
    std::string deviceName;     // "\\.\DISPLAY1"
    std::string deviceId;       // "PCI\VEN_...&DEV_..."
    uint32_t stateFlags;
};

// The first device that is attached to the desktop, is not a mirroring driver
// and whose name equals the driver name (any letter case); -1 when none is.
int SelectDisplayDevice(const std::vector<DisplayDevice> &devices, const std::string &driverName);

// True when `text` holds the device id. An empty id belongs to no device.
bool ContainsDeviceId(const std::wstring &text, const std::wstring &deviceId);

// Only the first this many video controllers that WMI returns are examined.
const size_t MAX_VIDEO_CONTROLLERS = 10;

struct VideoController {
    std::wstring pnpDeviceId;
    bool hasAdapterRam;
    uint32_t adapterRam;
};

// The memory of the first examined controller whose PNPDeviceID holds the id.
bool FindAdapterRam(const std::vector<VideoController> &controllers, const std::wstring &deviceId,
                    uint32_t &bytes);

// The leading decimal number of a text such as "2048 MB" (spaces before it are
// skipped), in megabytes, as bytes. Sizes of 4096 MB and more do not fit the
// 32-bit count and give its largest value. False when there is no number.
bool ParseDisplayMemory(const std::wstring &text, uint32_t &bytes);

struct DiagnosticsDevice {
    bool keyIsText;             // szKeyDeviceID was a text
    std::wstring keyDeviceId;
    std::wstring displayMemory; // szDisplayMemoryEnglish
};

// Every entry is examined; the last one whose key holds the id and whose memory
// text gives a number wins.
bool FindDiagnosticsMemory(const std::vector<DiagnosticsDevice> &devices, const std::wstring &deviceId,
                           uint32_t &bytes);

} // namespace VideoMemoryMatch
