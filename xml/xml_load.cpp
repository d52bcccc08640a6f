// Safe parsing of model documents and the read step of loading.
#include "xml/xml_load.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "xml/xml_base.h"
#include "xml/xml_lock.h"
#include "xml/xml_reader.h"

std::mutex& kxXLock() {
  static std::mutex lock;
  return lock;
}

namespace {

[[noreturn]] void tooDeep(const TiXmlElement* elem, int maxdepth) {
  const std::string levels = std::to_string(maxdepth);
  throw kxXError(elem, "elements nested deeper than %s levels", levels.c_str());
}

}  // namespace

namespace {

// The parser's reading of a document, without building it: where each
// element, comment, CDATA section, declaration, attribute value, text
// character and end tag ends, under the same rules, so that the nesting it
// counts is the nesting the parser's recursion reaches. The rules that move
// the parser past characters that look like markup:
// - an attribute value (also in a declaration) and text read characters,
//   and a character is a whole UTF-8 sequence (once the document is UTF-8,
//   from a byte order mark or a declaration naming UTF-8 or no encoding)
//   or an entity; "&#x" ... "x;" and "&#" ... "#;" run to the first ';',
//   over quotes and tags alike;
// - a declaration ends at the first '>' outside its version, encoding and
//   standalone values; anything else after "<!" or "<?" at the first '>';
// - a NUL byte ends the text where the parser meets it, but a UTF-8 lead
//   byte takes the bytes after it, NUL or not.
// Reading stops where the parser stops: at an error or the end of input.
class DepthScan {
 public:
  DepthScan(const std::string& text, int maxdepth)
      : s_(text.c_str()), n_(text.size()), max_(maxdepth) {}

  int run() {
    utf8_ = at(0) == 0xef && at(1) == 0xbb && at(2) == 0xbf;
    bool knownEncoding = utf8_;
    std::size_t p = white(0);
    while (p != npos && at(p) == '<') {
      const Kind kind = identify(p);
      if (kind == kElement) {
        p = element(p);
      } else if (kind == kDeclaration) {
        std::string encoding;
        p = declaration(p, &encoding);
        if (!knownEncoding) {
          knownEncoding = true;
          utf8_ = encoding.empty() || prefix(encoding.c_str(), "utf-8") ||
                  prefix(encoding.c_str(), "utf8");
        }
      } else {
        p = other(p, kind);
      }
      if (p != npos) {
        p = white(p);
      }
    }
    return deepest_;
  }

 private:
  static constexpr std::size_t npos = std::string::npos;
  enum Kind { kElement, kDeclaration, kComment, kCData, kUnknown };

  unsigned char at(std::size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }
  static bool space(unsigned char c) { return std::isspace(c) || c == '\n' || c == '\r'; }
  static bool alpha(unsigned char c) { return c >= 127 || std::isalpha(c); }
  static bool alnum(unsigned char c) { return c >= 127 || std::isalnum(c); }
  // text starts with tag (ASCII case ignored for the declaration).
  static bool prefix(const char* text, const char* tag) {
    for (; *tag; text++, tag++) {
      if (std::tolower(static_cast<unsigned char>(*text)) != *tag) {
        return false;
      }
    }
    return true;
  }
  bool starts(std::size_t i, const char* tag) const {
    return std::strncmp(s_ + std::min(i, n_), tag, std::strlen(tag)) == 0;
  }

  std::size_t white(std::size_t i) const {
    for (;;) {
      if (utf8_ && at(i) == 0xef &&
          ((at(i + 1) == 0xbb && at(i + 2) == 0xbf) ||
           (at(i + 1) == 0xbf && (at(i + 2) == 0xbe || at(i + 2) == 0xbf)))) {
        i += 3;
      } else if (at(i) && space(at(i))) {
        i++;
      } else {
        return i;
      }
    }
  }

  Kind identify(std::size_t p) const {
    const char* q = s_ + p;
    if (prefix(q, "<?xml")) {
      return kDeclaration;
    }
    if (starts(p, "<!--")) {
      return kComment;
    }
    if (starts(p, "<![CDATA[")) {
      return kCData;
    }
    if (starts(p, "<!")) {
      return kUnknown;
    }
    return alpha(at(p + 1)) || at(p + 1) == '_' ? kElement : kUnknown;
  }

