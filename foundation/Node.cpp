#include "foundation/Node.h"

#include "foundation/Log.h"
#include "foundation/Registry.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace {

// Lines of the text-file form are read through buffers of this size.
const int kFileLineSize = 200;

std::atomic<int> instanceCount(0);

void SplitPath(const std::string &path, std::string &head, std::string &rest) {
    size_t slash = path.find('/');
    if (slash == std::string::npos) {
        head = path;
        rest.clear();
    } else {
        head = path.substr(0, slash);
        rest = path.substr(slash + 1);
    }
}

bool ParseInt(const std::string &text, int &value) {
    const char *start = text.c_str();
    char *end = nullptr;
    errno = 0;
    // Base 0 reads like "%i": 0x starts a hexadecimal number, 0 an octal one.
    long long number = std::strtoll(start, &end, 0);
    if (end == start || errno == ERANGE || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    value = int(number);
    return true;
}

bool ParseFloat(const std::string &text, float &value) {
    const char *start = text.c_str();
    char *end = nullptr;
    errno = 0;
    float number = std::strtof(start, &end);
    if (end == start || (errno == ERANGE && std::isinf(number)))
        return false;
    value = number;
    return true;
}

} // namespace

Node::Value::Value() : m_float(0.0f), m_int(0), m_type(TYPE_UNSET) {}
Node::Value::Value(int value) : m_float(0.0f), m_int(value), m_type(TYPE_INT) {}
Node::Value::Value(float value) : m_float(value), m_int(0), m_type(TYPE_FLOAT) {}
Node::Value::Value(std::string value)
    : m_float(0.0f), m_int(0), m_string(std::move(value)), m_type(TYPE_STRING) {}
Node::Value::Value(const char *value)
    : m_float(0.0f), m_int(0), m_string(value ? value : ""), m_type(TYPE_STRING) {}

Node::Value::Value(Node *child) : m_float(0.0f), m_int(0), m_type(TYPE_SUBTREE) {
    if (child) {
        // A node that another value already holds is shared, not owned twice.
        m_child = child->weak_from_this().lock();
        if (!m_child)
            m_child.reset(child);
    }
}

int Node::Value::GetInt() const { return m_type == TYPE_INT ? m_int : 0; }
bool Node::Value::GetBool() const { return m_type == TYPE_INT && m_int != 0; }
float Node::Value::GetFloat() const { return m_type == TYPE_FLOAT ? m_float : 0.0f; }
std::string Node::Value::GetString() const { return m_type == TYPE_STRING ? m_string : std::string(); }
Node *Node::Value::GetNode() const { return m_type == TYPE_SUBTREE ? m_child.get() : nullptr; }

Node::Node() : m_use64(IsWow64()) { ++instanceCount; }

Node::~Node() { --instanceCount; }

int Node::GetInstanceCount() { return instanceCount.load(); }

Node::Value &Node::Get(const std::string &path) {
    Node *node = this;
    std::string remaining = path;
    std::string head, rest;
    for (;;) {
        SplitPath(remaining, head, rest);
        auto it = node->m_entries.find(head);
        if (it == node->m_entries.end()) {
            if (rest.empty())
                return node->m_entries[head];
            Node *child = new Node();
            node->m_entries[head] = Value(child);
            node = child;
        } else {
            if (rest.empty())
                return it->second;
            Node *child = it->second.GetNode();
            if (!child)
                throw KeyNotFound();
            node = child;
        }
        remaining.swap(rest);
    }
}

Node::Value &Node::GetOrFallback(const std::string &path, const std::string &fallbackPath) {
    Value &value = Get(path);
    if (value.GetType() == Value::TYPE_UNSET)
        return Get(fallbackPath);
    return value;
}

bool Node::IsSubtree(const std::string &path) const {
    const Node *node = this;
    std::string remaining = path;
    std::string head, rest;
    for (;;) {
        SplitPath(remaining, head, rest);
        auto it = node->m_entries.find(head);
        if (it == node->m_entries.end())
            return false;
        if (rest.empty())
            return it->second.GetType() == Value::TYPE_SUBTREE;
        node = it->second.GetNode();
        if (!node)
            return false;
        remaining.swap(rest);
    }
}

