#pragma once
// TinyXML helpers of the effect reader.

#include <cstddef>
#include <string>

#include <tinyxml.h>

// The attribute's value; an absent attribute reads as the empty text.
std::string AttributeText(const TiXmlElement *element, const char *name);
// The attribute's value for a message: "(null)" when it is absent.
std::string AttributeShown(const TiXmlElement *element, const char *name);

// How deep TinyXML's parsing of the text recurses into elements (the deepest
// element it starts, counting the ones it is inside), found by reading the
// text with TinyXML's own rules for where each node ends, without parsing it.
size_t XmlNestingDepth(const char *text, size_t length);
// Parses the text into the document unless it nests deeper than the reader
// allows; false (and an empty document) then.
bool ParseXmlText(TiXmlDocument &document, const std::string &text);
// Loads a file of the file system with TinyXML, under the same limit; false
// when it cannot be read or nests too deep.
bool LoadXmlFile(TiXmlDocument &document, const char *path);

const size_t MAX_XML_DEPTH = 256;
