#include "foundation/Language.h"

#include "foundation/Log.h"
#include "foundation/StartupObjects.h"

#include <tinyxml.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

namespace {

std::wstring ToWide(const std::string &text, UINT codepage) {
    if (text.empty())
        return std::wstring();
    int length = MultiByteToWideChar(codepage, 0, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(codepage, 0, text.data(), int(text.size()), &wide[0], length);
    return wide;
}

// Characters that the code page lacks become its default character.
std::string FromWide(const std::wstring &text, UINT codepage) {
    if (text.empty())
        return std::string();
    int length = WideCharToMultiByte(codepage, 0, text.data(), int(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string narrow(size_t(length), '\0');
    WideCharToMultiByte(codepage, 0, text.data(), int(text.size()), &narrow[0], length, nullptr,
                        nullptr);
    return narrow;
}

const char *AttributeOf(const TiXmlElement *element, const char *name) {
    const char *value = element->Attribute(name);
    return value ? value : "";
}

// The first Var of the block whose Tag is the UTF-8 `key`.
const TiXmlElement *FindVar(const TiXmlElement *block, const std::string &key) {
    for (const TiXmlElement *var = block->FirstChildElement("Var"); var;
         var = var->NextSiblingElement("Var")) {
        if (key == AttributeOf(var, "Tag"))
            return var;
    }
    return nullptr;
}

// The first, or with `last` the last, String of the Var for the language `lang`.
const TiXmlElement *FindString(const TiXmlElement *var, const std::string &lang, bool last) {
    const TiXmlElement *found = nullptr;
    for (const TiXmlElement *string = var->FirstChildElement("String"); string;
         string = string->NextSiblingElement("String")) {
        if (lang == AttributeOf(string, "Lang")) {
            found = string;
            if (!last)
                break;
        }
    }
    return found;
}

bool ReadResource(int resourceId, std::string &text) {
    HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCEA(resourceId), RT_RCDATA);
    if (!info)
        return false;
    HGLOBAL handle = LoadResource(nullptr, info);
    const void *data = handle ? LockResource(handle) : nullptr;
    DWORD size = SizeofResource(nullptr, info);
    if (!data || size == 0)
        return false;
    text.assign(static_cast<const char *>(data), size);
    return true;
}

} // namespace

CLanguage::CLanguage(const char *fileName, int resourceId)
    : m_language(m_languages.end()), m_textBlock(m_textBlocks.end()) {
    Load(fileName, resourceId);
    SelectLanguage("en");
}

CLanguage::~CLanguage() {}

void CLanguage::Load(const char *fileName, int resourceId) {
    m_language = m_languages.end();
    m_textBlock = m_textBlocks.end();

    if (fileName && GetFileAttributesA(fileName) != INVALID_FILE_ATTRIBUTES) {
        std::unique_ptr<TiXmlDocument> document(new TiXmlDocument);
        if (document->LoadFile(fileName)) {
            AddDocument(std::move(document));
            return;
        }
    }
    std::string text;
    if (ReadResource(resourceId, text))
        LoadText(text.data(), text.size());
}

void CLanguage::LoadText(const char *text, size_t length) {
    m_language = m_languages.end();
    m_textBlock = m_textBlocks.end();

    std::string copy(text, length);   // the parser wants a terminated text
    std::unique_ptr<TiXmlDocument> document(new TiXmlDocument);
    document->Parse(copy.c_str());
    if (!document->Error())
        AddDocument(std::move(document));
}

void CLanguage::AddDocument(std::unique_ptr<TiXmlDocument> document) {
    const TiXmlElement *root = document->FirstChildElement("Root");
    const TiXmlElement *languages = root ? root->FirstChildElement("Languages") : nullptr;
    if (!languages || !languages->FirstChildElement("Language"))
        return;

    for (const TiXmlElement *language = languages->FirstChildElement("Language"); language;
         language = language->NextSiblingElement("Language"))
        m_languages.push_back(language);
    m_language = m_languages.begin();

    for (const TiXmlElement *block = root->FirstChildElement("TextBlock"); block;
         block = block->NextSiblingElement("TextBlock"))
        m_textBlocks.push_back(block);
    m_textBlock = m_textBlocks.begin();

    m_documents.push_back(std::move(document));
}

namespace {

template <class List, class Iterator>
bool SelectByTag(const List &list, const std::string &tag, Iterator &current) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (tag == AttributeOf(*it, "Tag")) {
            current = it;
            return true;
        }
    }
    return false;
}

} // namespace

