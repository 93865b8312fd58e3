#include "foundation/StoragePattern.h"

#include <cstring>

namespace Storage {

namespace {

unsigned char FoldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool IsWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsSpaceByte(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct Set {
    uint32_t bits[8] = {};
    void Add(unsigned c) { bits[c >> 5] |= 1u << (c & 31); }
    void AddRange(unsigned from, unsigned to) {
        for (unsigned c = from; c <= to; ++c)
            Add(c);
    }
    bool Has(unsigned c) const { return (bits[c >> 5] >> (c & 31)) & 1u; }
    void AddSet(const Set &other) {
        for (int i = 0; i < 8; ++i)
            bits[i] |= other.bits[i];
    }
    void Invert() {
        for (int i = 0; i < 8; ++i)
            bits[i] = ~bits[i];
    }
    // Case-insensitive matching: a letter in the set brings its other case.
    void FoldLetters() {
        for (unsigned c = 'a'; c <= 'z'; ++c) {
            unsigned upper = c - ('a' - 'A');
            if (Has(c) || Has(upper)) {
                Add(c);
                Add(upper);
            }
        }
    }
};

// The sets behind \d \w \s (upper-case letters invert them).
bool ClassEscapeSet(char letter, Set &set) {
    Set s;
    switch (letter) {
    case 'd': case 'D': s.AddRange('0', '9'); break;
    case 'w': case 'W':
        s.AddRange('a', 'z'); s.AddRange('A', 'Z'); s.AddRange('0', '9'); s.Add('_');
        break;
    case 's': case 'S':
        s.Add(' '); s.AddRange('\t', '\r');
        break;
    default: return false;
    }
    if (letter >= 'A' && letter <= 'Z')
        s.Invert();
    set = s;
    return true;
}

bool NamedClassSet(const std::string &name, Set &set) {
    Set s;
    for (unsigned c = 0; c < 128; ++c) {
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        bool in;
        if (name == "alpha") in = alpha;
        else if (name == "digit" || name == "d") in = digit;
        else if (name == "alnum") in = alpha || digit;
        else if (name == "w") in = alpha || digit || c == '_';
        else if (name == "upper") in = c >= 'A' && c <= 'Z';
        else if (name == "lower") in = c >= 'a' && c <= 'z';
        else if (name == "space" || name == "s") in = IsSpaceByte((unsigned char)c);
        else if (name == "blank") in = c == ' ' || c == '\t';
        else if (name == "xdigit") in = HexValue(char(c)) >= 0;
        else if (name == "punct") in = c > 32 && c < 127 && !alpha && !digit;
        else if (name == "cntrl") in = c < 32 || c == 127;
        else if (name == "print") in = c >= 32 && c < 127;
        else if (name == "graph") in = c > 32 && c < 127;
        else return false;
        if (in)
            s.Add(c);
    }
    set = s;
    return true;
}

// Syntax tree of a pattern, built by a recursive-descent parser whose depth is
// bounded by the pattern's nesting (at most CNamePattern::MAX_DEPTH).
struct Node {
    enum Kind { EMPTY, BYTE, ANY, SET, BEGIN, END, WORD, NOT_WORD, CONCAT, ALTERNATE, REPEAT } kind;
    unsigned char byte = 0;
    int set = -1;
    int min = 0, max = 0;           // REPEAT; max -1 is unbounded
    std::vector<int> children;
};

class Parser {
public:
    Parser(const char *pattern, std::vector<Node> &nodes, std::vector<Set> &sets)
        : m_p(pattern), m_nodes(nodes), m_sets(sets) {}

    int Parse(std::string &error) {
        int root = ParseAlternation(0);
        if (root >= 0 && *m_p != '\0')
            Fail("unmatched ')'");
        error = m_error;
        return m_error.empty() ? root : -1;
    }

private:
    int Add(Node::Kind kind) {
        m_nodes.push_back(Node{kind});
        return int(m_nodes.size()) - 1;
    }
    int AddSet(const Set &set) {
        m_sets.push_back(set);
        int n = Add(Node::SET);
        m_nodes[n].set = int(m_sets.size()) - 1;
        return n;
    }
    int Fail(const char *why) {
        if (m_error.empty())
            m_error = why;
        return -1;
    }

    int ParseAlternation(int depth) {
        if (depth > CNamePattern::MAX_DEPTH)
            return Fail("pattern nested too deeply");
        int first = ParseSequence(depth);
        if (first < 0 || *m_p != '|')
            return first;
        int alt = Add(Node::ALTERNATE);
        m_nodes[alt].children.push_back(first);
        while (*m_p == '|') {
            ++m_p;
            int next = ParseSequence(depth);
            if (next < 0)
                return -1;
            m_nodes[alt].children.push_back(next);
        }
        return alt;
    }

    int ParseSequence(int depth) {
        int seq = Add(Node::CONCAT);
        while (*m_p != '\0' && *m_p != '|' && *m_p != ')') {
            int term = ParseTerm(depth);
            if (term < 0)
                return -1;
            m_nodes[seq].children.push_back(term);
        }
        return seq;
    }

    int ParseTerm(int depth) {
        bool assertion = false;
        int atom = ParseAtom(depth, assertion);
        if (atom < 0)
            return -1;
        int min, max;
        if (!ParseQuantifier(min, max))
            return m_error.empty() ? atom : -1;
        if (assertion)
            return Fail("nothing to repeat");
        if (*m_p == '?')
            ++m_p;      // lazy and greedy agree on whether a whole name matches
        int rep = Add(Node::REPEAT);
        m_nodes[rep].min = min;
        m_nodes[rep].max = max;
        m_nodes[rep].children.push_back(atom);
        return rep;
    }

    // Reads a quantifier when one follows; false when there is none or it is bad.
    bool ParseQuantifier(int &min, int &max) {
        switch (*m_p) {
        case '*': ++m_p; min = 0; max = -1; return true;
        case '+': ++m_p; min = 1; max = -1; return true;
        case '?': ++m_p; min = 0; max = 1; return true;
        case '{': break;
        default: return false;
        }
        const char *p = m_p + 1;
        if (!ReadCount(p, min)) {
            Fail("bad repeat count");
            return false;
        }
        max = min;
        if (*p == ',') {
            ++p;
            max = -1;
            if (*p != '}' && !ReadCount(p, max)) {
                Fail("bad repeat count");
                return false;
            }
        }
        if (*p != '}') {
            Fail("bad repeat count");
            return false;
        }
        if (max != -1 && max < min) {
            Fail("repeat count out of order");
            return false;
        }
        m_p = p + 1;
        return true;
    }

    bool ReadCount(const char *&p, int &value) {
        if (*p < '0' || *p > '9')
            return false;
        long long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            if (v > CNamePattern::MAX_REPEAT) {
                Fail("repeat count too large");
                return false;
            }
        }
        value = int(v);
        return true;
    }

    int ParseAtom(int depth, bool &assertion) {
        char c = *m_p++;
        switch (c) {
        case '^': assertion = true; return Add(Node::BEGIN);
        case '$': assertion = true; return Add(Node::END);
        case '.': return Add(Node::ANY);
        case '*': case '+': case '?': case '{':
            return Fail("nothing to repeat");
        case '[': return ParseClass();
        case '(': {
            if (*m_p == '?') {
                if (m_p[1] != ':')
                    return Fail("lookahead is not supported");
                m_p += 2;
            }
            int inner = ParseAlternation(depth + 1);
            if (inner < 0)
                return -1;
            if (*m_p != ')')
                return Fail("unmatched '('");
            ++m_p;
            return inner;
        }
        case '\\': {
            char e = *m_p;
            if (e == 'b' || e == 'B') {
                ++m_p;
                assertion = true;
                return Add(e == 'b' ? Node::WORD : Node::NOT_WORD);
            }
            Set set;
            if (ClassEscapeSet(e, set)) {
                ++m_p;
                return AddSet(set);
            }
            if (e >= '1' && e <= '9')
                return Fail("back-references are not supported");
            int value;
            if (!ParseCharacterEscape(value))
                return -1;
            return Byte(value);
        }
        default:
            return Byte((unsigned char)c);
        }
    }

    int Byte(int value) {
        if (value > 0xFF)
            return AddSet(Set());       // a character that no 8-bit name holds
        int n = Add(Node::BYTE);
        m_nodes[n].byte = (unsigned char)value;
        return n;
    }

    // After a backslash: one character escape (not a class escape). Reads it and
    // gives its value (above 255 for \u escapes beyond 8 bits).
    bool ParseCharacterEscape(int &value) {
        char e = *m_p;
        if (e == '\0') {
            Fail("trailing backslash");
            return false;
        }
        ++m_p;
        switch (e) {
        case 't': value = '\t'; return true;
        case 'n': value = '\n'; return true;
        case 'v': value = '\v'; return true;
        case 'f': value = '\f'; return true;
        case 'r': value = '\r'; return true;
        case '0':
            if (*m_p >= '0' && *m_p <= '9') {
                Fail("back-references are not supported");
                return false;
            }
            value = 0;
            return true;
        case 'c':
            if ((*m_p >= 'a' && *m_p <= 'z') || (*m_p >= 'A' && *m_p <= 'Z')) {
                value = *m_p++ % 32;
                return true;
            }
            Fail("bad control escape");
            return false;
        case 'x':
        case 'u': {
            int digits = e == 'x' ? 2 : 4;
            value = 0;
            for (int i = 0; i < digits; ++i) {
                int h = HexValue(m_p[i]);
                if (h < 0) {
                    Fail("bad hexadecimal escape");
                    return false;
                }
                value = value * 16 + h;
            }
            m_p += digits;
            return true;
        }
        default:
            value = (unsigned char)e;
            return true;
        }
    }

    int ParseClass() {
        Set set;
        bool negate = false;
        if (*m_p == '^') {
            negate = true;
            ++m_p;
        }
        while (*m_p != ']') {
            if (*m_p == '\0')
                return Fail("unmatched '['");
            int from;
            bool single;
            if (!ParseClassAtom(set, from, single))
                return -1;
            if (single && m_p[0] == '-' && m_p[1] != ']' && m_p[1] != '\0') {
                const char *save = m_p;
                ++m_p;
                int to;
                bool toSingle;
                Set unused;
                if (!ParseClassAtom(unused, to, toSingle))
                    return -1;
                if (!toSingle) {
                    // A class escape cannot end a range: the '-' is a literal.
                    m_p = save;
                    AddByte(set, from);
                    continue;
                }
                if (to < from)
                    return Fail("class range out of order");
                if (from <= 0xFF)
                    set.AddRange(unsigned(from), unsigned(to > 0xFF ? 0xFF : to));
                continue;
            }
            if (single)
                AddByte(set, from);
        }
        ++m_p;
        set.FoldLetters();
        if (negate)
            set.Invert();
        return AddSet(set);
    }

    static void AddByte(Set &set, int value) {
        if (value <= 0xFF)
            set.Add(unsigned(value));
    }

    // One member of a class: a single character (`single`, its value in `value`)
    // or a whole set merged into `set`.
    bool ParseClassAtom(Set &set, int &value, bool &single) {
        single = false;
        if (m_p[0] == '[' && m_p[1] == ':') {
            const char *end = std::strstr(m_p + 2, ":]");
            if (end) {
                Set named;
                if (!NamedClassSet(std::string(m_p + 2, end), named)) {
                    Fail("unknown character class name");
                    return false;
                }
                set.AddSet(named);
                m_p = end + 2;
                return true;
            }
        }
        if (m_p[0] == '[' && (m_p[1] == '=' || m_p[1] == '.')) {
            // An equivalence class [=c=] or a collating element [.c.]: in
            // 8-bit names, of one character, they stand for that character.
            const char close[3] = {m_p[1], ']', '\0'};
            const char *end = std::strstr(m_p + 2, close);
            if (end != m_p + 3) {
                Fail("unsupported collating element");
                return false;
            }
            value = (unsigned char)m_p[2];
            m_p = end + 2;
            single = true;
            return true;
        }
        if (*m_p != '\\') {
            value = (unsigned char)*m_p++;
            single = true;
            return true;
        }
        ++m_p;
        Set escaped;
        if (ClassEscapeSet(*m_p, escaped)) {
            ++m_p;
            set.AddSet(escaped);
            return true;
        }
        if (*m_p == 'b') {          // inside a class \b is the backspace
            ++m_p;
            value = '\b';
            single = true;
            return true;
        }
        if (*m_p == 'B') {
            Fail("bad escape in class");
            return false;
        }
        if (*m_p >= '1' && *m_p <= '9') {
            Fail("back-references are not supported");
            return false;
        }
        single = true;
        return ParseCharacterEscape(value);
    }

    const char *m_p;
    std::vector<Node> &m_nodes;
    std::vector<Set> &m_sets;
    std::string m_error;
};

// Emits the program of a tree. Recursion follows the tree, whose depth the
// parser has bounded; repeats are unrolled within MAX_PROGRAM instructions.
class Emitter {
public:
    Emitter(const std::vector<Node> &nodes, std::vector<CNamePattern::Instruction> &program)
        : m_nodes(nodes), m_program(program) {}

