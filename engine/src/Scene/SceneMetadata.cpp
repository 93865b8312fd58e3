#include "Engine/SceneMetadata.h"

#include "Engine/SceneLoadScope.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Counts the values of a JSON text (every array, object, string that is not a
// key, number, true, false and null) and the deepest nesting of arrays and
// objects, in one pass without recursion and without building anything; for
// valid JSON the counts are exact, and other text fails the parse after it.
// Stops at the first value past a bound; false with the reason then.
bool MeasureJson(const std::string &text, size_t maxValues, const std::string &valuesProblem, size_t &values,
                 std::string &problem) {
    values = 0;
    int depth = 0;
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        bool value = false;
        if (c == '"') {
            for (++i; i < size && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            size_t next = i + 1;
            while (next < size && IsSpace(text[next]))
                ++next;
            // A string before a colon is a key.
            value = next >= size || text[next] != ':';
        } else if (c == '{' || c == '[') {
            if (++depth > SCENE_METADATA_MAX_DEPTH) {
                problem = "it is nested deeper than " + std::to_string(SCENE_METADATA_MAX_DEPTH) + " levels";
                return false;
            }
            value = true;
        } else if (c == '}' || c == ']') {
            depth -= depth > 0;
        } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
            // A number or a literal: one value, to the end of its letters.
            while (i + 1 < size && (std::isalnum(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '.' ||
                                    text[i + 1] == '+' || text[i + 1] == '-'))
                ++i;
            value = true;
        }
        if (value && ++values > maxValues) {
            problem = valuesProblem;
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseSceneMetadata(const std::string &text, nlohmann::json &parsed, std::string &problem) {
    parsed = nlohmann::json();
    if (text.size() > SCENE_METADATA_MAX_BYTES) {
        problem = "it has " + std::to_string(text.size()) + " bytes, more than " +
                  std::to_string(SCENE_METADATA_MAX_BYTES) + SceneLoadScope::DescribeCurrent();
        return false;
    }
    SceneLoadScope *load = SceneLoadScope::GetCurrent();
    const size_t loadLeft = load ? load->GetMetadataValuesLeft() : SCENE_METADATA_MAX_VALUES;
    const bool documentBound = SCENE_METADATA_MAX_VALUES <= loadLeft;
    size_t values = 0;
    // The text is measured before it is parsed: nlohmann's parser keeps its
    // own stack, but its per-value callback is quadratic in an array's length.
    if (!MeasureJson(text, documentBound ? SCENE_METADATA_MAX_VALUES : loadLeft,
                     documentBound ? "it holds more than " + std::to_string(SCENE_METADATA_MAX_VALUES) + " values"
                                   : "the scene's metadata holds more than " +
                                         std::to_string(SCENE_METADATA_MAX_LOAD_VALUES) + " values",
                     values, problem)) {
        problem += SceneLoadScope::DescribeCurrent();
        return false;
    }
    try {
        parsed = nlohmann::json::parse(text, nullptr, true, false);
    } catch (const nlohmann::json::exception &error) {
        problem = error.what() + SceneLoadScope::DescribeCurrent();
        parsed = nlohmann::json();
        return false;
    }
    if (load)
        load->TakeMetadataValues(values);
    return true;
}