  // Past one character of text at i, npos where the parser fails on it;
  // *c gets the byte it stands for (entities decoded) when it is one byte.
  std::size_t character(std::size_t i, char* c = nullptr) const {
    const int len = utf8_ ? TiXmlBase::utf8ByteTable[at(i)] : 1;
    if (len == 0) {
      return npos;
    }
    if (len > 1) {
      return i + static_cast<std::size_t>(len);
    }
    if (c) {
      *c = static_cast<char>(at(i));
    }
    if (at(i) != '&' || at(i + 1) != '#' || !at(i + 2)) {
      return i + 1;  // a named entity holds no markup: step by bytes
    }
    const bool hex = at(i + 2) == 'x';
    if (hex && !at(i + 3)) {
      return npos;
    }
    const char* semi = std::strchr(s_ + i + (hex ? 3 : 2), ';');
    if (!semi) {
      return npos;
    }
    const std::size_t end = static_cast<std::size_t>(semi - s_);
    unsigned long ucs = 0, mult = 1;
    for (std::size_t k = end - 1; at(k) != (hex ? 'x' : '#'); k--, mult *= hex ? 16 : 10) {
      const unsigned char d = at(k);
      if (d >= '0' && d <= '9') {
        ucs += mult * (d - '0');
      } else if (hex && d >= 'a' && d <= 'f') {
        ucs += mult * (d - 'a' + 10);
      } else if (hex && d >= 'A' && d <= 'F') {
        ucs += mult * (d - 'A' + 10);
      } else {
        return npos;
      }
    }
    if (c) {
      *c = static_cast<char>(ucs);
    }
    return end + 1;
  }

  std::size_t name(std::size_t i) const {
    if (!alpha(at(i)) && at(i) != '_') {
      return npos;
    }
    while (at(i) && (alnum(at(i)) || std::strchr("_-.:", at(i)))) {
      i++;
    }
    return i;
  }

  // name = value at i; past it, or npos. *value gets the value if asked.
  std::size_t attribute(std::size_t i, std::string* value = nullptr) const {
    i = name(white(i));
    if (i == npos || !at(i)) {
      return npos;
    }
    i = white(i);
    if (at(i) != '=') {
      return npos;
    }
    i = white(i + 1);
    const unsigned char quote = at(i);
    if (quote == '"' || quote == '\'') {
      for (i++; at(i) && at(i) != quote;) {
        char c = 0;
        i = character(i, &c);
        if (i == npos) {
          return npos;
        }
        if (value) {
          *value += c;
        }
      }
      return at(i) && at(i + 1) ? i + 1 : npos;
    }
    for (; at(i) && !space(at(i)) && at(i) != '/' && at(i) != '>'; i++) {
      if (at(i) == '"' || at(i) == '\'') {
        return npos;
      }
      if (value) {
        *value += static_cast<char>(at(i));
      }
    }
    return at(i) ? i : npos;
  }

  std::size_t declaration(std::size_t p, std::string* encoding) const {
    for (p += 5; at(p);) {
      if (at(p) == '>') {
        return p + 1;
      }
      p = white(p);
      const char* q = s_ + p;
      if (prefix(q, "version") || prefix(q, "standalone")) {
        p = attribute(p);
      } else if (prefix(q, "encoding")) {
        encoding->clear();
        p = attribute(p, encoding);
      } else {
        while (at(p) && at(p) != '>' && !space(at(p))) {
          p++;
        }
      }
      if (p == npos) {
        return npos;
      }
    }
    return npos;
  }

  // Past whatever is not an element at p (kind from identify), or npos.
  std::size_t other(std::size_t p, Kind kind) const {
    std::string ignored;
    switch (kind) {
      case kDeclaration:
        return declaration(p, &ignored);
      case kComment: {
        const char* end = std::strstr(s_ + p + 4, "-->");
        return end ? static_cast<std::size_t>(end - s_) + 3 : npos;
      }
      case kCData: {
        const char* end = std::strstr(s_ + p + 9, "]]>");
        const std::size_t past = end ? static_cast<std::size_t>(end - s_) + 3 : npos;
        return past != npos && at(past) ? past : npos;
      }
      default: {
        const char* end = std::strchr(s_ + p + 1, '>');
        return end ? static_cast<std::size_t>(end - s_) + 1 : npos;
      }
    }
  }

  // Text up to the next '<' (which it returns), or npos.
  std::size_t text(std::size_t i) const {
    i = white(i);
    while (at(i) && at(i) != '<') {
      i = space(at(i)) ? i + 1 : character(i);
      if (i == npos) {
        return npos;
      }
    }
    return at(i) && at(i + 1) ? i : npos;
  }

