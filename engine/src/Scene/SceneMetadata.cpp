#include "Engine/SceneMetadata.h"

#include "Engine/SceneLoadScope.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Thrown from the parser's callback to end the parse at the first value past
// a bound, before more of the document is built.
struct MetadataBound {
    std::string problem;
};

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
    const size_t allowed = std::min(SCENE_METADATA_MAX_VALUES, loadLeft);
    size_t values = 0;
    // nlohmann's parser keeps its own stack, and the callback sees the depth
    // of every array and object as it opens (the outermost at depth 0).
    const nlohmann::json::parser_callback_t check = [&](int depth, nlohmann::json::parse_event_t event,
                                                        nlohmann::json &) {
        if (event == nlohmann::json::parse_event_t::object_start ||
            event == nlohmann::json::parse_event_t::array_start) {
            if (depth >= SCENE_METADATA_MAX_DEPTH)
                throw MetadataBound{"it is nested deeper than " + std::to_string(SCENE_METADATA_MAX_DEPTH) +
                                    " levels"};
        } else if (event != nlohmann::json::parse_event_t::value) {
            return true;
        }
        if (++values > allowed)
            throw MetadataBound{allowed < SCENE_METADATA_MAX_VALUES
                                    ? "the scene's metadata holds more than " +
                                          std::to_string(SCENE_METADATA_MAX_LOAD_VALUES) + " values"
                                    : "it holds more than " + std::to_string(SCENE_METADATA_MAX_VALUES) + " values"};
        return true;
    };
    try {
        parsed = nlohmann::json::parse(text, check, true, false);
    } catch (const MetadataBound &bound) {
        problem = bound.problem + SceneLoadScope::DescribeCurrent();
        parsed = nlohmann::json();
        return false;
    } catch (const nlohmann::json::exception &error) {
        problem = error.what() + SceneLoadScope::DescribeCurrent();
        parsed = nlohmann::json();
        return false;
    }
    if (load)
        load->TakeMetadataValues(values);
    return true;
}
