#include "Engine/TuningControlLoader.h"

#include "foundation/Log.h"
#include "foundation/ParseError.h"

#include <boost/bind/bind.hpp>
#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_position_iterator.hpp>

#include <cmath>
#include <cstdint>

namespace Tuning {

namespace spirit = BOOST_SPIRIT_CLASSIC_NS;
using boost::placeholders::_1;
using boost::placeholders::_2;

namespace {

typedef spirit::position_iterator<const char *> Iterator;
typedef spirit::chset<char> CharSet;
typedef spirit::skip_parser_iteration_policy<CharSet> IterationPolicy;
typedef spirit::scanner_policies<IterationPolicy> Policies;
typedef spirit::scanner<Iterator, Policies> Scanner;
typedef spirit::rule<Scanner> Rule;

const char *const POSITION_FILE_NAME = "Get";
const int TAB_WIDTH = 4;

std::string TextOf(Iterator first, Iterator last) { return std::string(first, last); }

} // namespace

// The rules of the line grammar, built once per loader; their actions call
// the loader's member operations.
class CLineGrammar {
public:
    explicit CLineGrammar(CStructLoader *loader);

    // Matches `rule` at the start of the text; `stop` is where the match ended.
    bool Match(const Rule &rule, const std::string &line, Iterator &stop) const;
    // True when only blanks follow `from` in the line.
    bool OnlyBlanksFrom(const Iterator &from, const std::string &line) const;