    bool Emit(int n) {
        if (m_program.size() > CNamePattern::MAX_PROGRAM)
            return false;
        const Node &node = m_nodes[size_t(n)];
        switch (node.kind) {
        case Node::EMPTY: return true;
        case Node::BYTE: Put(CNamePattern::OP_CHAR, FoldCase(node.byte)); return true;
        case Node::ANY: Put(CNamePattern::OP_ANY); return true;
        case Node::SET: Put(CNamePattern::OP_CLASS, uint32_t(node.set)); return true;
        case Node::BEGIN: Put(CNamePattern::OP_BEGIN); return true;
        case Node::END: Put(CNamePattern::OP_END); return true;
        case Node::WORD: Put(CNamePattern::OP_WORD); return true;
        case Node::NOT_WORD: Put(CNamePattern::OP_NOT_WORD); return true;
        case Node::CONCAT:
            for (int child : node.children)
                if (!Emit(child))
                    return false;
            return true;
        case Node::ALTERNATE: {
            std::vector<size_t> jumps;
            for (size_t i = 0; i < node.children.size(); ++i) {
                bool last = i + 1 == node.children.size();
                size_t split = 0;
                if (!last)
                    split = Put(CNamePattern::OP_SPLIT);
                if (!last)
                    m_program[split].arg = uint32_t(m_program.size());
                if (!Emit(node.children[i]))
                    return false;
                if (!last) {
                    jumps.push_back(Put(CNamePattern::OP_JUMP));
                    m_program[split].arg2 = uint32_t(m_program.size());
                }
            }
            for (size_t j : jumps)
                m_program[j].arg = uint32_t(m_program.size());
            return true;
        }
        case Node::REPEAT: {
            int child = node.children[0];
            for (int i = 0; i < node.min; ++i)
                if (!Emit(child))
                    return false;
            if (node.max == -1) {
                size_t split = Put(CNamePattern::OP_SPLIT);
                m_program[split].arg = uint32_t(m_program.size());
                if (!Emit(child))
                    return false;
                Put(CNamePattern::OP_JUMP, uint32_t(split));
                m_program[split].arg2 = uint32_t(m_program.size());
                return true;
            }
            std::vector<size_t> splits;
            for (int i = node.min; i < node.max; ++i) {
                size_t split = Put(CNamePattern::OP_SPLIT);
                m_program[split].arg = uint32_t(m_program.size());
                splits.push_back(split);
                if (!Emit(child))
                    return false;
            }
            for (size_t s : splits)
                m_program[s].arg2 = uint32_t(m_program.size());
            return true;
        }
        }
        return false;
    }

