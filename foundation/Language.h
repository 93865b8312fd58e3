#pragma once
// Texts shown to the user, looked up by their English wording in Languages.xml
// (a built-in RCDATA resource) and converted to the current language's code page.

#include <windows.h>

#include <list>
#include <memory>
#include <string>

class TiXmlDocument;
class TiXmlElement;

class CLanguage {
public:
    CLanguage(const char *fileName, int resourceId);
    ~CLanguage();

    void Load(const char *fileName, int resourceId);
    // Loads a table from XML text already in memory (the resource path of Load).
    void LoadText(const char *text, size_t length);

    bool SelectLanguage(const std::string &tag);
    bool SelectTextBlock(const std::string &tag);

    std::string GetLanguageTag() const;
    std::string GetLanguageName() const;
    unsigned GetCodepage() const;
    bool HasLanguage() const;

    bool TryTranslate(const std::string &key, std::string &out) const;
    std::string Translate(const std::string &key) const;
    void TranslateWindow(HWND window) const;

    std::wstring TranslateW(const std::string &key) const;
    std::string TranslateNarrow(const std::string &key) const;

private:
    CLanguage(const CLanguage &) = delete;
    CLanguage &operator=(const CLanguage &) = delete;

    void TranslateOneWindow(HWND window) const;
    void AddDocument(std::unique_ptr<TiXmlDocument> document);

    std::list<std::unique_ptr<TiXmlDocument>> m_documents;
    std::list<const TiXmlElement *> m_languages;
    std::list<const TiXmlElement *> m_textBlocks;
    std::list<const TiXmlElement *>::const_iterator m_language;
    std::list<const TiXmlElement *>::const_iterator m_textBlock;
};

// The program's language table: RCDATA 11 in the screensaver module, 111 in the player.
#ifdef VELORAN_PLAYER
const int LANGUAGE_RESOURCE_ID = 111;
#else
const int LANGUAGE_RESOURCE_ID = 11;
#endif
CLanguage &GetLanguage();
