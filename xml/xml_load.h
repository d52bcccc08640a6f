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

// Throws kxXError when elements in the raw text nest deeper than maxdepth.
// Counts open tags (outside comments, CDATA, declarations and quoted
// attribute values) minus closing tags: an upper bound of the parser's
// recursion, so it runs before the parser does.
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
