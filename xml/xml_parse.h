// Recognising a model document, expanding its include elements and reading
// it with the right reader: the step of loading before compilation.
#ifndef KIVARO_XML_XML_PARSE_H_
#define KIVARO_XML_XML_PARSE_H_

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "compiler/user_model.h"
#include "xml/xml_load.h"

// Stores text into error: at most error_size - 1 characters and a
// terminating zero; nothing when error is null or error_size < 1.
void kxXStoreError(char* error, int error_size, const char* text);

// Largest model file (or included file) read: 64 MiB. Text the size of
// the file is held up to three times while it is parsed.
constexpr long long kxXMAX_FILE_BYTES = 64ll << 20;

// Reads a whole regular file of at most kxXMAX_FILE_BYTES bytes into text;
// false (text empty) when it is not one, cannot be opened or read, or is
// larger, which sets *toolarge when given.
bool kxXReadFile(const char* filename, std::string& text, bool* toolarge = nullptr);

// Replaces the include elements below (and including) elem by the elements
// of the files they name, file names taken relative to dir; included lists
// the files already used (compared ignoring case). Throws kxXError.
void kxXExpandIncludes(kxXDocument& doc, pugi::xml_node elem, const std::string& dir,
                       std::vector<std::string>& included);

// A new user model read from the file or (when given) the string, not yet
// compiled; null with the message in error.
kxCModel* kxParseXML(const char* filename, const char* xmlstring, char* error, int error_size);

#endif  // KIVARO_XML_XML_PARSE_H_
