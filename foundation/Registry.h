#pragma once
// Registry access outside the settings tree. Results are S_OK or E_FAIL; the
// functions never log and never throw. `use64` asks for the 64-bit registry view,
// which takes effect only for a 32-bit process on 64-bit Windows.

#include <windows.h>

#include <string>

// True when a 32-bit process runs on 64-bit Windows.
bool IsWow64();

// Tests inject the answer of IsWow64 (the 64-bit test build never sees true):
// -1 asks the system again, 0 or 1 forces the answer.
void SetWow64Override(int answer);

// The access mask for `access` with KEY_WOW64_64KEY added by the view rule.
REGSAM RegistryAccess(REGSAM access, bool use64);

HRESULT ReadRegistryDword(HKEY root, const std::string &subKey, const std::string &name,
                          DWORD &value, bool use64);
HRESULT ReadRegistryString(HKEY root, const std::string &subKey, const std::string &name,
                           std::string &value, bool use64);
HRESULT WriteRegistryString(HKEY root, const std::string &subKey, const std::string &name,
                            const std::string &value, bool use64);
HRESULT DeleteRegistryValue(HKEY root, const std::string &subKey, const std::string &name,
                            bool use64);