  // The element whose start tag begins at p, with everything inside; past
  // its end tag, or npos where the parser stops.
  std::size_t element(std::size_t p) {
    std::vector<std::pair<std::size_t, std::size_t>> open;  // names: start, length
    for (;;) {
      // A start tag at p: the parser enters the element here.
      const int depth = static_cast<int>(open.size()) + 1;
      deepest_ = std::max(deepest_, depth);
      if (depth > max_) {
        return npos;
      }
      const std::size_t start = white(p + 1);
      p = name(start);
      if (p == npos || !at(p)) {
        return npos;
      }
      const std::size_t length = p - start;
      bool empty = false;
      for (;;) {
        p = white(p);
        if (!at(p)) {
          return npos;
        }
        if (at(p) == '/') {
          if (at(p + 1) != '>') {
            return npos;
          }
          p += 2;
          empty = true;
          break;
        }
        if (at(p) == '>') {
          p++;
          break;
        }
        p = attribute(p);
        if (p == npos) {
          return npos;
        }
      }
      if (!empty) {
        open.emplace_back(start, length);
      }
      // Content of the innermost open element, and its end tag, until a
      // child element starts.
      bool child = false;
      while (!open.empty() && !child) {
        for (p = white(p); at(p); p = white(p)) {
          if (at(p) != '<') {
            p = text(p);
          } else if (at(p + 1) == '/') {
            break;
          } else if (identify(p) == kElement) {
            child = true;
            break;
          } else {
            p = other(p, identify(p));
          }
          if (p == npos) {
            return npos;
          }
        }
        if (child) {
          break;
        }
        if (!at(p)) {
          return npos;
        }
        const std::size_t nstart = open.back().first, nlength = open.back().second;
        if (p + 2 + nlength > n_ || std::strncmp(s_ + p + 2, s_ + nstart, nlength) != 0) {
          return npos;
        }
        p = white(p + 2 + nlength);
        if (at(p) != '>') {
          return npos;
        }
        p++;
        open.pop_back();
      }
      if (!child) {
        return p;
      }
    }
  }

  const char* s_;
  std::size_t n_;
  int max_;
  bool utf8_ = false;
  int deepest_ = 0;
};

}  // namespace

int kxXTextDepth(const std::string& text, int maxdepth) {
  return DepthScan(text, maxdepth).run();
}

void kxXCheckTextDepth(const std::string& text, int maxdepth) {
  if (kxXTextDepth(text, maxdepth) > maxdepth) {
    tooDeep(nullptr, maxdepth);
  }
}

void kxXCheckTreeDepth(const TiXmlElement* root, int maxdepth) {
  if (!root) {
    return;
  }
  const TiXmlNode* node = root;
  int depth = 1;
  while (true) {
    if (depth > maxdepth) {
      tooDeep(node->ToElement() ? node->ToElement() : root, maxdepth);
    }
    if (const TiXmlNode* child = node->FirstChild()) {
      node = child;
      depth++;
      continue;
    }
    while (node != root && !node->NextSibling()) {
      node = node->Parent();
      depth--;
    }
    if (node == root) {
      return;
    }
    node = node->NextSibling();
  }
}

bool kxXParseText(TiXmlDocument& doc, const std::string& text, std::string& error) {
  try {
    kxXCheckTextDepth(text, kxXMAX_DEPTH);
  } catch (const kxXError& err) {
    error = err.message;
    return false;
  }
  // The parser steps over multi-byte UTF-8 sequences by their lead byte,
  // so a lead byte just before the terminator carries it past the end of
  // the text: parse a copy followed by enough zero bytes to stop it.
  std::string padded(text);
  padded.append(8, '\0');
  doc.Parse(padded.c_str());
  if (doc.Error()) {
    // TinyXML's error row and column are already 1-based.
    char buf[kxXError::kMaxMessage];
    std::snprintf(buf, sizeof(buf), "XML parse error at line %d, column %d:\n%s\n", doc.ErrorRow(),
                  doc.ErrorCol(), doc.ErrorDesc());
    error = buf;
    return false;
  }
  return true;
}

kxCModel* kxXReadText(const std::string& text, const std::string& modelfiledir,
                      std::string& error) {
  error.clear();
  try {
    TiXmlDocument doc;
    if (!kxXParseText(doc, text, error)) {
      return nullptr;
    }
    const TiXmlElement* root = doc.RootElement();
    if (!root) {
      error = "XML root element not found";
      return nullptr;
    }
    if (strcasecmp(root->Value(), "kivaro") != 0) {
      throw kxXError(nullptr, "Unrecognized XML model type: '%s'", root->Value());
    }
    std::unique_ptr<kxCModel> model(new kxCModel());
    model->modelfiledir = modelfiledir;
    kxXReader reader(model.get());
    reader.ParseRoot(root);
    return model.release();
  } catch (const kxXError& err) {
    error = err.message;
  } catch (const std::bad_alloc&) {
    error = kxXError(nullptr, "could not allocate memory").message;
  }
  return nullptr;
}
