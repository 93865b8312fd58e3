// The settings tree's registry form.
#include "foundation/Node.h"

#include "foundation/Log.h"
#include "foundation/Registry.h"

#include <vector>

namespace {

// Registry names and data longer than this (names with their terminating zero)
// are skipped when loading.
const DWORD kRegistryBufferSize = 2048;

} // namespace

REGSAM Node::Access(REGSAM access) const { return m_use64 ? (access | KEY_WOW64_64KEY) : access; }

bool Node::SaveToRegistry(HKEY root, const std::string &subKey) const {
    CRegistryKey key;
    if (!key.Create(root, subKey, Access(KEY_SET_VALUE)))
        return false;
    for (const auto &entry : m_entries) {
        const Value &value = entry.second;
        if (value.GetType() == Value::TYPE_SUBTREE) {
            const Node *child = value.GetNode();
            if (child && !child->SaveToRegistry(key.Get(), entry.first))
                return false;
            continue;
        }
        std::string text;
        if (!FormatStoredValue(value, text))
            continue;
        if (RegSetValueExA(key.Get(), entry.first.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE *>(text.data()), DWORD(text.size())) != ERROR_SUCCESS)
            return false;
    }
    RegFlushKey(key.Get());
    return true;
}

Node *Node::PlaceSubKey(const std::string &name) {
    try {
        if (!IsSubtree(name))
            Get(name) = Value(new Node());
        return Get(name).GetNode();
    } catch (const KeyNotFound &) {
        LogPrintf(GlobalLog, "Node::LoadFromRegistry: skipped sub-key \"%s\": its path goes through a value that is not a subtree\n",
                  name.c_str());
        return nullptr;
    }
}

bool Node::LoadFromRegistry(HKEY root, const std::string &subKey) {
    CRegistryKey key;
    if (!key.Open(root, subKey, Access(KEY_READ)))
        return false;
    char className[200];
    DWORD classLength = sizeof(className);
    DWORD valueCount = 0;
    if (RegQueryInfoKeyA(key.Get(), className, &classLength, nullptr, nullptr, nullptr, nullptr,
                         &valueCount, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;

    std::vector<char> name(kRegistryBufferSize);
    for (DWORD index = 0;; ++index) {
        if (RegEnumKeyA(key.Get(), index, name.data(), kRegistryBufferSize) != ERROR_SUCCESS)
            break;
        std::string keyName(name.data());
        Node *child = PlaceSubKey(keyName);
        if (child && !child->LoadFromRegistry(key.Get(), keyName))
            return false;
    }

    // One byte more than the data limit: the registry keeps a terminating zero
    // behind a text written without one, and that zero does not count.
    std::vector<char> data(kRegistryBufferSize + 1);
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = kRegistryBufferSize;
        DWORD dataLength = DWORD(data.size());
        DWORD type = 0;
        if (RegEnumValueA(key.Get(), index, name.data(), &nameLength, nullptr, &type,
                          reinterpret_cast<BYTE *>(data.data()), &dataLength) != ERROR_SUCCESS)
            continue;
        if (dataLength > kRegistryBufferSize && data[kRegistryBufferSize] != '\0')
            continue;
        std::string valueName(name.data(), nameLength);
        Value value;
        switch (ParseStoredValue(std::string(data.data(), dataLength), value)) {
        case STORED_UNKNOWN:
            continue;
        case STORED_BAD_NUMBER:
            LogPrintf(GlobalLog, "Node::LoadFromRegistry: value \"%s\" holds no valid number; the default stays\n",
                      valueName.c_str());
            continue;
        case STORED_VALUE:
            break;
        }
        try {
            Get(valueName) = value;
        } catch (const KeyNotFound &) {
            LogPrintf(GlobalLog, "Node::LoadFromRegistry: skipped value \"%s\": its path goes through a value that is not a subtree\n",
                      valueName.c_str());
        }
    }
    return true;
}
