// The settings tree's stored forms. The input is taken once as the data of a
// registry value and once as a text file. A value parsed from the registry form
// and written back parses to the same value (within the six decimals of "%f");
// a tree loaded from a text file, saved and loaded again is the same tree
// (floats within the six significant digits the file keeps), unless it holds
// what the text form cannot carry.
#include "foundation/Node.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_input, g_saved;

void Fail(const char *what) {
    std::fprintf(stderr, "node: %s\n", what);
    std::abort();
}

bool WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

bool CloseEnough(float a, float b, float relative, float absolute) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(a - b) <= absolute + relative * std::fabs(a);
}

bool SameValue(const Node::Value &a, const Node::Value &b, float relative, float absolute);

bool SameTree(const Node &a, const Node &b, float relative, float absolute) {
    const auto &left = a.GetEntries();
    const auto &right = b.GetEntries();
    if (left.size() != right.size())
        return false;
    for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r)
        if (l->first != r->first || !SameValue(l->second, r->second, relative, absolute))
            return false;
    return true;
}

bool SameValue(const Node::Value &a, const Node::Value &b, float relative, float absolute) {
    if (a.GetType() != b.GetType())
        return false;
    switch (a.GetType()) {
    case Node::Value::TYPE_SUBTREE: return SameTree(*a.GetNode(), *b.GetNode(), relative, absolute);
    case Node::Value::TYPE_FLOAT: return CloseEnough(a.GetFloat(), b.GetFloat(), relative, absolute);
    case Node::Value::TYPE_INT: return a.GetInt() == b.GetInt();
    case Node::Value::TYPE_STRING: return a.GetString() == b.GetString();
    default: return true;
    }
}

// A leaf of an empty key inside a subtree is saved under a path that ends in
// "/", which addresses the subtree itself when read back: the text form cannot
// carry it.
bool HasEmptyInnerLeafKey(const Node &tree, bool root) {
    for (const auto &entry : tree.GetEntries()) {
        const Node *child = entry.second.GetNode();
        if (child ? HasEmptyInnerLeafKey(*child, false) : (!root && entry.first.empty()))
            return true;
    }
    return false;
}

void CheckStoredValue(const uint8_t *data, size_t size) {
    Node::Value value;
    if (Node::ParseStoredValue(std::string(reinterpret_cast<const char *>(data), size), value) != Node::STORED_VALUE)
        return;
    std::string text;
    bool stored = Node::FormatStoredValue(value, text);
    if (value.GetType() == Node::Value::TYPE_STRING) {
        const std::string string = value.GetString();
        if (stored == string.empty())
            Fail("a text is stored exactly when it is not empty");
        // Blanks after "3: " are skipped when reading, as "%u: %[^\t]" does.
        if (string.empty() || std::isspace(static_cast<unsigned char>(string[0])))
            return;
    } else if (!stored) {
        Fail("a number is not stored");
    }
    Node::Value again;
    if (Node::ParseStoredValue(text, again) != Node::STORED_VALUE || !SameValue(value, again, 0.0f, 5e-7f))
        Fail("a stored value reads back otherwise");
}

void CheckTextFile(const uint8_t *data, size_t size) {
    if (!WriteFile(g_input, data, size))
        return;
    Node tree;
    if (!tree.LoadFromFile(g_input))
        Fail("an existing file does not load");
    if (HasEmptyInnerLeafKey(tree, true))
        return;
    tree.SaveToFile(g_saved);
    Node again;
    if (!again.LoadFromFile(g_saved))
        Fail("a saved tree does not load");
    if (!SameTree(tree, again, 5e-6f, 0.0f))
        Fail("a saved tree loads back otherwise");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string base = "/tmp/veloran-fuzz-node-" + std::to_string(getpid());
    g_input = base + ".txt";
    g_saved = base + "-saved.txt";
    std::atexit([] {
        std::remove(g_input.c_str());
        std::remove(g_saved.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckStoredValue(data, size);
    CheckTextFile(data, size);
    return 0;
}