    size_t Put(CNamePattern::Op op, uint32_t arg = 0) {
        m_program.push_back(CNamePattern::Instruction{op, arg, 0});
        return m_program.size() - 1;
    }

private:
    const std::vector<Node> &m_nodes;
    std::vector<CNamePattern::Instruction> &m_program;
};

} // namespace

CNamePattern::CNamePattern(const char *pattern) {
    if (!pattern) {
        m_error = "no pattern";
        return;
    }
    std::vector<Node> nodes;
    std::vector<Set> sets;
    Parser parser(pattern, nodes, sets);
    int root = parser.Parse(m_error);
    if (root < 0)
        return;
    Emitter emitter(nodes, m_program);
    if (!emitter.Emit(root) || m_program.size() > MAX_PROGRAM) {
        m_program.clear();
        m_error = "pattern too large";
        return;
    }
    emitter.Put(OP_MATCH);
    m_sets.reserve(sets.size());
    for (const Set &s : sets) {
        ByteSet b;
        std::memcpy(b.bits, s.bits, sizeof b.bits);
        m_sets.push_back(b);
    }
}

bool CNamePattern::Matches(const std::string &name) const {
    return Matches(name.data(), name.size());
}

bool CNamePattern::Matches(const char *name, size_t length) const {
    if (!IsValid() || (!name && length))
        return false;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(name);
    const size_t count = m_program.size();

    // Every state reached at a position, each once: `mark` holds the number of
    // the step that last added it.
    std::vector<uint32_t> current, next, stack;
    std::vector<size_t> mark(count, size_t(-1));
    current.reserve(count);
    next.reserve(count);

    auto addState = [&](std::vector<uint32_t> &list, uint32_t pc, size_t pos) {
        stack.push_back(pc);
        while (!stack.empty()) {
            uint32_t at = stack.back();
            stack.pop_back();
            if (mark[at] == pos)
                continue;
            mark[at] = pos;
            const Instruction &in = m_program[at];
            switch (in.op) {
            case OP_JUMP: stack.push_back(in.arg); break;
            case OP_SPLIT:
                stack.push_back(in.arg2);
                stack.push_back(in.arg);
                break;
            case OP_BEGIN:
                if (pos == 0)
                    stack.push_back(at + 1);
                break;
            case OP_END:
                if (pos == length)
                    stack.push_back(at + 1);
                break;
            case OP_WORD:
            case OP_NOT_WORD: {
                bool before = pos > 0 && IsWordByte(s[pos - 1]);
                bool after = pos < length && IsWordByte(s[pos]);
                if ((before != after) == (in.op == OP_WORD))
                    stack.push_back(at + 1);
                break;
            }
            default:
                list.push_back(at);
                break;
            }
        }
    };

    addState(current, 0, 0);
    for (size_t pos = 0; pos < length; ++pos) {
        if (current.empty())
            return false;
        unsigned char c = s[pos];
        next.clear();
        for (uint32_t pc : current) {
            const Instruction &in = m_program[pc];
            bool step = false;
            switch (in.op) {
            case OP_CHAR: step = FoldCase(c) == in.arg; break;
            case OP_ANY: step = c != '\n' && c != '\r'; break;
            case OP_CLASS: step = m_sets[in.arg].Has(c); break;
            default: break;
            }
            if (step)
                addState(next, pc + 1, pos + 1);
        }
        current.swap(next);
    }
    for (uint32_t pc : current)
        if (m_program[pc].op == OP_MATCH)
            return true;
    return false;
}

} // namespace Storage
