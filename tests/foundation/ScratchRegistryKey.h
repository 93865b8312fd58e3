#pragma once
// A registry key of the running test's own, "Software\Merrowgate Tests\<test>-<pid>",
// removed with everything under it before and after the test. Both builds of the
// foundation tests run in one Wine prefix at the same time, hence the process id.
// The raw helpers talk to the registry directly, so the code under test is checked
// against what really is stored.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

class ScratchRegistryKey {
public:
    explicit ScratchRegistryKey(HKEY root = HKEY_CURRENT_USER) : m_root(root) {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/' || c == '\\')
                c = '_';
        m_path = "Software\\Merrowgate Tests\\" + name + "-" + std::to_string(GetCurrentProcessId());
        Remove();
    }
    ~ScratchRegistryKey() { Remove(); }
    ScratchRegistryKey(const ScratchRegistryKey &) = delete;
    ScratchRegistryKey &operator=(const ScratchRegistryKey &) = delete;

    HKEY Root() const { return m_root; }
    const std::string &Path() const { return m_path; }
    // The path of a key below the scratch key ("" is the scratch key itself).
    std::string Below(const std::string &relative) const {
        return relative.empty() ? m_path : m_path + "\\" + relative;
    }

    // Stores exactly `bytes`. The registry adds a terminating zero to a text whose
    // next byte in memory is zero, so the bytes are copied in front of one that is not.
    void SetRaw(const std::string &relative, const std::string &name, DWORD type,
                const std::string &bytes) const {
        std::vector<BYTE> data(bytes.begin(), bytes.end());
        data.push_back('#');
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(m_root, Below(relative).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        LONG result = RegSetValueExA(key, name.c_str(), 0, type, data.data(), DWORD(bytes.size()));
        RegCloseKey(key);
        ASSERT_EQ(result, ERROR_SUCCESS) << "value " << name.substr(0, 40);
    }

    void CreateKey(const std::string &relative) const {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(m_root, Below(relative).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The stored data exactly as the registry holds it, texts converted from the
    // registry's UTF-16 to the ANSI code page; false when the value is missing.
    bool QueryRaw(const std::string &relative, const std::string &name, DWORD &type,
                  std::string &bytes) const {
        HKEY key = nullptr;
        if (RegOpenKeyExA(m_root, Below(relative).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        std::wstring wideName = Widen(name);
        DWORD size = 0;
        std::vector<BYTE> data;
        bool found = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
        if (found) {
            data.resize(size + 2);
            found = RegQueryValueExW(key, wideName.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
            data.resize(size);
        }
        RegCloseKey(key);
        if (!found)
            return false;
        if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
            int chars = int(data.size() / sizeof(WCHAR));
            bytes.assign(size_t(chars) * 2, '\0');
            int n = chars == 0 ? 0
                               : WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR *>(data.data()), chars,
                                                     &bytes[0], int(bytes.size()), nullptr, nullptr);
            bytes.resize(size_t(n));
        } else {
            bytes.assign(data.begin(), data.end());
        }
        return true;
    }

    // A text as stored: the text itself, with the terminating zero that the
    // registry may have added removed.
    bool QueryText(const std::string &relative, const std::string &name, std::string &text) const {
        DWORD type = 0;
        if (!QueryRaw(relative, name, type, text) || type != REG_SZ)
            return false;
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        return true;
    }

    bool HasValue(const std::string &relative, const std::string &name) const {
        DWORD type = 0;
        std::string bytes;
        return QueryRaw(relative, name, type, bytes);
    }

    bool HasKey(const std::string &relative) const {
        HKEY key = nullptr;
        if (RegOpenKeyExA(m_root, Below(relative).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

private:
    static std::wstring Widen(const std::string &text) {
        if (text.empty())
            return std::wstring();
        std::wstring wide(text.size(), L'\0');
        int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &wide[0], int(wide.size()));
        wide.resize(size_t(n));
        return wide;
    }

    void Remove() const {
        RegDeleteTreeA(m_root, m_path.c_str());
        RegDeleteKeyA(m_root, m_path.c_str());
    }

    HKEY m_root;
    std::string m_path;
};

// Compares two texts; a failure names their lengths and the first difference
// instead of printing texts thousands of characters long.
inline ::testing::AssertionResult SameText(const std::string &actual, const std::string &expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << "texts of " << actual.size() << " and " << expected.size()
                                         << " characters differ at " << at << ": \""
                                         << actual.substr(at, 20) << "\" vs \"" << expected.substr(at, 20) << "\"";
}
