#pragma once
// The settings tree: an ordered map from key texts to typed values, where a value
// can itself be a tree. "/" in a path addresses values inside nested trees.
//
// Registry form: one REG_SZ value per leaf holding "<type>: <value>" ("1: 0.500000",
// "2: 50", "3: de") and one sub-key per nested tree. Text-file form: three lines
// per leaf (full path, type number, value).

#include <windows.h>

#include <map>
#include <memory>
#include <string>

class Node : public std::enable_shared_from_this<Node> {
public:
    // Thrown when a path goes through a value that is not a subtree.
    class KeyNotFound {};

    class Value {
    public:
        enum Type { TYPE_SUBTREE = 0, TYPE_FLOAT = 1, TYPE_INT = 2, TYPE_STRING = 3, TYPE_UNSET = 4 };

        Value();
        Value(int value);
        Value(float value);
        Value(std::string value);
        Value(const char *value);
        // The tree that holds this value owns `child`. Copies of the value share
        // it, and it is freed with the last of them, so a subtree copied into a
        // second entry or replaced by a leaf is neither freed twice nor lost.
        Value(Node *child);

        // No accessor converts between types: a mismatch gives 0, false, an
        // empty text or null.
        int GetType() const { return m_type; }
        int GetInt() const;
        bool GetBool() const;
        float GetFloat() const;
        std::string GetString() const;
        Node *GetNode() const;

    private:
        std::shared_ptr<Node> m_child;
        float m_float;
        int m_int;
        std::string m_string;
        int m_type;
    };

    // What the registry text of one value gave.
    enum StoredForm {
        STORED_VALUE,       // a float, int or text
        STORED_UNKNOWN,     // not "1: ", "2: " or "3: " in front: not a settings value
        STORED_BAD_NUMBER   // a float or int whose number does not parse or does not fit
    };

    Node();
    ~Node();
    // A tree owns its subtrees; it is handed around by reference or pointer only.
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    // The value at `path`, created (with any missing subtrees) when missing.
    // Throws KeyNotFound when the path goes through a value that is not a subtree.
    Value &Get(const std::string &path);
    // The value at `path`, or the one at `fallbackPath` when that is unset.
    Value &GetOrFallback(const std::string &path, const std::string &fallbackPath);
    // True when `path` names a subtree; creates nothing.
    bool IsSubtree(const std::string &path) const;

    bool SaveToRegistry(HKEY root, const std::string &subKey) const;
    // Loads the stored values over the tree. A value that cannot be placed or
    // whose number does not parse is logged and skipped, so the default stays.
    bool LoadFromRegistry(HKEY root, const std::string &subKey);

    void SaveToFile(const std::string &path) const;
    bool LoadFromFile(const std::string &path);

    const std::map<std::string, Value> &GetEntries() const { return m_entries; }
    bool Uses64BitView() const { return m_use64; }

    // The registry text of a leaf; false for what is not stored (subtrees, unset
    // values and empty texts).
    static bool FormatStoredValue(const Value &value, std::string &text);
    // Parses registry data of the stored form into `value`.
    static StoredForm ParseStoredValue(const std::string &data, Value &value);

    // Nodes alive in the program, for leak and double-free checks.
    static int GetInstanceCount();

private:
    REGSAM Access(REGSAM access) const;
    void SaveLeaves(std::ostream &file, const std::string &prefix) const;
    // Places a subtree for the registry sub-key `name`; null when the name cannot
    // be placed.
    Node *PlaceSubKey(const std::string &name);

    std::map<std::string, Value> m_entries;
    bool m_use64;
};
