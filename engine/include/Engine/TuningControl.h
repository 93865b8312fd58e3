#pragma once
// TuningControl: the engine's tree of named tunable numbers.
//
// Code asks for a parameter by dotted path with a default (GetFloat) or binds
// a callback to one to five parameters (BindParameter, BindParameters2 to
// BindParameters5). A binding runs at once when it is made, after every edit
// in the on-screen editor and on UpdateBindings or UpdateAllBindings; loading
// a parameter file runs none. An object that binds callbacks which reach it
// removes them before it goes away: RemoveBindingsOf with the owner it passed
// when binding, or RemoveBindings with a pattern of its paths.
//
// The host creates one TuningControl, loads its parameter file, forwards key
// presses to OnKeyDown and draws the editor with Draw; Save writes the file
// back, keeping five backups. Everything runs on the engine's render thread.

#include "Engine/TuningControlLoader.h"
#include "Engine/TuningControlTree.h"

#include <boost/function.hpp>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CachedText;

class TuningControl {
public:
    typedef Tuning::CNode CNode;
    typedef Tuning::CBranch CBranch;
    typedef Tuning::CLeaf CLeaf;
    typedef Tuning::CValue CValue;
    typedef Tuning::CLeafDescription CLeafDescription;
    typedef Tuning::CCandidate CCandidate;
    typedef Tuning::CLineCursor CLineCursor;
    typedef Tuning::CStructLoader CStructLoader;
    typedef Tuning::COverlayStyle COverlayStyle;
    typedef Tuning::CColor CColor;
    typedef Tuning::PathComponents PathComponents;

    typedef boost::function<void(float)> Callback1;
    typedef boost::function<void(float, float)> Callback2;
    typedef boost::function<void(float, float, float)> Callback3;
    typedef boost::function<void(float, float, float, float)> Callback4;
    typedef boost::function<void(float, float, float, float, float)> Callback5;

    // Finds and creates leaves by dotted path.
    class CPathFinder {
    public:
        explicit CPathFinder(CBranch *root) : m_root(root) {}
        // Cuts at every "."; empty components stay. A path deeper than the
        // tree holds keeps its last levels as one name (Tuning::BoundedPath).
        const PathComponents &Split(const std::string &path);
        // The leaf at path, created with the number 0 (and its missing
        // branches) when absent. Neither unhides nor registers it.
        CLeaf *GetLeaf(const std::string &path, bool array);
        bool Exists(const std::string &path);

    private:
        CBranch *m_root;
        PathComponents m_components;
    };

    // The editor's name filter: upper-case words separated by ".", matched
    // against successive levels of the tree.
    class CVisibleFilter {
    public:
        explicit CVisibleFilter(CBranch *root) : m_root(root) {}
        void Clear();
        void AppendChar(char c);
        void SetText(const std::string &text);
        void Backspace();
        const std::string &GetText() const { return m_filterText; }
        const PathComponents &GetComponents() const { return m_components; }
        void Refilter();
        void AddComponent(const std::string &word) { m_components.push_back(word); }

    private:
        void Parse();
        void RebuildText();

        CBranch *m_root;
        PathComponents m_components;
        std::string m_filterText;
    };

    // Told by the editor of every value the user changes, before the bindings run.
    class CChangeListener {
    public:
        virtual ~CChangeListener() {}
        virtual void OnValueChanged(const std::string &path, float &number) = 0;
    };

    TuningControl();
    virtual ~TuningControl();

    void SetChangeListener(CChangeListener *listener) { m_changeListener = listener; }

    // Parameters. A missing leaf comes into being (with its branches); asking
    // for a parameter makes it visible and marks it registered.
    bool Exists(const std::string &path);
    // The default only sets a parameter that does not exist yet.
    float *GetFloat(const std::string &path, float defaultValue);
    CValue *GetValue(const std::string &path, float defaultValue);
    float *GetFloatPointer(const std::string &path);
    std::vector<float> GetFloats(const std::string &path);
    bool HasModifiedValues() const { return m_rootBranch.HasModifiedValues(); }

    // Bindings: the callback runs at once with the current numbers. `owner`
    // names the object the callback reaches, for RemoveBindingsOf.
    void BindParameter(const std::string &path, const Callback1 &callback, const void *owner = nullptr);
    void BindParameters2(const std::string &path1, const std::string &path2, const Callback2 &callback,
                         const void *owner = nullptr);
    void BindParameters3(const std::string &path1, const std::string &path2, const std::string &path3,
                         const Callback3 &callback, const void *owner = nullptr);
    void BindParameters4(const std::string &path1, const std::string &path2, const std::string &path3,
                         const std::string &path4, const Callback4 &callback, const void *owner = nullptr);
    void BindParameters5(const std::string &path1, const std::string &path2, const std::string &path3,
                         const std::string &path4, const std::string &path5, const Callback5 &callback,
                         const void *owner = nullptr);
    // Runs the bindings entered under path (a binding of several paths has
    // one entry under each of them).
    void UpdateBindings(const std::string &path);
    void UpdateAllBindings();
    // The editor's notice that the user changed the first value of path.
    void NotifyValueChanged(float number, const std::string &path);

