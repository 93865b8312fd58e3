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
    // Loads the table, then selects "en" when the table has it.
    CLanguage(const char *fileName, int resourceId);
    ~CLanguage();

    // Adds one table: the file when it exists and parses, else the module's
    // RCDATA resource `resourceId`. Selects the first language and text block
    // of everything loaded so far; a table that cannot be read leaves none selected.
    void Load(const char *fileName, int resourceId);
    // The same for XML text already in memory.
    void LoadText(const char *text, size_t length);

    bool SelectLanguage(const std::string &tag);
    bool SelectTextBlock(const std::string &tag);

    // Empty texts and code page 0 while no language is selected.
    std::string GetLanguageTag() const;
    std::string GetLanguageName() const;
    unsigned GetCodepage() const;
    bool HasLanguage() const;
    std::string GetTextBlockTag() const;

    // `key` is in the system's ANSI code page, `out` in the language's code
    // page. False, with `out` = `key`, when the current block has no text for it.
    bool TryTranslate(const std::string &key, std::string &out) const;
    std::string Translate(const std::string &key) const;
    // Translates the window's own text and those of its direct children.
    void TranslateWindow(HWND window) const;

    // The key's bytes as given; "translate me!" when there is no text.
    std::wstring TranslateW(const std::string &key) const;
    std::string TranslateNarrow(const std::string &key) const;

private:
    CLanguage(const CLanguage &) = delete;
    CLanguage &operator=(const CLanguage &) = delete;

    typedef std::list<const TiXmlElement *> ElementList;

    void TranslateOneWindow(HWND window) const;
    void AddDocument(std::unique_ptr<TiXmlDocument> document);
    bool HasTextBlock() const;

    // The other lists point into the documents, so they are kept for the table's life.
    std::list<std::unique_ptr<TiXmlDocument>> m_documents;
    ElementList m_languages;
    ElementList m_textBlocks;
    ElementList::const_iterator m_language;
    ElementList::const_iterator m_textBlock;
};

// The program's language table: RCDATA 11 in the screensaver module, 111 in the player.
#ifdef VELORAN_PLAYER
const int LANGUAGE_RESOURCE_ID = 111;
#else
const int LANGUAGE_RESOURCE_ID = 11;
#endif
// The program-wide table, built at start-up from LANGUAGE_RESOURCE_ID with "en" selected.
CLanguage &GetLanguage();
