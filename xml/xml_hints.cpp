// Expected values, valid lists, nearest names and file names in load
// messages.
#include "xml/xml_hints.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "compiler/nearest_name.h"

namespace {

// The same six characters stand in the find_first_of set of kxXNumberHint; the two must agree, or
// a token would end at a place where the skipping of white space does not resume.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A value quoted in a message: at most 40 characters of it.
std::string quoted(const std::string& text) {
  // The limit counts bytes of the value alone: 41 bytes come out as the first 40 followed by
  // "...", all inside the quotes.
  constexpr std::size_t kMax = 40;
  return "'" + (text.size() > kMax ? text.substr(0, kMax) + "..." : text) + "'";
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    out += (out.empty() ? "" : ", ") + n;
  }
  return out;
}

// 1-based line and column of text[at], a column per byte.
void lineAndColumn(const std::string& text, std::size_t at, int& line, int& column) {
  line = 1;
  column = 1;
  for (std::size_t k = 0; k < at && k < text.size(); k++) {
    if (text[k] == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
}

}  // namespace

std::string kxXKeywordError(const char* name, const std::string& text,
                            const kxXKeywordTable& table) {
  std::vector<std::string> valid;
  for (int i = 0; i < table.size; i++) {
    valid.push_back(table.entries[i].text);
  }
  std::string out =
      "invalid keyword: '" + text + "'\nAttribute '" + name + "' takes one of: " + joined(valid);
  // Every keyword must be offered before Best is read; an empty Best means that none is close, and
  // the message then ends with the list.
  kxNearestName nearest(text);
  for (const std::string& v : valid) {
    nearest.Offer(v);
  }
  if (!nearest.Best().empty()) {
    out += "\n" + nearest.Hint();
  }
  return out;
}

std::string kxXCountHint(const std::string& text, int n, bool exact) {
  int found = 0;
  // Each pass skips white space, then one token. The token is counted only if something follows
  // the white space, so "0 1 " counts 2.
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && isSpace(text[i])) {
      i++;
    }
    if (i < text.size()) {
      found++;
    }
    while (i < text.size() && !isSpace(text[i])) {
      i++;
    }
  }
  std::string out = std::string("Expected ") + (exact ? "" : "at most ") + std::to_string(n) +
                    (n == 1 ? " number" : " numbers") + ", found " + std::to_string(found);
  return out + ": " + quoted(text);
}

std::string kxXNumberHint(const std::string& text, int i, int n) {
  std::string token;
  // k is the index of the token held, -1 before the first. For "1 a 3" and i = 1, the passes take
  // "1" (k = 0) and "a" (k = 1), then the loop ends.
  int k = -1;
  for (std::size_t at = 0; at < text.size() && k < i;) {
    while (at < text.size() && isSpace(text[at])) {
      at++;
    }
    // The last token has no white space after it; min turns the npos of that search into the end
    // of the text.
    const std::size_t end = std::min(text.find_first_of(" \t\n\r\f\v", at), text.size());
    token = text.substr(at, end - at);
    at = end;
    k++;
  }
  return quoted(token) + " is not a number (" + std::to_string(n) +
         (n == 1 ? " number" : " numbers") + " expected)";
}

std::string kxXNameHint(const std::string& name, const std::vector<std::string>& names,
                        const char* what) {
  kxNearestName nearest(name);
  for (const std::string& n : names) {
    nearest.Offer(n);
  }
  std::string out = nearest.Hint();
  // A list of one says no more than the hint does.
  const bool listed = names.size() > 1 || (names.size() == 1 && out.empty());
  // From 13 names on the list is dropped, so the result is empty when no name is close either.
  if (listed && static_cast<int>(names.size()) <= kxXMaxListed) {
    out += (out.empty() ? "" : "\n") + std::string("Valid ") + what + ": " + joined(names);
  }
  return out;
}

bool kxXLooksLikeXML(const std::string& text, std::string& detail, int& line, int& column) {
  line = column = 1;
  // Binary data: a zero byte or another control character, which XML text
  // cannot hold, in the first block of the file.
  const std::size_t scan = std::min<std::size_t>(text.size(), 4096);
  for (std::size_t k = 0; k < scan; k++) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    // c is unsigned because bytes from 0x80 up, as in UTF-8 names, could be negative as plain char
    // and pass for control characters.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      lineAndColumn(text, k, line, column);
      detail = "Not a model file: binary data (byte " + std::to_string(k) +
               " is not text); a binary model is loaded with kx_loadModel";
      return false;
    }
  }
  // Whatever a document holds before its root element (a declaration,
  // comments, a document type) is markup.
  std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < text.size() && isSpace(text[i])) {
    i++;
  }
  // This must precede the read of text[i]. A file of zero bytes or with only a byte order mark
  // also ends here.
  if (i == text.size()) {
    lineAndColumn(text, i, line, column);
    detail = "Not a model file: it is empty";
    return false;
  }
  if (text[i] != '<') {
    lineAndColumn(text, i, line, column);
    const std::string first = text.substr(i, text.find_first_of("\r\n", i) - i);
    detail = "Not a model file: text before the first element: " + quoted(first);
    return false;
  }
  return true;
}

std::string kxXOpenFailure(const char* filename, int err) {
  struct stat st;
  if (stat(filename, &st) != 0) {
    // Either error suffices for "no such file": the caller's, or the one stat has just set.
    // Otherwise stat's own error is reported, not err.
    return err == ENOENT || errno == ENOENT ? "no such file" : std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return "a directory, not a file";
  }
  if (!S_ISREG(st.st_mode)) {
    return "not a regular file";
  }
  // With err 0 there is no saved error to describe, so EIO keeps the text from reading like
  // success.
  return std::strerror(err ? err : EIO);
}

void kxXAppendFile(std::string& message, const std::string& filename) {
  if (!message.empty() && message.back() != '\n') {
    message += '\n';
  }
  message += "File '" + filename + "'\n";
}
