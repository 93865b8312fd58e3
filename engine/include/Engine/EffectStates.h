#pragma once
// The state vocabulary of effect files: which Direct3D 9 state names the
// "TextureStageState", "SamplerState", "RenderState" and "Transform" elements
// accept, and how each state's value text becomes its 32-bit value. Names and
// words are the Direct3D identifiers without their prefix ("ALPHABLENDENABLE",
// "SRCALPHA"), read without regard to case; the numbers are Direct3D's.
//
// A rejected name or value gives 0 and fills `expected` with what would have
// been accepted; callers pass an empty `expected` and test it afterwards (0 is a
// valid value of many states).

#include <cstdint>
#include <map>
#include <string>

// Upper-case word -> value, in byte order of the words.
typedef std::map<std::string, uint32_t> EffectWordTable;

uint32_t ParseTextureStageStateName(const std::string &name, std::string &expected);
uint32_t ParseTextureStageStateValue(uint32_t state, const std::string &value, std::string &expected);
uint32_t ParseSamplerStateName(const std::string &name, std::string &expected);
uint32_t ParseSamplerStateValue(uint32_t state, const std::string &value, std::string &expected);
uint32_t ParseRenderStateName(const std::string &name, std::string &expected);
uint32_t ParseRenderStateValue(const std::string &value, uint32_t state, std::string &expected);
uint32_t ParseTransformName(const std::string &name, std::string &expected);

// The word's value; a missing word gives 0 and appends the table's words,
// joined by ", ", to `expected`.
uint32_t LookUpWord(const EffectWordTable &table, const std::string &upperWord,
                    std::string &expected);
// The "%i" value of the text; -1 when there is no text or it holds no number.
int ParseInteger(const char *text);

// An upper-case copy (ASCII letters only).
std::string ToUpperAscii(const std::string &text);
// Equality without regard to ASCII case.
bool EqualsNoCase(const std::string &a, const std::string &b);
