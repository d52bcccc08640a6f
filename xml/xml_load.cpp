// Safe parsing of model documents and the read step of loading.
#include "xml/xml_load.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <new>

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

void kxXCheckTextDepth(const std::string& text, int maxdepth) {
  const std::size_t n = text.size();
  // Past the first occurrence of end at or after from, or the end of text.
  auto skipPast = [&text, n](std::size_t from, const char* end) {
    const std::size_t at = text.find(end, from);
    return at == std::string::npos ? n : at + std::char_traits<char>::length(end);
  };
  int depth = 0;
  std::size_t i = 0;
  while (i < n) {
    if (text[i] != '<') {
      i++;
    } else if (text.compare(i, 4, "<!--") == 0) {
      i = skipPast(i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipPast(i + 9, "]]>");
    } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
      i = skipPast(i + 2, ">");
    } else if (text.compare(i, 2, "</") == 0) {
      depth = depth > 0 ? depth - 1 : 0;
      i = skipPast(i + 2, ">");
    } else {
      std::size_t j = i + 1;
      char quote = 0;
      for (; j < n; j++) {
        const char c = text[j];
        if (quote) {
          quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (!(j < n && text[j - 1] == '/') && ++depth > maxdepth) {
        tooDeep(nullptr, maxdepth);
      }
      i = j + 1;
    }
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
