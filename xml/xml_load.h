// Parsing a model document safely and reading it into a user model: the
// internal steps on which the load and save entry points build.
#ifndef KIVARO_XML_XML_LOAD_H_
#define KIVARO_XML_XML_LOAD_H_

#include <tinyxml.h>

#include <string>

#include "compiler/user_model.h"

// Deepest element nesting accepted. The parser, the validator and the
// readers of bodies and classes recurse once per level.
constexpr int kxXMAX_DEPTH = 1000;

// The deepest element nesting the parser reaches reading text: the text is
// read by the parser's own rules for declarations, comments, CDATA,
// attribute values, entities and UTF-8 sequences, without recursion, up to
// where the parser would stop. Reading ends once the nesting passes maxdepth
// (returning maxdepth + 1).
int kxXTextDepth(const std::string& text, int maxdepth);
// Throws kxXError when kxXTextDepth passes maxdepth; runs before the
// parser, whose recursion it bounds.
void kxXCheckTextDepth(const std::string& text, int maxdepth);
// The same for a parsed (or assembled) element tree, without recursion.
void kxXCheckTreeDepth(const TiXmlElement* root, int maxdepth);

// Parses text into doc. False with error set to
// "XML parse error at line %d, column %d:\n%s\n" (true 1-based position) or
// to the depth error.
bool kxXParseText(TiXmlDocument& doc, const std::string& text, std::string& error);

// Parses and reads a model document (root kivaro) into a new user model,
// not yet compiled; modelfiledir is where its assets are looked up. Null
// with error set on any problem.
kxCModel* kxXReadText(const std::string& text, const std::string& modelfiledir, std::string& error);

#endif  // KIVARO_XML_XML_LOAD_H_
