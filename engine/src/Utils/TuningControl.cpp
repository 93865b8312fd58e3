#include "Engine/TuningControl.h"

#include "Engine/NamePatterns.h"
#include "foundation/Log.h"

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>

#include <algorithm>
#include <iterator>
#include <set>

TuningControl::TuningControl() : m_changeListener(nullptr), m_cursorLine(0), m_showDetails(true) {
    m_rootBranch.SetRoot();
    m_structLoader.reset(new CStructLoader(&m_rootBranch));
    m_pathFinder.reset(new CPathFinder(&m_rootBranch));
    m_visibleFilter.reset(new CVisibleFilter(&m_rootBranch));
}

TuningControl::~TuningControl() {
    m_structLoader.reset();
    m_pathFinder.reset();
    m_visibleFilter.reset();
    m_redirects.clear();
    m_bindingsByOwner.clear();
    for (int i = BINDING_TABLES - 1; i >= 0; --i)
        m_bindings[i].clear();
}

// ---------------------------------------------------------------------------
// Paths

const TuningControl::PathComponents &TuningControl::CPathFinder::Split(const std::string &path) {
    m_components = Tuning::BoundedPath(Tuning::SplitPath(path));
    return m_components;
}

TuningControl::CLeaf *TuningControl::CPathFinder::GetLeaf(const std::string &path, bool array) {
    Split(path);
    if (CLeaf *leaf = m_root->FindLeafByPath(m_components))
        return leaf;
    // Only bounding puts a dot into a name.
    if (m_components.back().find('.') != std::string::npos)
        LogPrintf(GlobalLog, "TuningControl: parameter \"%s\" has more than %i levels; its last levels form one name\n",
                  path.c_str(), int(Tuning::MAX_PATH_DEPTH));
    CLeafDescription description;
    description.array = array;
    return &m_root->SetLeaf(m_components, description, std::vector<float>(1, 0.0f));
}

bool TuningControl::CPathFinder::Exists(const std::string &path) {
    return m_root->FindLeafByPath(Split(path)) != nullptr;
}

// ---------------------------------------------------------------------------
// Parameters

bool TuningControl::Exists(const std::string &path) { return m_pathFinder->Exists(path); }

float *TuningControl::GetFloat(const std::string &path, float defaultValue) {
    if (!Exists(path)) {
        CValue &value = m_pathFinder->GetLeaf(path, false)->GetFirstValue();
        value.MarkRegistered();
        value.SetUnlimited(defaultValue);
    }
    return m_pathFinder->GetLeaf(path, false)->GetFloatPointer();
}

TuningControl::CValue *TuningControl::GetValue(const std::string &path, float defaultValue) {
    if (!Exists(path)) {
        CValue &value = m_pathFinder->GetLeaf(path, false)->GetFirstValue();
        value.MarkRegistered();
        value.SetUnlimited(defaultValue);
    }
    return &m_pathFinder->GetLeaf(path, false)->GetFirstValue();
}

float *TuningControl::GetFloatPointer(const std::string &path) {
    return m_pathFinder->GetLeaf(path, false)->GetFloatPointer();
}

std::vector<float> TuningControl::GetFloats(const std::string &path) {
    return m_pathFinder->GetLeaf(path, true)->GetFloats();
}

float TuningControl::FetchNumber(const std::string &path) { return *GetFloatPointer(path); }

// ---------------------------------------------------------------------------
// Bindings

void TuningControl::AddBinding(const std::vector<std::string> &paths,
                               const boost::function<void(const float *)> &call, const void *owner) {
    BindingTable &table = m_bindings[paths.size() - 1];
    for (const std::string &path : paths) {
        BindingPointer binding(new CBinding);
        binding->key = path;
        if (paths.size() > 1)
            binding->paths = paths;
        binding->call = call;
        binding->owner = owner;
        binding->removed = false;
        binding->entry = table.insert(std::make_pair(path, binding));
        if (owner)
            m_bindingsByOwner[owner].push_back(binding);
    }
}

void TuningControl::BindParameter(const std::string &path, const Callback1 &callback, const void *owner) {
    AddBinding({path}, [callback](const float *numbers) { callback(numbers[0]); }, owner);
    callback(FetchNumber(path));
}

void TuningControl::BindParameters2(const std::string &path1, const std::string &path2,
                                    const Callback2 &callback, const void *owner) {
    AddBinding({path1, path2}, [callback](const float *n) { callback(n[0], n[1]); }, owner);
    float n2 = FetchNumber(path2);
    float n1 = FetchNumber(path1);
    callback(n1, n2);
}

