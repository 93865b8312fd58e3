#include "EffectXmlText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

std::string AttributeText(const TiXmlElement *element, const char *name) {
    const char *value = element->Attribute(name);
    return value ? std::string(value) : std::string();
}

std::string AttributeShown(const TiXmlElement *element, const char *name) {
    const char *value = element->Attribute(name);
    return value ? std::string(value) : std::string("(null)");
}

namespace {

const size_t NOWHERE = std::string::npos;

bool IsWhiteSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// TinyXML takes every byte from 127 up for a letter.
bool IsNameStart(unsigned char c) { return c >= 127 || IsAsciiLetter(c) || c == '_'; }
bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.' || c == ':';
}
unsigned char LowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The bytes TinyXML steps over for one character in UTF-8 mode, by its first
// byte; it does so also when the sequence holds a zero or the quote, "<" or
// ">" that would have ended what it reads.
size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

// Walks a text the way TinyXML 2.6.2 parses it (TiXmlDocument::Parse with the
// default encoding, white space condensed) and counts how deep its parsing
// recurses into elements, without building anything and without recursing.
// Every step ends a node where TinyXML ends it: a declaration ("<?xml") at the
// first ">" outside the quoted values of its version, encoding and standalone
// attributes, any other "<?" or "<!" node at its first ">", a comment at
// "-->", CDATA at "]]>", quoted attribute values and text at their end
// character as read with entities ("&#x...;" may step over anything up to a
// ";") and, once the text is known to be UTF-8, multi-byte sequences. Where
// TinyXML stops with an error the walk stops too, so that both have read the
// same nodes; the one error it does not check (an attribute given twice) only
// makes it go on further than TinyXML and count more. It also counts the
// attributes TinyXML gives each element, since TinyXML checks every new one
// against all earlier ones for a duplicate, and stops at the first element
// with more than MAX_XML_ATTRIBUTES of them; and it counts every node TinyXML
// builds (a text node also where TinyXML drops it again as blank), stopping
// at the first past MAX_XML_NODES.
class XmlNestingWalk {
public:
    XmlNestingWalk(const char *text, size_t length) : m_text(text), m_length(length) {}

    XmlTextShape Measure() {
        Walk();
        XmlTextShape shape;
        shape.depth = m_deepest;
        shape.attributes = m_mostAttributes;
        shape.nodes = m_nodes;
        return shape;
    }

private:
    void Walk() {
        if (At(0) == 0)
            return;
        if (At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF)
            m_encoding = ENCODING_UTF8;
        size_t at = SkipWhiteSpace(0);
        while (At(at) == '<') {
            const NodeKind kind = Identify(at);
            if (kind != NODE_ELEMENT && !CountNode())
                break;
            std::string encoding;
            at = kind == NODE_ELEMENT ? ReadElement(at) : ReadOther(kind, at, &encoding);
            if (kind == NODE_DECLARATION && m_encoding == ENCODING_UNKNOWN)
                m_encoding = DeclaredEncoding(encoding);
            if (at == NOWHERE)
                break;
            at = SkipWhiteSpace(at);
        }
    }

    enum NodeKind { NODE_DECLARATION, NODE_COMMENT, NODE_CDATA, NODE_UNKNOWN, NODE_ELEMENT };
    enum Encoding { ENCODING_UNKNOWN, ENCODING_UTF8, ENCODING_LEGACY };

    // One more node; false once there are more than the bound allows, where
    // the walk stops.
    bool CountNode() { return ++m_nodes <= MAX_XML_NODES; }

    // TinyXML reads the text followed by zeros.
    unsigned char At(size_t at) const { return at < m_length ? static_cast<unsigned char>(m_text[at]) : 0; }

    bool Matches(size_t at, const char *tag, bool ignoreCase) const {
        for (; *tag; ++tag, ++at) {
            const unsigned char c = At(at);
            const unsigned char wanted = static_cast<unsigned char>(*tag);
            if (c == 0 || (ignoreCase ? LowerAscii(c) != LowerAscii(wanted) : c != wanted))
                return false;
        }
        return true;
    }

