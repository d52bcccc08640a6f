// The lines that follow the first line of a load message: what was
// expected, the valid values, the nearest valid name, the file.
#ifndef KIVARO_XML_XML_HINTS_H_
#define KIVARO_XML_XML_HINTS_H_

#include <string>
#include <vector>

#include "xml/xml_base.h"

// Lists of valid names up to this length are quoted in full.
constexpr int kxXMaxListed = 12;

// "invalid keyword: 'text'", then "Attribute 'name' takes one of: a, b, c"
// and, when a keyword is close, "Did you mean 'b'?".
std::string kxXKeywordError(const char* name, const std::string& text,
                            const kxXKeywordTable& table);

// The line after a count error of attribute text that should hold n
// numbers (at most n when not exact): "Expected 3 numbers, found 2: '0 1'".
std::string kxXCountHint(const std::string& text, int n, bool exact);

// The line after a number that cannot be read, the token at index i of
// attribute text that should hold n numbers: "'a' is not a number (3 numbers
// expected)".
std::string kxXNumberHint(const std::string& text, int i, int n);

// For a name not among names: "Did you mean 'x'?" when one is close, then
// "Valid <what>: a, b" when names are few; lines joined by "\n", empty when
// there is nothing to say.
std::string kxXNameHint(const std::string& name, const std::vector<std::string>& names,
                        const char* what);

// Whether text can be a model document at all: false with detail set for
// binary data (a zero byte or another control character), for text that
// holds nothing but white space and for text that does not begin with
// markup. detail is the line after
// "XML parse error at line L, column C:" and line, column where the fault is.
bool kxXLooksLikeXML(const std::string& text, std::string& detail, int& line, int& column);

// The reason a file cannot be read as a model file, for the message after
// "Failed to open file": "no such file", "not a regular file", or the
// system's text for the error of the last attempt.
std::string kxXOpenFailure(const char* filename, int err);

// Appends "File 'filename'\n" to message, on a line of its own.
void kxXAppendFile(std::string& message, const std::string& filename);

#endif  // KIVARO_XML_XML_HINTS_H_