void TuningControl::BindParameters3(const std::string &path1, const std::string &path2, const std::string &path3,
                                    const Callback3 &callback, const void *owner) {
    AddBinding({path1, path2, path3}, [callback](const float *n) { callback(n[0], n[1], n[2]); }, owner);
    float n3 = FetchNumber(path3);
    float n2 = FetchNumber(path2);
    float n1 = FetchNumber(path1);
    callback(n1, n2, n3);
}

void TuningControl::BindParameters4(const std::string &path1, const std::string &path2, const std::string &path3,
                                    const std::string &path4, const Callback4 &callback, const void *owner) {
    AddBinding({path1, path2, path3, path4},
               [callback](const float *n) { callback(n[0], n[1], n[2], n[3]); }, owner);
    float n4 = FetchNumber(path4);
    float n3 = FetchNumber(path3);
    float n2 = FetchNumber(path2);
    float n1 = FetchNumber(path1);
    callback(n1, n2, n3, n4);
}

void TuningControl::BindParameters5(const std::string &path1, const std::string &path2, const std::string &path3,
                                    const std::string &path4, const std::string &path5,
                                    const Callback5 &callback, const void *owner) {
    AddBinding({path1, path2, path3, path4, path5},
               [callback](const float *n) { callback(n[0], n[1], n[2], n[3], n[4]); }, owner);
    float n5 = FetchNumber(path5);
    float n4 = FetchNumber(path4);
    float n3 = FetchNumber(path3);
    float n2 = FetchNumber(path2);
    float n1 = FetchNumber(path1);
    callback(n1, n2, n3, n4, n5);
}

void TuningControl::RunBinding(const CBinding &binding) {
    float numbers[BINDING_TABLES];
    if (binding.paths.empty()) {
        numbers[0] = FetchNumber(binding.key);
    } else {
        for (size_t i = 0; i < binding.paths.size(); ++i)
            numbers[i] = FetchNumber(binding.paths[i]);
    }
    binding.call(numbers);
}

// The tables are copied before a run, so a callback may bind or remove
// bindings: new ones wait for the next run, removed ones are skipped.
void TuningControl::RunBindings(const std::vector<BindingPointer> &bindings) {
    for (const BindingPointer &binding : bindings)
        if (!binding->removed)
            RunBinding(*binding);
}

std::vector<TuningControl::BindingPointer> TuningControl::CollectBindings(const std::string &path) const {
    std::vector<BindingPointer> bindings;
    for (const BindingTable &table : m_bindings) {
        auto range = table.equal_range(path);
        for (auto it = range.first; it != range.second; ++it)
            bindings.push_back(it->second);
    }
    return bindings;
}

void TuningControl::UpdateBindings(const std::string &path) { RunBindings(CollectBindings(path)); }

void TuningControl::UpdateAllBindings() {
    std::vector<BindingPointer> bindings;
    for (const BindingTable &table : m_bindings)
        for (const auto &entry : table)
            bindings.push_back(entry.second);
    RunBindings(bindings);
}

void TuningControl::NotifyValueChanged(float number, const std::string &path) {
    if (m_changeListener)
        m_changeListener->OnValueChanged(path, number);
    std::vector<BindingPointer> bindings = CollectBindings(path);
    for (const BindingPointer &binding : bindings) {
        if (binding->removed)
            continue;
        if (binding->paths.empty())
            binding->call(&number);
        else
            RunBinding(*binding);
    }
}

size_t TuningControl::GetBindingCount() const {
    size_t count = 0;
    for (const BindingTable &table : m_bindings)
        count += table.size();
    return count;
}

