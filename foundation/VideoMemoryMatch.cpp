#include "foundation/VideoMemoryMatch.h"

#include <cctype>

namespace VideoMemoryMatch {

namespace {

bool EqualsIgnoringCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

} // namespace

int SelectDisplayDevice(const std::vector<DisplayDevice> &devices, const std::string &driverName) {
    for (size_t i = 0; i < devices.size(); ++i) {
        const DisplayDevice &d = devices[i];
        if (d.stateFlags & MIRRORING_DRIVER)
            continue;
        if (!(d.stateFlags & ATTACHED_TO_DESKTOP))
            continue;
        if (!EqualsIgnoringCase(d.deviceName, driverName))
            continue;
        return int(i);
    }
    return -1;
}

bool ContainsDeviceId(const std::wstring &text, const std::wstring &deviceId) {
    return !deviceId.empty() && text.find(deviceId) != std::wstring::npos;
}

bool FindAdapterRam(const std::vector<VideoController> &controllers, const std::wstring &deviceId,
                    uint32_t &bytes) {
    for (size_t i = 0; i < controllers.size() && i < MAX_VIDEO_CONTROLLERS; ++i) {
        const VideoController &c = controllers[i];
        if (c.hasAdapterRam && ContainsDeviceId(c.pnpDeviceId, deviceId)) {
            bytes = c.adapterRam;
            return true;
        }
    }
    return false;
}

bool ParseDisplayMemory(const std::wstring &text, uint32_t &bytes) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
        ++i;
    if (i == text.size() || text[i] < L'0' || text[i] > L'9')
        return false;
    const uint64_t limit = 0xFFFFFFFFull;
    uint64_t megabytes = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        megabytes = megabytes * 10 + uint64_t(text[i] - L'0');
        if (megabytes > limit)
            megabytes = limit + 1;      // stays above the limit however long the text
    }
    uint64_t value = megabytes > (limit >> 20) ? limit : megabytes << 20;
    bytes = uint32_t(value > limit ? limit : value);
    return true;
}

bool FindDiagnosticsMemory(const std::vector<DiagnosticsDevice> &devices, const std::wstring &deviceId,
                           uint32_t &bytes) {
    bool found = false;
    for (const DiagnosticsDevice &d : devices) {
        uint32_t value;
        if (d.keyIsText && ContainsDeviceId(d.keyDeviceId, deviceId) && ParseDisplayMemory(d.displayMemory, value)) {
            bytes = value;
            found = true;
        }
    }
    return found;
}

} // namespace VideoMemoryMatch
