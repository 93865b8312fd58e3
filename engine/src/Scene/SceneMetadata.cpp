#include "Engine/SceneMetadata.h"

#include "Engine/SceneLoadScope.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What a parsed document holds, as nlohmann's containers keep it: a value
// in an array its slot, twice over while the array grows; a value in an
// object a node of the map with its key; a string, array or object the block
// its value points to; a text past a string's own room its bytes. Every
// block costs the heap's two words besides.
const uint64_t HEAP_WORDS = 2 * sizeof(void *);
const uint64_t ELEMENT_BYTES = 2 * sizeof(nlohmann::json);
const uint64_t MEMBER_BYTES = 4 * sizeof(void *) + sizeof(std::string) + sizeof(nlohmann::json) + HEAP_WORDS;
const uint64_t STRING_BYTES = sizeof(nlohmann::json::string_t) + HEAP_WORDS;
const uint64_t ARRAY_BYTES = sizeof(nlohmann::json::array_t) + HEAP_WORDS;
const uint64_t OBJECT_BYTES = sizeof(nlohmann::json::object_t) + HEAP_WORDS;

// One more copy of a text: nothing past a short string's own room, else its
// bytes, its end and the heap's words, rounded as the heap rounds.
uint64_t TextBytes(size_t length) {
    return length <= 15 ? 0 : (uint64_t(length) + 16) / 16 * 16 + HEAP_WORDS;
}

// Counts the values of a JSON text (every array, object, string that is not a
// key, number, true, false and null), the deepest nesting of arrays and
// objects and the bytes the parsed document will hold (`bytes`, a fair upper
// estimate: escapes are counted as written), in one pass without recursion
// and without building anything; for valid JSON the counts are exact, and
// other text fails the parse after it. Stops at the first value past a bound;
// false with the reason then.
bool MeasureJson(const std::string &text, size_t maxValues, const std::string &valuesProblem, size_t &values,
                 uint64_t &bytes, std::string &problem) {
    values = 0;
    bytes = ELEMENT_BYTES;  // the document's own value
    int depth = 0;
    // Whether each open container is an object (its values are members).
    bool inObject[SCENE_METADATA_MAX_DEPTH + 1] = {};
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        bool value = false;
        if (c == '"') {
            const size_t start = i + 1;
            for (++i; i < size && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            size_t next = i + 1;
            while (next < size && IsSpace(text[next]))
                ++next;
            // A string before a colon is a key.
            value = next >= size || text[next] != ':';
            bytes += TextBytes(std::min(i, size) - start) + (value ? STRING_BYTES : 0);
        } else if (c == '{' || c == '[') {
            if (++depth > SCENE_METADATA_MAX_DEPTH) {
                problem = "it is nested deeper than " + std::to_string(SCENE_METADATA_MAX_DEPTH) + " levels";
                return false;
            }
            value = true;
            bytes += c == '{' ? OBJECT_BYTES : ARRAY_BYTES;
        } else if (c == '}' || c == ']') {
            depth -= depth > 0;
        } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
            // A number or a literal: one value, to the end of its letters.
            while (i + 1 < size && (std::isalnum(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '.' ||
                                    text[i + 1] == '+' || text[i + 1] == '-'))
                ++i;
            value = true;
        }
        if (!value)
            continue;
        if (++values > maxValues) {
            problem = valuesProblem;
            return false;
        }
        // The container the value lies in; a container's own level is one
        // deeper than the level it lies at.
        const int at = c == '{' || c == '[' ? depth - 1 : depth;
        if (at > 0)
            bytes += inObject[at] ? MEMBER_BYTES : ELEMENT_BYTES;
        if (c == '{' || c == '[')
            inObject[depth] = c == '{';
    }
    return true;
}

} // namespace

bool ParseSceneMetadata(const std::string &text, nlohmann::json &parsed, std::string &problem, SceneCost kind,
                        const std::string &part) {
    parsed = nlohmann::json();
    problem.clear();
    if (text.size() > SCENE_METADATA_MAX_BYTES) {
        problem = "it has " + std::to_string(text.size()) + " bytes, more than " +
                  std::to_string(SCENE_METADATA_MAX_BYTES) + SceneLoadScope::DescribeCurrent();
        return false;
    }
    SceneLoadScope *load = SceneLoadScope::GetCurrent();
    const size_t loadLeft = load ? load->GetMetadataValuesLeft() : SCENE_METADATA_MAX_VALUES;
    const bool documentBound = SCENE_METADATA_MAX_VALUES <= loadLeft;
    size_t values = 0;
    uint64_t bytes = 0;
    // The text is measured before it is parsed: nlohmann's parser keeps its
    // own stack, but its per-value callback is quadratic in an array's length.
    if (!MeasureJson(text, documentBound ? SCENE_METADATA_MAX_VALUES : loadLeft,
                     documentBound ? "it holds more than " + std::to_string(SCENE_METADATA_MAX_VALUES) + " values"
                                   : "the scene's metadata holds more than " +
                                         std::to_string(SCENE_METADATA_MAX_LOAD_VALUES) + " values",
                     values, bytes, problem)) {
        problem += SceneLoadScope::DescribeCurrent();
        return false;
    }
    // What the document will hold is charged before it is built; the
    // account's line names the part when it is refused.
    if (load && !load->ChargeDescribed(kind, bytes, [&part] { return "metadata of " + part; }))
        return false;
    try {
        parsed = nlohmann::json::parse(text, nullptr, true, false);
    } catch (const nlohmann::json::exception &error) {
        problem = error.what() + SceneLoadScope::DescribeCurrent();
        parsed = nlohmann::json();
        if (load)
            load->Refund(kind, bytes);
        return false;
    }
    if (load)
        load->TakeMetadataValues(values);
    return true;
}

uint64_t MeasureSceneMetadata(const std::string &text) {
    size_t values = 0;
    uint64_t bytes = 0;
    std::string problem;
    return MeasureJson(text, SIZE_MAX, std::string(), values, bytes, problem) ? bytes : 0;
}