bool Node::FormatStoredValue(const Value &value, std::string &text) {
    char buffer[128];
    switch (value.GetType()) {
    case Value::TYPE_FLOAT:
        std::snprintf(buffer, sizeof(buffer), "%u: %f", unsigned(Value::TYPE_FLOAT), double(value.GetFloat()));
        text = buffer;
        return true;
    case Value::TYPE_INT:
        std::snprintf(buffer, sizeof(buffer), "%u: %i", unsigned(Value::TYPE_INT), value.GetInt());
        text = buffer;
        return true;
    case Value::TYPE_STRING: {
        std::string string = value.GetString();
        if (string.empty())
            return false;
        text = "3: ";
        text += string.c_str();
        return true;
    }
    default:
        return false;
    }
}

Node::StoredForm Node::ParseStoredValue(const std::string &data, Value &value) {
    // The data is read as a C text: it ends at its first zero byte.
    std::string text = data.substr(0, data.find('\0'));
    if (text.size() < 3 || text[1] != ':' || text[2] != ' ')
        return STORED_UNKNOWN;
    int type = text[0] - '0';
    if (type != Value::TYPE_FLOAT && type != Value::TYPE_INT && type != Value::TYPE_STRING)
        return STORED_UNKNOWN;

    // Like "%u: %[^\t]": blanks after the colon are skipped and the value ends at
    // the first tab.
    size_t start = 2;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    size_t tab = text.find('\t', start);
    std::string body = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);

    if (type == Value::TYPE_STRING) {
        value = Value(body);
        return STORED_VALUE;
    }
    if (type == Value::TYPE_INT) {
        int number = 0;
        if (!ParseInt(body, number))
            return STORED_BAD_NUMBER;
        value = Value(number);
        return STORED_VALUE;
    }
    float number = 0.0f;
    if (!ParseFloat(body, number))
        return STORED_BAD_NUMBER;
    value = Value(number);
    return STORED_VALUE;
}

void Node::SaveLeaves(std::ostream &file, const std::string &prefix) const {
    for (const auto &entry : m_entries) {
        const Value &value = entry.second;
        std::string path = prefix + entry.first;
        if (value.GetType() == Value::TYPE_SUBTREE) {
            if (const Node *child = value.GetNode())
                child->SaveLeaves(file, path + "/");
            continue;
        }
        file << path << '\n' << value.GetType() << '\n';
        switch (value.GetType()) {
        case Value::TYPE_FLOAT:
            file << value.GetFloat() << '\n';
            break;
        case Value::TYPE_INT:
            file << value.GetInt() << '\n';
            break;
        case Value::TYPE_STRING:
            file << value.GetString() << '\n';
            break;
        default:
            break;
        }
    }
}

void Node::SaveToFile(const std::string &path) const {
    // Binary, so every line ends with a bare line feed.
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file)
        return;
    SaveLeaves(file, std::string());
}

bool Node::LoadFromFile(const std::string &path) {
    std::ifstream file(path);
    if (!file)
        return false;
    const std::streamsize skipAll = std::numeric_limits<std::streamsize>::max();
    char line[kFileLineSize];
    while (file.getline(line, kFileLineSize)) {
        std::string valuePath(line);
        int type = 0;
        if (!(file >> type))
            break;
        file.ignore(skipAll, '\n');
        Value value;
        if (type == Value::TYPE_FLOAT) {
            float number = 0.0f;
            if (!(file >> number))
                break;
            file.ignore(skipAll, '\n');
            value = Value(number);
        } else if (type == Value::TYPE_INT) {
            int number = 0;
            if (!(file >> number))
                break;
            file.ignore(skipAll, '\n');
            value = Value(number);
        } else if (type == Value::TYPE_STRING) {
            if (!file.getline(line, kFileLineSize))
                break;
            value = Value(line);
        } else {
            continue;
        }
        try {
            Get(valuePath) = value;
        } catch (const KeyNotFound &) {
            LogPrintf(GlobalLog, "Node::LoadFromFile: skipped \"%s\": its path goes through a value that is not a subtree\n",
                      valuePath.c_str());
        }
    }
    return true;
}