    static Encoding DeclaredEncoding(const std::string &value) {
        const std::string name = value.substr(0, value.find('\0'));
        if (name.empty())
            return ENCODING_UTF8;
        XmlNestingWalk walk(name.data(), name.size());
        return walk.Matches(0, "UTF-8", true) || walk.Matches(0, "UTF8", true) ? ENCODING_UTF8
                                                                                 : ENCODING_LEGACY;
    }

    // White space, and in UTF-8 mode the byte-order marks TinyXML skips with it.
    size_t SkipWhiteSpace(size_t at) const {
        while (At(at)) {
            if (m_encoding == ENCODING_UTF8 && At(at) == 0xEF &&
                ((At(at + 1) == 0xBB && At(at + 2) == 0xBF) ||
                 (At(at + 1) == 0xBF && (At(at + 2) == 0xBE || At(at + 2) == 0xBF)))) {
                at += 3;
            } else if (IsWhiteSpace(At(at))) {
                ++at;
            } else {
                break;
            }
        }
        return at;
    }

    size_t ReadName(size_t at) const {
        if (!IsNameStart(At(at)))
            return NOWHERE;
        while (IsNameChar(At(at)))
            ++at;
        return at;
    }

    // One character as TinyXML's GetChar reads it; `value` (when given) gets
    // what it stands for while the encoding is not yet known, which is when a
    // declaration's encoding is read.
    size_t ReadChar(size_t at, std::string *value) const {
        const size_t length = m_encoding == ENCODING_UTF8 ? Utf8Length(At(at)) : 1;
        if (length > 1)
            return at + length;
        if (At(at) == '&')
            return ReadEntity(at, value);
        if (value)
            *value += char(At(at));
        return at + 1;
    }

