#pragma once
// The JSON metadata that a scene file gives its objects and materials, read
// within bounds: a document nested too deep would make every later copy, dump
// or comparison of it recurse that deep, and a small text of many tiny values
// (12 million empty objects in 36 MB) grows to gigabytes once parsed. The demo
// scene's largest metadata is 33 bytes of 2 values at 2 levels.
//
// Pure logic: no windows.h, so the native fuzz build takes it too.

#include "Engine/SceneLoadScope.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes of one object's or material's metadata text.
const size_t SCENE_METADATA_MAX_BYTES = 256 * 1024;
// Arrays and objects inside one another, the outermost one counting as 1.
const int SCENE_METADATA_MAX_DEPTH = 64;
// Values of one document: every array, object, string, number, true, false
// and null, at any depth.
const size_t SCENE_METADATA_MAX_VALUES = 16384;
// Values that the metadata of one scene load keeps together (SceneLoadScope).
const size_t SCENE_METADATA_MAX_LOAD_VALUES = 1048576;

// Parses `text` into `parsed`. False when it is not JSON (comments are not
// allowed) or passes a bound, with the reason in `problem` and `parsed` null;
// the reason ends with the scene file a load on this thread is reading. The
// text is measured in one pass without recursion before anything is built,
// and an accepted document's values count against the current load's bound.
// What the document will hold is charged to the current load's `kind` before
// it is built; past the kind's share the account's line names it as the
// metadata of `part` ("object \"Rock\""), and the result is false with
// `problem` empty.
bool ParseSceneMetadata(const std::string &text, nlohmann::json &parsed, std::string &problem, SceneCost kind,
                        const std::string &part);

// The bytes the parsed document of `text` holds, as a load charges them: a
// fair upper estimate, measured without building it; 0 for text nested past
// the bound.
uint64_t MeasureSceneMetadata(const std::string &text);