bool CLanguage::SelectLanguage(const std::string &tag) { return SelectByTag(m_languages, tag, m_language); }

bool CLanguage::SelectTextBlock(const std::string &tag) {
    return SelectByTag(m_textBlocks, tag, m_textBlock);
}

bool CLanguage::HasLanguage() const { return m_language != m_languages.end(); }
bool CLanguage::HasTextBlock() const { return m_textBlock != m_textBlocks.end(); }

std::string CLanguage::GetLanguageTag() const {
    return HasLanguage() ? AttributeOf(*m_language, "Tag") : "";
}

std::string CLanguage::GetLanguageName() const {
    return HasLanguage() ? AttributeOf(*m_language, "Name") : "";
}

std::string CLanguage::GetTextBlockTag() const {
    return HasTextBlock() ? AttributeOf(*m_textBlock, "Tag") : "";
}

// 0, the system's ANSI code page, when the attribute is not a decimal number.
unsigned CLanguage::GetCodepage() const {
    if (!HasLanguage())
        return 0;
    const char *text = AttributeOf(*m_language, "Codepage");
    if (!std::isdigit(static_cast<unsigned char>(text[0])))
        return 0;
    errno = 0;
    unsigned long long value = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE || value > UINT_MAX)
        return 0;
    return unsigned(value);
}

bool CLanguage::TryTranslate(const std::string &key, std::string &out) const {
    out = key;
    if (!HasLanguage() || !HasTextBlock())
        return false;
    try {
        const TiXmlElement *var = FindVar(*m_textBlock, FromWide(ToWide(key, CP_ACP), CP_UTF8));
        if (var) {
            // A later String of the same language replaces an earlier one.
            const TiXmlElement *text = FindString(var, AttributeOf(*m_language, "Tag"), true);
            if (!text)
                return false;
            out = FromWide(ToWide(AttributeOf(text, "Text"), CP_UTF8), GetCodepage());
            return true;
        }
    } catch (const std::exception &) {
        return false;
    }
#ifndef VELORAN_PLAYER
    LogPrintf(GlobalLog, "Can't translate string \"%s\"\n", key.c_str());
#endif
    return false;
}

std::string CLanguage::Translate(const std::string &key) const {
    std::string out;
    TryTranslate(key, out);
    return out;
}

void CLanguage::TranslateOneWindow(HWND window) const {
    char text[1023];
    int length = GetWindowTextA(window, text, int(sizeof(text)));
    std::string translated;
    if (TryTranslate(std::string(text, length > 0 ? size_t(length) : 0), translated))
        SetWindowTextA(window, translated.c_str());
}

// Grandchildren are not visited. A null window does nothing: GetTopWindow would
// otherwise walk every top-level window of the desktop.
void CLanguage::TranslateWindow(HWND window) const {
    if (!window)
        return;
    TranslateOneWindow(window);
    for (HWND child = GetTopWindow(window); child; child = GetWindow(child, GW_HWNDNEXT))
        TranslateOneWindow(child);
}

std::wstring CLanguage::TranslateW(const std::string &key) const {
    if (HasLanguage() && HasTextBlock()) {
        const TiXmlElement *var = FindVar(*m_textBlock, key);
        const TiXmlElement *text = var ? FindString(var, AttributeOf(*m_language, "Tag"), false) : nullptr;
        if (text)
            return ToWide(AttributeOf(text, "Text"), CP_UTF8);
    }
    return L"translate me!";
}

std::string CLanguage::TranslateNarrow(const std::string &key) const {
    return FromWide(TranslateW(key), GetCodepage());
}

CLanguage &GetLanguage() {
    static CLanguage language("", LANGUAGE_RESOURCE_ID);
    return language;
}

namespace {
// Builds the table with the other start-up objects, before WinMain.
struct LanguageBuilder {
    LanguageBuilder() { GetLanguage(); }
} languageBuilder STARTUP_OBJECT(STARTUP_LANGUAGE);
CStartupMark languageMark STARTUP_OBJECT(STARTUP_LANGUAGE)("language table");
} // namespace