    size_t ReadEntity(size_t at, std::string *value) const {
        if (At(at + 1) == '#' && At(at + 2)) {
            const bool hex = At(at + 2) == 'x';
            if (hex && !At(at + 3))
                return NOWHERE;
            size_t end = at + (hex ? 3 : 2);
            while (At(end) && At(end) != ';')
                ++end;
            if (!At(end))
                return NOWHERE;
            // The digits are read back from the ";" to the nearest "x" or
            // "#", which need not be the one after "&".
            uint32_t code = 0;
            uint32_t scale = 1;
            for (size_t digit = end - 1; At(digit) != (hex ? 'x' : '#'); --digit) {
                const unsigned char c = At(digit);
                if (hex ? !IsHexDigit(c) : !IsDigit(c))
                    return NOWHERE;
                code += scale * uint32_t(IsDigit(c) ? c - '0' : LowerAscii(c) - 'a' + 10);
                scale *= hex ? 16 : 10;
            }
            if (value)
                *value += char(code & 0xFF);
            return end + 1;
        }
        static const struct {
            const char *text;
            char character;
        } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto &entity : entities) {
            if (Matches(at, entity.text, false)) {
                if (value)
                    *value += entity.character;
                return at + std::strlen(entity.text);
            }
        }
        return at + 1;
    }

    // A quoted attribute value, from after its quote; the position after the
    // closing quote.
    size_t ReadQuoted(size_t at, unsigned char quote, std::string *value) const {
        while (At(at) && At(at) != quote) {
            at = ReadChar(at, value);
            if (at == NOWHERE)
                return NOWHERE;
        }
        if (!At(at) || !At(at + 1))
            return NOWHERE;
        return at + 1;
    }

    size_t ReadAttribute(size_t at, std::string *value) const {
        at = ReadName(SkipWhiteSpace(at));
        if (at == NOWHERE || !At(at))
            return NOWHERE;
        at = SkipWhiteSpace(at);
        if (At(at) != '=')
            return NOWHERE;
        at = SkipWhiteSpace(at + 1);
        if (At(at) == '"' || At(at) == '\'')
            return ReadQuoted(at + 1, At(at), value);
        for (; At(at) && !IsWhiteSpace(At(at)) && At(at) != '/' && At(at) != '>'; ++at) {
            if (At(at) == '"' || At(at) == '\'')
                return NOWHERE;
            if (value)
                *value += char(At(at));
        }
        return At(at) ? at : NOWHERE;
    }

    // Text inside an element, up to the "<" that ends it.
    size_t ReadText(size_t at) const {
        at = SkipWhiteSpace(at);
        while (At(at) && At(at) != '<') {
            at = IsWhiteSpace(At(at)) ? at + 1 : ReadChar(at, nullptr);
            if (at == NOWHERE)
                return NOWHERE;
        }
        return At(at) && At(at + 1) ? at : NOWHERE;
    }

    NodeKind Identify(size_t at) const {
        if (Matches(at, "<?xml", true))
            return NODE_DECLARATION;
        if (Matches(at, "<!--", false))
            return NODE_COMMENT;
        if (Matches(at, "<![CDATA[", false))
            return NODE_CDATA;
        if (Matches(at, "<!", false))
            return NODE_UNKNOWN;
        return IsNameStart(At(at + 1)) ? NODE_ELEMENT : NODE_UNKNOWN;
    }

    // Any node but an element, from its "<"; a declaration's encoding value
    // goes to `encoding` when one is given.
    size_t ReadOther(NodeKind kind, size_t at, std::string *encoding) const {
        switch (kind) {
        case NODE_DECLARATION:
            return ReadDeclaration(at + 5, encoding);
        case NODE_COMMENT:
            for (at += 4; At(at) && !Matches(at, "-->", false); ++at) {
            }
            return At(at) ? at + 3 : at;
        case NODE_CDATA:
            for (at += 9; At(at) && !Matches(at, "]]>", false); ++at) {
            }
            return At(at) && At(at + 3) ? at + 3 : NOWHERE;
        default:
            for (++at; At(at) && At(at) != '>'; ++at) {
            }
            return At(at) ? at + 1 : at;
        }
    }

    size_t ReadDeclaration(size_t at, std::string *encoding) const {
        while (At(at)) {
            if (At(at) == '>')
                return at + 1;
            at = SkipWhiteSpace(at);
            if (!At(at))
                break;
            if (Matches(at, "version", true) || Matches(at, "standalone", true)) {
                at = ReadAttribute(at, nullptr);
            } else if (Matches(at, "encoding", true)) {
                if (encoding)
                    encoding->clear();
                at = ReadAttribute(at, encoding);
            } else {
                while (At(at) && At(at) != '>' && !IsWhiteSpace(At(at)))
                    ++at;
            }
            if (at == NOWHERE)
                break;
        }
        return NOWHERE;
    }

    // An element from its "<" with everything inside it. TinyXML recurses for
    // every element it starts; here the names of the open ones are a stack.
    size_t ReadElement(size_t at) {
        for (;;) {
            if (!CountNode())
                return NOWHERE;
            m_deepest = std::max(m_deepest, m_open.size() + 1);
            const size_t nameStart = SkipWhiteSpace(at + 1);
            at = ReadName(nameStart);
            if (at == NOWHERE || !At(at))
                return NOWHERE;
            const size_t nameEnd = at;
            size_t attributes = 0;
            bool opened = false;
            for (;;) {
                at = SkipWhiteSpace(at);
                if (At(at) == '/') {
                    if (At(at + 1) != '>')
                        return NOWHERE;
                    at += 2;
                    break;
                }
                if (At(at) == '>') {
                    ++at;
                    opened = true;
                    break;
                }
                at = ReadAttribute(at, nullptr);
                if (at == NOWHERE || !At(at) || !CountNode())
                    return NOWHERE;
                m_mostAttributes = std::max(m_mostAttributes, ++attributes);
                if (attributes > MAX_XML_ATTRIBUTES)
                    return NOWHERE;
            }
            if (opened)
                m_open.push_back(std::make_pair(nameStart, nameEnd - nameStart));
            bool nested = false;
            while (!nested) {
                if (m_open.empty())
                    return at;
                at = ReadContent(at, nested);
                if (at != NOWHERE && !nested)
                    at = ReadEndTag(at);
                if (at == NOWHERE)
                    return NOWHERE;
            }
        }
    }

    // The content of the innermost open element up to its end tag, or up to
    // a nested element's start (`nested`).
    size_t ReadContent(size_t at, bool &nested) {
        for (at = SkipWhiteSpace(at); At(at); at = SkipWhiteSpace(at)) {
            if (At(at) != '<') {
                at = CountNode() ? ReadText(at) : NOWHERE;
            } else if (At(at + 1) == '/') {
                return at;
            } else {
                const NodeKind kind = Identify(at);
                if (kind == NODE_ELEMENT) {
                    nested = true;
                    return at;
                }
                at = CountNode() ? ReadOther(kind, at, nullptr) : NOWHERE;
            }
            if (at == NOWHERE)
                return NOWHERE;
        }
        return NOWHERE;
    }

    size_t ReadEndTag(size_t at) {
        const std::pair<size_t, size_t> name = m_open.back();
        at += 2;
        for (size_t i = 0; i < name.second; ++i, ++at) {
            if (At(at) != At(name.first + i))
                return NOWHERE;
        }
        at = SkipWhiteSpace(at);
        if (At(at) != '>')
            return NOWHERE;
        m_open.pop_back();
        return at + 1;
    }

    const char *m_text;
    size_t m_length;
    Encoding m_encoding = ENCODING_UNKNOWN;
    size_t m_deepest = 0;
    size_t m_mostAttributes = 0;
    size_t m_nodes = 0;
    std::vector<std::pair<size_t, size_t>> m_open;  // start and length of each open element's name
};

} // namespace

