#pragma once
// The settings tree: an ordered map from key texts to typed values, where a value
// can itself be a tree. "/" in a path addresses values inside nested trees.

#include <windows.h>

#include <map>
#include <string>

class Node {
public:
    // Thrown when a path goes through a value that is not a subtree.
    class KeyNotFound {};

    class Value {
    public:
        enum Type { TYPE_SUBTREE = 0, TYPE_FLOAT = 1, TYPE_INT = 2, TYPE_STRING = 3, TYPE_UNSET = 4 };

        Value();
        Value(int value);
        Value(float value);
        Value(const std::string &value);
        Value(const char *value);
        Value(Node *child);

        int GetType() const { return m_type; }
        int GetInt() const;
        bool GetBool() const;
        float GetFloat() const;
        std::string GetString() const;
        Node *GetNode() const;

    private:
        Node *m_child;       // owned by the Node that holds this entry
        float m_float;
        int m_int;
        std::string m_string;
        int m_type;
    };

    Node();
    ~Node();
    // A tree owns its subtrees: copying one would free them twice.
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    Value &Get(const std::string &path);
    Value &GetOrFallback(const std::string &path, const std::string &fallbackPath);
    bool IsSubtree(const std::string &path) const;

    bool SaveToRegistry(HKEY root, const std::string &subKey) const;
    bool LoadFromRegistry(HKEY root, const std::string &subKey);

    void SaveToFile(const std::string &path) const;
    bool LoadFromFile(const std::string &path);

    const std::map<std::string, Value> &GetEntries() const { return m_entries; }
    bool Uses64BitView() const { return m_use64; }

private:
    void Clear();
    void SaveLeaves(FILE *file, const std::string &prefix) const;

    std::map<std::string, Value> m_entries;
    bool m_use64;
};