template <typename Predicate> void TuningControl::EraseBindings(Predicate predicate) {
    for (BindingTable &table : m_bindings) {
        for (auto it = table.begin(); it != table.end();) {
            if (predicate(*it->second)) {
                it->second->removed = true;
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto owner = m_bindingsByOwner.begin(); owner != m_bindingsByOwner.end();) {
        std::vector<BindingPointer> &bindings = owner->second;
        bindings.erase(std::remove_if(bindings.begin(), bindings.end(),
                                      [](const BindingPointer &binding) { return binding->removed; }),
                       bindings.end());
        owner = bindings.empty() ? m_bindingsByOwner.erase(owner) : std::next(owner);
    }
}

void TuningControl::RemoveBindings(const std::string &pattern) {
    const std::regex expression = MakeNamePattern(pattern);
    EraseBindings([&expression](const CBinding &binding) { return MatchesWholeName(binding.key, expression); });
}

void TuningControl::RemoveBindingsOf(const void *owner) {
    auto found = m_bindingsByOwner.find(owner);
    if (!owner || found == m_bindingsByOwner.end())
        return;
    for (const BindingPointer &binding : found->second) {
        if (binding->removed)
            continue;
        // A binding stands in the table of its number of paths.
        m_bindings[binding->paths.empty() ? 0 : binding->paths.size() - 1].erase(binding->entry);
        binding->removed = true;
    }
    m_bindingsByOwner.erase(found);
}

// ---------------------------------------------------------------------------
// Redirects

namespace {

// The sed form of a replacement: "&" is the whole match, a backslash and a
// digit the group of that number, a backslash and any other character that
// character; a backslash at the very end is dropped.
std::string ExpandFormat(const std::smatch &match, const std::string &format) {
    std::string result;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '&') {
            result += match.str(0);
        } else if (c == '\\') {
            if (++i == format.size())
                break;
            char next = format[i];
            if (next >= '0' && next <= '9') {
                size_t group = size_t(next - '0');
                if (group < match.size() && match[group].matched)
                    result += match.str(group);
            } else {
                result += next;
            }
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace

std::string TuningControl::ApplyRedirect(const std::string &path) const {
    for (const CRedirect &rule : m_redirects) {
        std::smatch match;
        if (MatchesWholeName(path, rule.expression, match))
            return ExpandFormat(match, rule.format);
    }
    return std::string();
}

void TuningControl::AddRedirect(const std::string &pattern, const std::string &format) {
    // A rule given again is kept once and applied again to the bindings present now.
    const bool known = std::any_of(m_redirects.begin(), m_redirects.end(), [&](const CRedirect &rule) {
        return rule.pattern == pattern && rule.format == format;
    });
    if (!known)
        m_redirects.push_back({pattern, MakeNamePattern(pattern), format});

    BindingTable &table = m_bindings[0];
    std::vector<std::pair<std::string, std::string>> moves;
    std::set<std::string> newPaths;
    for (const auto &entry : table) {
        std::string newPath = ApplyRedirect(entry.first);
        // A path that maps to itself stays where it is.
        if (newPath.empty() || newPath == entry.first)
            continue;
        if (moves.empty() || moves.back().first != entry.first)
            moves.push_back(std::make_pair(entry.first, newPath));
        newPaths.insert(newPath);
    }

    // Every move takes the entries that stood under its old path before any
    // move ran, so rules that swap or chain paths move each binding once.
    std::vector<std::vector<BindingPointer>> moving(moves.size());
    for (size_t i = 0; i < moves.size(); ++i) {
        auto range = table.equal_range(moves[i].first);
        for (auto it = range.first; it != range.second; ++it)
            moving[i].push_back(it->second);
        table.erase(range.first, range.second);
    }
    for (size_t i = 0; i < moves.size(); ++i) {
        for (const BindingPointer &binding : moving[i]) {
            binding->key = moves[i].second;
            binding->entry = table.insert(std::make_pair(binding->key, binding));
        }
        m_pathFinder->GetLeaf(moves[i].first, false)->Hide();
    }

    for (const std::string &path : newPaths) {
        GetFloat(path, 0.0f);
        UpdateBindings(path);
    }
}

// ---------------------------------------------------------------------------
// Name filter

void TuningControl::CVisibleFilter::Clear() {
    m_filterText.clear();
    Refilter();
}

void TuningControl::CVisibleFilter::AppendChar(char c) {
    m_filterText += c;
    Refilter();
}

void TuningControl::CVisibleFilter::SetText(const std::string &text) {
    m_filterText = text;
    Refilter();
}

void TuningControl::CVisibleFilter::Backspace() {
    if (m_filterText.empty())
        return;
    m_filterText.erase(m_filterText.size() - 1);
    Refilter();
}

void TuningControl::CVisibleFilter::Refilter() {
    m_components.clear();
    Parse();
    m_root->ClearFilterMatches();
    m_root->ApplyFilter(m_components);
    RebuildText();
}

void TuningControl::CVisibleFilter::Parse() {
    namespace spirit = BOOST_SPIRIT_CLASSIC_NS;
    typedef spirit::position_iterator<const char *> Iterator;
    const char *text = m_filterText.c_str();
    const char *end = text + m_filterText.size();
    Iterator first(text, end, "Filter");
    Iterator last(end, end);
    spirit::chset<char> wordChars("a-zA-Z0-9_");
    auto addComponent = [this](Iterator begin, Iterator end) { AddComponent(std::string(begin, end)); };
    spirit::parse(first, last, *(!(spirit::lexeme_d[+wordChars])[addComponent] >> spirit::ch_p('.')),
                  spirit::space_p);
}

void TuningControl::CVisibleFilter::RebuildText() {
    if (m_filterText.empty())
        return;
    bool trailingDot = m_filterText.back() == '.';
    std::string text;
    for (size_t i = 0; i < m_components.size(); ++i)
        text += (i == 0 ? "" : ".") + m_components[i];
    // A text without any component (dots or blanks only) becomes empty.
    if (trailingDot && !text.empty())
        text += '.';
    m_filterText = text;
}
