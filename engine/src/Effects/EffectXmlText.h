#pragma once
// TinyXML helpers of the effect reader.

#include <cstddef>
#include <string>

#include <tinyxml.h>

// The attribute's value; an absent attribute reads as the empty text.
std::string AttributeText(const TiXmlElement *element, const char *name);
// The attribute's value for a message: "(null)" when it is absent.
std::string AttributeShown(const TiXmlElement *element, const char *name);

const size_t MAX_XML_DEPTH = 256;
// Far above the handful of attributes an effect element has; TinyXML's time
// grows with the square of one element's attribute count.
const size_t MAX_XML_ATTRIBUTES = 256;
// The nodes TinyXML builds for one text: elements, attributes, text, comments,
// CDATA, declarations and unknown nodes together. An effect has a few hundred;
// each costs TinyXML a hundred bytes and more, so 30 MB of "<a/>" took it
// about 2 GB, the 32-bit program's whole address space.
const size_t MAX_XML_NODES = 65536;

// What TinyXML's parsing of a text would go through, found by reading the
// text with TinyXML's own rules for where each node ends, without parsing it.
struct XmlTextShape {
    size_t depth = 0;       // the deepest element it starts, counting the ones it is inside
    size_t attributes = 0;  // the most attributes it gives one element; the reading stops
                            // at the first element with more than MAX_XML_ATTRIBUTES
    size_t nodes = 0;       // the nodes it builds, attributes included; the reading stops
                            // at the first past MAX_XML_NODES
};
XmlTextShape MeasureXmlText(const char *text, size_t length);
// How deep TinyXML's parsing of the text recurses into elements.
size_t XmlNestingDepth(const char *text, size_t length);
// Parses the text into the document unless it holds a zero byte, nests
// deeper, gives an element more attributes or has more nodes than the reader
// allows; false (and an empty document) then, with `refusal` (when given)
// saying why, as in "nests elements deeper than 256 levels". It is left empty
// on success.
bool ParseXmlText(TiXmlDocument &document, const std::string &text, std::string *refusal = nullptr);
// Loads a file of the file system with TinyXML, under the same limits; false
// when it cannot be read or is refused, with `refusal` (when given) saying
// why it was refused.
bool LoadXmlFile(TiXmlDocument &document, const char *path, std::string *refusal = nullptr);
// How much of an effect file's text its header (the Name and Condition near
// its start) is read from: the text up to its (MAX_XML_NODES + 1)th "<" or
// "=" byte, or all of it. Every node a parser builds starts at a "<" or
// follows one (text), and every attribute has its "="; so a parser that
// builds a whole tree, as pugixml does, holds no more nodes for a file of
// millions of elements than TinyXML may build for an effect.
size_t XmlHeaderLength(const char *text, size_t length);