    // Redirects: the one-float bindings whose path the pattern (a name
    // pattern, Engine/NamePatterns.h) matches as a whole move to the path the
    // sed-style format gives; the old parameter is hidden. Applies every rule
    // to the bindings present now; a rule of the same pattern and format as an
    // earlier one is not added again. A path longer than MAX_MATCHED_NAME_BYTES
    // is never redirected.
    void AddRedirect(const std::string &pattern, const std::string &format);
    size_t GetRedirectCount() const { return m_redirects.size(); }
    // The new path of path under the rules, or an empty text.
    std::string ApplyRedirect(const std::string &path) const;
    // Drops the bindings entered under paths the pattern matches as a whole
    // (a path longer than MAX_MATCHED_NAME_BYTES matches none: drop those by owner).
    void RemoveBindings(const std::string &pattern);
    // Drops every binding made with this owner; a null owner drops nothing.
    void RemoveBindingsOf(const void *owner);
    size_t GetBindingCount() const;

    // The parameter file. `mode` decides what a parameter line that starts
    // with "#" does: 0 nothing, 1 a visible parameter, any other value a
    // hidden one. Every load adds to the tree.
    // The file when it opens, else the program's "CONTROLFILE" resource.
    bool Load(const std::string &path, uint16_t resourceId, int mode);
    // Every line is tried; each bad one is logged with its number.
    bool LoadFromFile(const std::string &path, int mode);
    bool LoadFromResource(uint16_t resourceId, int mode);
    // A file found through the main storage.
    bool LoadFromStorage(const std::string &path, int mode);
    // Writes the tree through path + ".tmp" and then rotates path.bak1 to
    // path.bak5; on any failure the previous file stays and the result is false.
    bool Save(const std::string &path) const;
    // The text that Save writes.
    std::string WriteToText() const;

    // The on-screen editor.
    void OnKeyDown(unsigned int code);
    void MoveCursor(int delta);
    void ExpandToPath(const PathComponents &components, int valueIndex);
    void SetAllExpanded(bool expanded);
    COverlayStyle LoadOverlayStyle(const std::string &prefix);
    void Draw(CachedText &batch, const COverlayStyle &style) const;
    // What a host does each frame: while "Tuning.EnableDraw" is not 0, the
    // style read from the parameters under the prefix and Draw with it. False
    // when the editor is switched off and nothing was queued.
    bool DrawEditor(CachedText &batch, const std::string &stylePrefix);
    void DrawHeader(CachedText &batch, const COverlayStyle &style) const;
    // Queues prefix and name of a node line; returns their width in pixels.
    static int DrawNodeLine(CachedText &batch, const COverlayStyle &style, int line, int indentation,
                            const std::string &name, const std::string &prefix, const CColor &color,
                            int cursorLine);

    CBranch &GetRoot() { return m_rootBranch; }
    const CBranch &GetRoot() const { return m_rootBranch; }
    CStructLoader &GetStructLoader() { return *m_structLoader; }
    CVisibleFilter &GetVisibleFilter() { return *m_visibleFilter; }
    const CLineCursor &GetCursor() const { return m_cursor; }
    int GetCursorLine() const { return m_cursorLine; }
    bool GetShowDetails() const { return m_showDetails; }

private:
    TuningControl(const TuningControl &) = delete;
    TuningControl &operator=(const TuningControl &) = delete;

    struct CBinding;
    typedef std::shared_ptr<CBinding> BindingPointer;
    typedef std::multimap<std::string, BindingPointer> BindingTable;
    struct CBinding {
        std::string key;
        std::vector<std::string> paths;   // the paths of a binding of two or more
        boost::function<void(const float *)> call;
        const void *owner;
        bool removed;
        // Where it stands in its table while not removed, so that removing it
        // costs the same however many bindings share its key.
        BindingTable::iterator entry;
    };
    static const int BINDING_TABLES = 5;

    struct CRedirect {
        std::string pattern;
        std::regex expression;
        std::string format;
    };

    // The first number of a parameter, made visible and registered.
    float FetchNumber(const std::string &path);
    void AddBinding(const std::vector<std::string> &paths, const boost::function<void(const float *)> &call,
                    const void *owner);
    void RunBinding(const CBinding &binding);
    void RunBindings(const std::vector<BindingPointer> &bindings);
    std::vector<BindingPointer> CollectBindings(const std::string &path) const;
    template <typename Predicate> void EraseBindings(Predicate predicate);
    void WriteTo(FILE *file) const;
    // Runs `read` and then the steps that end every load; an exception of
    // either ends the load as a failed one with a log line.
    bool RunLoad(const char *operation, const std::function<bool()> &read);
    // The editor's notice for the cursor leaf after an edit.
    void NotifyCursorLeaf(CLeaf &leaf);
    CLeaf *GetCursorLeaf() const;

    std::unique_ptr<CStructLoader> m_structLoader;
    std::unique_ptr<CPathFinder> m_pathFinder;
    std::unique_ptr<CVisibleFilter> m_visibleFilter;
    CBranch m_rootBranch;
    CChangeListener *m_changeListener;
    CLineCursor m_cursor;
    int m_cursorLine;
    bool m_showDetails;
    BindingTable m_bindings[BINDING_TABLES];
    // Each owner's bindings, so that removing them costs as much as they are:
    // a scene binds and removes the bindings of each of its lights.
    std::unordered_map<const void *, std::vector<BindingPointer>> m_bindingsByOwner;
    std::vector<CRedirect> m_redirects;
};
