#include "EffectXmlText.h"

#include <cstdio>
#include <cstring>

std::string AttributeText(const TiXmlElement *element, const char *name) {
    const char *value = element->Attribute(name);
    return value ? std::string(value) : std::string();
}

std::string AttributeShown(const TiXmlElement *element, const char *name) {
    const char *value = element->Attribute(name);
    return value ? std::string(value) : std::string("(null)");
}

namespace {

// The position after `terminator` at or after `from`, or the end.
size_t SkipPast(const char *text, size_t length, size_t from, const char *terminator) {
    const size_t size = std::strlen(terminator);
    for (size_t i = from; i + size <= length; ++i) {
        if (std::memcmp(text + i, terminator, size) == 0)
            return i + size;
    }
    return length;
}

bool StartsWith(const char *text, size_t length, size_t at, const char *prefix) {
    const size_t size = std::strlen(prefix);
    return at + size <= length && std::memcmp(text + at, prefix, size) == 0;
}

} // namespace

size_t XmlNestingDepth(const char *text, size_t length) {
    size_t depth = 0;
    size_t deepest = 0;
    size_t i = 0;
    while (i < length) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (StartsWith(text, length, i, "<!--")) {
            i = SkipPast(text, length, i + 4, "-->");
        } else if (StartsWith(text, length, i, "<![CDATA[")) {
            i = SkipPast(text, length, i + 9, "]]>");
        } else if (StartsWith(text, length, i, "<?")) {
            i = SkipPast(text, length, i + 2, "?>");
        } else if (StartsWith(text, length, i, "<!")) {
            i = SkipPast(text, length, i + 2, ">");
        } else if (StartsWith(text, length, i, "</")) {
            if (depth > 0)
                --depth;
            i = SkipPast(text, length, i + 2, ">");
        } else {
            // A start tag: find its end outside quoted values.
            char quote = 0;
            size_t j = i + 1;
            for (; j < length; ++j) {
                if (quote) {
                    if (text[j] == quote)
                        quote = 0;
                } else if (text[j] == '"' || text[j] == '\'') {
                    quote = text[j];
                } else if (text[j] == '>') {
                    break;
                }
            }
            const bool empty = j < length && text[j - 1] == '/';
            if (!empty && ++depth > deepest)
                deepest = depth;
            i = j + 1;
        }
    }
    return deepest;
}

bool ParseXmlText(TiXmlDocument &document, const std::string &text) {
    if (XmlNestingDepth(text.c_str(), text.size()) > MAX_XML_DEPTH)
        return false;
    // TinyXML steps over a UTF-8 sequence by the length its first byte
    // announces, also when the text ends inside it, and then reads on from
    // beyond the text's end. Zeros after the text stop it there.
    std::string padded(text);
    padded.append(4, '\0');
    document.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return true;
}

bool LoadXmlFile(TiXmlDocument &document, const char *path) {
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
    return ParseXmlText(document, normalised) && !document.Error();
}