    Rule parameterLine;
    Rule expandedLine;
    Rule cursorLine;
    Rule comment;

private:
    CharSet m_blanks;
    CharSet m_wordChars;
    CharSet m_identifierStart;
    Rule m_word;
    Rule m_identifier;
    Rule m_path;
};

CLineGrammar::CLineGrammar(CStructLoader *loader)
    : m_blanks(" \t\n\v\f\r"), m_wordChars("a-zA-Z0-9_"), m_identifierStart("a-zA-Z_") {
    using spirit::ch_p;
    using spirit::int_p;
    using spirit::lexeme_d;
    using spirit::real_p;
    using spirit::str_p;
    typedef CStructLoader L;
    auto text = boost::bind(&TextOf, _1, _2);

    m_word = lexeme_d[+m_wordChars];
    m_identifier = lexeme_d[m_identifierStart >> *m_wordChars];
    // A path deeper than the tree holds fails the line, after all its words
    // were read, so that no shorter path can be taken from its beginning.
    m_path = m_word[boost::bind(&L::PushComponent, loader, text)] >>
             *(ch_p('.') >> m_word[boost::bind(&L::PushComponent, loader, text)]) >>
             spirit::eps_p(boost::bind(&L::IsPathWithinBound, loader));

    parameterLine =
        !ch_p('#')[boost::bind(&L::MarkCommented, loader)]
        >> m_path
        >> !str_p("[]")[boost::bind(&L::SetArray, loader)]
        >> (str_p("inf")[boost::bind(&L::AddValue, loader, 0.0f)] | real_p[boost::bind(&L::AddValue, loader, _1)])
        >> *(ch_p(';') >> real_p[boost::bind(&L::AddValue, loader, _1)])
        >> !real_p[boost::bind(&L::SetStep, loader, _1)]
        >> !(ch_p('<') >> !real_p[boost::bind(&L::SetMin, loader, _1)] >> ch_p(',')
             >> !real_p[boost::bind(&L::SetMax, loader, _1)] >> ch_p('>'))
        >> !(ch_p('(') >> (m_identifier[boost::bind(&L::SetType, loader, text)]
                           | int_p[boost::bind(&L::SetPrecision, loader, _1)])
             >> ch_p(')'))
        >> *(ch_p('{') >> m_identifier[boost::bind(&L::CandidateName, loader, text)] >> ch_p('=')
             >> real_p[boost::bind(&L::CandidateValue, loader, _1)] >> ch_p('}'));

    expandedLine = ch_p('%')[boost::bind(&L::ClearPath, loader)] >> m_path
                   >> !str_p("[]")[boost::bind(&L::SetArray, loader)];
    cursorLine = ch_p('(') >> m_path >> ch_p(')');
    comment = spirit::chset_p("\\/;");
}

bool CLineGrammar::Match(const Rule &rule, const std::string &line, Iterator &stop) const {
    const char *begin = line.data();
    const char *end = begin + line.size();
    Iterator first(begin, end, POSITION_FILE_NAME);
    first.set_tabchars(TAB_WIDTH);
    Iterator last(end, end);
    IterationPolicy iteration(m_blanks);
    Policies policies(iteration);
    Scanner scan(first, last, policies);
    bool hit = bool(rule.parse(scan));
    stop = first;
    return hit;
}

bool CLineGrammar::OnlyBlanksFrom(const Iterator &from, const std::string &line) const {
    for (const char *p = from.base(); p != line.data() + line.size(); ++p)
        if (!m_blanks.test(*p))
            return false;
    return true;
}

// ---------------------------------------------------------------------------

CStructLoader::CStructLoader(CBranch *root)
    : m_root(root), m_mode(2), m_storedEntries(0), m_entryLimit(SIZE_MAX), m_pastEntryLimit(false), m_grammar(new CLineGrammar(this)) {}

CStructLoader::~CStructLoader() {}

bool CStructLoader::ParseLine(const std::string &line, int mode) {
    if (line.empty() || line[0] == '\n' || line[0] == '\r')
        return true;
    m_mode = mode;
    Reset();

    Iterator stop;
    if (m_grammar->Match(m_grammar->parameterLine, line, stop)) {
        if (!m_grammar->OnlyBlanksFrom(stop, line)) {
            const spirit::file_position &position = stop.get_position();
            LogPrintf(GlobalLog, "%s : %s [Line: %u; Column: %u]\n", POSITION_FILE_NAME, TUNING_PARSE_ERROR_TEXT,
                      unsigned(position.line), unsigned(position.column));
        }
        Commit();
        return true;
    }
    if (m_grammar->Match(m_grammar->expandedLine, line, stop)) {
        ExpandNode();
        return true;
    }
    if (m_grammar->Match(m_grammar->cursorLine, line, stop)) {
        SetCursorPath();
        return true;
    }
    return m_grammar->Match(m_grammar->comment, line, stop);
}

void CStructLoader::Reset() {
    m_description.Reset();
    m_values.clear();
    m_path.clear();
}

void CStructLoader::MarkCommented() {
    if (m_mode != 1)
        m_description.hidden = true;
}

void CStructLoader::PushComponent(const std::string &word) { m_path.push_back(word); }

void CStructLoader::SetArray() { m_description.array = true; }

void CStructLoader::AddValue(float number) {
    if (!m_values.empty() && !m_description.array) {
        LogPrintf(GlobalLog, "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
        m_values.clear();
    }
    if (!FitsEntryLimit(m_values.size() + 1))
        return;
    m_values.push_back(number);
}

void CStructLoader::SetStep(float step) { m_description.stepExponent = StepExponentOf(step); }

void CStructLoader::SetMin(float number) {
    m_description.min = number;
    m_description.hasMin = true;
}

void CStructLoader::SetMax(float number) {
    m_description.max = number;
    m_description.hasMax = true;
}

void CStructLoader::SetType(const std::string &word) {
    if (word == "bool") {
        m_description.type = VALUE_BOOL;
    } else if (word == "int") {
        m_description.type = VALUE_INT;
    } else {
        if (word != "float")
            LogPrintf(GlobalLog, "Ошибка файла настроек: неизвестный тип параметра: %s \n", word.c_str());
        m_description.type = VALUE_FLOAT;
    }
}

void CStructLoader::SetPrecision(int precision) { m_description.precision = precision; }

void CStructLoader::CandidateName(const std::string &name) { m_candidateName = name; }

void CStructLoader::CandidateValue(float number) { m_description.candidates.push_back({m_candidateName, number}); }

void CStructLoader::Commit() {
    if (!(m_mode == 0 && m_description.hidden) && !m_path.empty() &&
        FitsEntryLimit(m_path.size() + m_values.size())) {
        PathComponents branches(m_path.begin(), m_path.end() - 1);
        CBranch *branch = m_root->FindBranchByPath(branches);
        if (branch && branch->FindLeaf(m_path.back())) {
            std::string name = m_path.front();
            for (size_t i = 1; i < m_path.size(); ++i)
                name += "." + m_path[i];
            LogPrintf(GlobalLog, "ошибка файла настроек: неуникальное имя параметра ...%s\n", name.c_str());
        }
        m_root->SetLeaf(m_path, m_description, m_values);
        m_storedEntries += m_path.size() + m_values.size();
    }
    Reset();
}

bool CStructLoader::FitsEntryLimit(size_t entries) {
    if (!m_pastEntryLimit && entries <= m_entryLimit && m_storedEntries <= m_entryLimit - entries)
        return true;
    m_pastEntryLimit = true;
    return false;
}

void CStructLoader::ClearPath() {
    m_path.clear();
    m_description.array = false;
}

void CStructLoader::ExpandNode() {
    if (m_description.array) {
        if (CLeaf *leaf = m_root->FindLeafByPath(m_path))
            leaf->SetExpanded(true);
    } else if (CBranch *branch = m_root->FindBranchByPath(m_path)) {
        branch->SetExpanded(true);
    }
}

void CStructLoader::SetCursorPath() { m_cursorPath = m_path; }

int StepExponentOf(float step) {
    const int largestExponent = 38;
    if (!(step >= 1e-10f))
        return 0;
    float exponent = std::log10(step);
    if (!(exponent < float(largestExponent)))
        return largestExponent;
    return int(exponent);
}

} // namespace Tuning