XmlTextShape MeasureXmlText(const char *text, size_t length) {
    return XmlNestingWalk(text, length).Measure();
}

size_t XmlNestingDepth(const char *text, size_t length) {
    return MeasureXmlText(text, length).depth;
}

bool ParseXmlText(TiXmlDocument &document, const std::string &text, std::string *refusal) {
    char reason[64] = "";
    // TinyXML's position stamp stops at a zero byte and stays where it last
    // stood, while its parsing goes on past a zero that a UTF-8 sequence
    // covers (both take a sequence's length from its first byte): a character
    // reference that covers a first byte puts the two out of step, and every
    // later node then walks the text again from the stamp's place to the
    // zero, a time that grows with the square of the text. An effect is text:
    // no zero belongs in it. (A reference to character 0 gives a zero only in
    // a read value, never in the text the stamp walks.)
    if (text.find('\0') != std::string::npos) {
        std::snprintf(reason, sizeof(reason), "has a zero byte");
    } else {
        const XmlTextShape shape = MeasureXmlText(text.c_str(), text.size());
        if (shape.depth > MAX_XML_DEPTH)
            std::snprintf(reason, sizeof(reason), "nests elements deeper than %u levels", unsigned(MAX_XML_DEPTH));
        else if (shape.attributes > MAX_XML_ATTRIBUTES)
            std::snprintf(reason, sizeof(reason), "gives an element more than %u attributes",
                          unsigned(MAX_XML_ATTRIBUTES));
        else if (shape.nodes > MAX_XML_NODES)
            std::snprintf(reason, sizeof(reason), "has more than %u nodes", unsigned(MAX_XML_NODES));
    }
    if (refusal)
        *refusal = reason;
    if (reason[0])
        return false;
    // TinyXML steps over a UTF-8 sequence by the length its first byte
    // announces, also when the text ends inside it, and then reads on from
    // beyond the text's end. Zeros after the text stop it there.
    std::string padded(text);
    padded.append(4, '\0');
    document.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return true;
}

bool LoadXmlFile(TiXmlDocument &document, const char *path, std::string *refusal) {
    if (refusal)
        refusal->clear();
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    std::string text;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    const bool read = !std::ferror(file);
    std::fclose(file);
    if (!read)
        return false;
    // Line ends as TinyXML's own file loading gives them: CR LF and a lone CR
    // become LF.
    std::string normalised;
    normalised.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            normalised += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            normalised += '\n';
    }
    return ParseXmlText(document, normalised, refusal) && !document.Error();
}

size_t XmlHeaderLength(const char *text, size_t length) {
    size_t marks = 0;
    for (size_t at = 0; at < length; ++at) {
        if ((text[at] == '<' || text[at] == '=') && ++marks > MAX_XML_NODES)
            return at;
    }
    return length;
}
