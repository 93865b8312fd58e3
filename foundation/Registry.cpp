#include "foundation/Registry.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

std::atomic<int> wow64Override(-1);

typedef void(WINAPI *GetNativeSystemInfoFn)(LPSYSTEM_INFO);
typedef BOOL(WINAPI *IsWow64ProcessFn)(HANDLE, PBOOL);

} // namespace

bool IsWow64() {
    int forced = wow64Override.load();
    if (forced >= 0)
        return forced != 0;
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (!kernel)
        return false;
    // Both are looked up at run time: Windows versions without them have no WOW64.
    if (!GetProcAddress(kernel, "GetNativeSystemInfo"))
        return false;
    IsWow64ProcessFn isWow64Process =
        reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void *>(GetProcAddress(kernel, "IsWow64Process")));
    if (!isWow64Process)
        return false;
    BOOL wow64 = FALSE;
    if (!isWow64Process(GetCurrentProcess(), &wow64))
        return false;
    return wow64 != FALSE;
}

void SetWow64Override(int answer) { wow64Override.store(answer < 0 ? -1 : (answer != 0 ? 1 : 0)); }

REGSAM RegistryAccess(REGSAM access, bool use64) {
    if (use64 && IsWow64())
        access |= KEY_WOW64_64KEY;
    return access;
}

bool CRegistryKey::Open(HKEY root, const std::string &subKey, REGSAM access) {
    Close();
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, access, &key) != ERROR_SUCCESS)
        return false;
    m_key = key;
    return true;
}

bool CRegistryKey::Create(HKEY root, const std::string &subKey, REGSAM access) {
    Close();
    HKEY key = nullptr;
    char noClass[] = "";
    if (RegCreateKeyExA(root, subKey.c_str(), 0, noClass, REG_OPTION_NON_VOLATILE, access, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    m_key = key;
    return true;
}

bool CRegistryKey::Close() {
    if (!m_key)
        return true;
    HKEY key = m_key;
    m_key = nullptr;
    return RegCloseKey(key) == ERROR_SUCCESS;
}

namespace {

// The whole data of one value of `type`, read into a buffer of its own size.
HRESULT ReadValueData(HKEY root, const std::string &subKey, const std::string &name, DWORD type,
                      bool use64, std::vector<BYTE> &data) {
    CRegistryKey key;
    if (!key.Open(root, subKey, RegistryAccess(KEY_READ, use64)))
        return E_FAIL;
    DWORD storedType = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key.Get(), name.c_str(), nullptr, &storedType, nullptr, &size) != ERROR_SUCCESS ||
        storedType != type)
        return E_FAIL;
    data.assign(size, 0);
    if (size > 0 &&
        RegQueryValueExA(key.Get(), name.c_str(), nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS)
        return E_FAIL;
    data.resize(size);
    return key.Close() ? S_OK : E_FAIL;
}

} // namespace

HRESULT ReadRegistryDword(HKEY root, const std::string &subKey, const std::string &name,
                          DWORD &value, bool use64) {
    // A REG_DWORD can be stored with any length: anything but exactly four bytes fails.
    std::vector<BYTE> data;
    if (FAILED(ReadValueData(root, subKey, name, REG_DWORD, use64, data)) || data.size() != sizeof(DWORD))
        return E_FAIL;
    std::memcpy(&value, data.data(), sizeof(DWORD));
    return S_OK;
}

HRESULT ReadRegistryString(HKEY root, const std::string &subKey, const std::string &name,
                           std::string &value, bool use64) {
    std::vector<BYTE> data;
    if (FAILED(ReadValueData(root, subKey, name, REG_SZ, use64, data)))
        return E_FAIL;
    if (data.empty())
        return S_OK;
    // The text ends at its first terminator, or with the data when it has none.
    size_t length = 0;
    while (length < data.size() && data[length] != '\0')
        ++length;
    value.assign(reinterpret_cast<const char *>(data.data()), length);
    return S_OK;
}

HRESULT WriteRegistryString(HKEY root, const std::string &subKey, const std::string &name,
                            const std::string &value, bool use64) {
    CRegistryKey key;
    if (!key.Create(root, subKey, RegistryAccess(KEY_SET_VALUE, use64)))
        return E_FAIL;
    if (RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.data()),
                       DWORD(value.size())) != ERROR_SUCCESS)
        return E_FAIL;
    RegFlushKey(key.Get());
    key.Close();
    return S_OK;
}

HRESULT DeleteRegistryValue(HKEY root, const std::string &subKey, const std::string &name,
                            bool use64) {
    CRegistryKey key;
    if (!key.Open(root, subKey, RegistryAccess(KEY_SET_VALUE, use64)))
        return E_FAIL;
    if (RegDeleteValueA(key.Get(), name.c_str()) != ERROR_SUCCESS)
        return E_FAIL;
    return key.Close() ? S_OK : E_FAIL;
}
