#pragma once
// Registry access outside the settings tree. Results are S_OK or E_FAIL; the
// functions never log and never throw, and on failure leave the out value as it
// was. `use64` asks for the 64-bit registry view, which takes effect only for a
// 32-bit process on 64-bit Windows.

#include <windows.h>

#include <string>

// True when a 32-bit process runs on 64-bit Windows.
bool IsWow64();

// Tests inject the answer of IsWow64 (the 64-bit test build never sees true):
// -1 asks the system again, 0 or 1 forces the answer.
void SetWow64Override(int answer);

// The access mask for `access` with KEY_WOW64_64KEY added when `use64` is set and
// IsWow64 is true at the time of the call.
REGSAM RegistryAccess(REGSAM access, bool use64);

// Reads a REG_DWORD value of exactly four bytes.
HRESULT ReadRegistryDword(HKEY root, const std::string &subKey, const std::string &name,
                          DWORD &value, bool use64);
// Reads a REG_SZ value up to its first zero byte. A value of zero bytes succeeds
// and leaves `value` unchanged.
HRESULT ReadRegistryString(HKEY root, const std::string &subKey, const std::string &name,
                           std::string &value, bool use64);
// Writes `value` as REG_SZ without a terminating zero, creating the key as needed.
HRESULT WriteRegistryString(HKEY root, const std::string &subKey, const std::string &name,
                            const std::string &value, bool use64);
HRESULT DeleteRegistryValue(HKEY root, const std::string &subKey, const std::string &name,
                            bool use64);

// An open registry key that closes itself; `Close` reports the close result to
// callers for whom it counts.
class CRegistryKey {
public:
    CRegistryKey() : m_key(nullptr) {}
    ~CRegistryKey() { Close(); }
    CRegistryKey(const CRegistryKey &) = delete;
    CRegistryKey &operator=(const CRegistryKey &) = delete;

    bool Open(HKEY root, const std::string &subKey, REGSAM access);
    bool Create(HKEY root, const std::string &subKey, REGSAM access);
    // True when the key was closed (or was not open).
    bool Close();

    HKEY Get() const { return m_key; }

private:
    HKEY m_key;
};
