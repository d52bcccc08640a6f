// Safe parsing of model documents, element positions, and the read step of
// loading.
#include "xml/xml_load.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "xml/xml_lock.h"
#include "xml/xml_reader.h"

std::mutex& kxXLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// Entities and character references are decoded; attribute values keep
// their white space and line ends as written. Comments, processing
// instructions and the document type are not kept.
constexpr unsigned kParseOptions = pugi::parse_escapes | pugi::parse_cdata;

// The documents alive on this thread, which element positions are looked up in.
thread_local std::vector<const kxXDocument*> liveDocuments;

[[noreturn]] void tooDeep(pugi::xml_node elem, int maxdepth) {
  const std::string levels = std::to_string(maxdepth);
  throw kxXError(elem, "elements nested deeper than %s levels", levels.c_str());
}

// Line and column of increasing offsets into a text. Lines end at "\n",
// "\r\n" and a lone "\r", as XML has them. A column is one character (one
// UTF-8 sequence); a tab advances to the next multiple of four columns, and
// a byte order mark at the start takes none.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      at_ = 3;
    }
  }

  kxXPos To(std::size_t offset) {
    offset = std::min(offset, text_.size());
    for (; at_ < offset; at_++) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '\n' || c == '\r') {
        line_++;
        col_ = 0;
        if (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
          at_++;
        }
      } else if (c == '\t') {
        col_ = (col_ / 4 + 1) * 4;
      } else if ((c & 0xC0) != 0x80) {
        col_++;
      }
    }
    return {line_, col_ + 1};
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
  int line_ = 1;
  int col_ = 0;
};

}  // namespace

pugi::xml_node kxXNextInTree(pugi::xml_node elem, pugi::xml_node top, int& depth) {
  if (pugi::xml_node child = kxXFirstElement(elem)) {
    depth++;
    return child;
  }
  while (elem != top) {
    if (pugi::xml_node next = kxXNextElement(elem)) {
      return next;
    }
    elem = elem.parent();
    depth--;
  }
  return pugi::xml_node();
}

namespace {

// A name that two attributes of elem share, or null.
const char* repeatedAttribute(pugi::xml_node elem) {
  std::vector<const char*> names;
  for (pugi::xml_attribute a = elem.first_attribute(); a; a = a.next_attribute()) {
    names.push_back(a.name());
  }
  if (names.size() < 2) {
    return nullptr;
  }
  std::sort(names.begin(), names.end(),
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  for (std::size_t i = 1; i < names.size(); i++) {
    if (std::strcmp(names[i - 1], names[i]) == 0) {
      return names[i];
    }
  }
  return nullptr;
}

std::string parseError(kxXPos pos, const char* detail) {
  char buf[kxXError::kMaxMessage];
  std::snprintf(buf, sizeof(buf), "XML parse error at line %d, column %d:\n%s\n", pos.line,
                pos.column, detail);
  return buf;
}

}  // namespace

//---------------------------------- elements and positions ---------------------

pugi::xml_node kxXFirstElement(pugi::xml_node elem) {
  pugi::xml_node c = elem.first_child();
  while (c && c.type() != pugi::node_element) {
    c = c.next_sibling();
  }
  return c;
}

pugi::xml_node kxXNextElement(pugi::xml_node elem) {
  pugi::xml_node c = elem.next_sibling();
  while (c && c.type() != pugi::node_element) {
    c = c.next_sibling();
  }
  return c;
}

kxXPos kxXPosition(pugi::xml_node elem) {
  kxXPos pos;
  for (auto it = liveDocuments.rbegin(); it != liveDocuments.rend(); ++it) {
    if ((*it)->Find(elem, pos)) {
      break;
    }
  }
  return pos;
}

std::shared_ptr<const std::string> kxXIncludedFile(pugi::xml_node elem) {
  std::shared_ptr<const std::string> file;
  for (auto it = liveDocuments.rbegin(); it != liveDocuments.rend(); ++it) {
    if ((*it)->FindFile(elem, file)) {
      break;
    }
  }
  return file;
}

void kxXCheckTreeDepth(pugi::xml_node root, int maxdepth) {
  int depth = 1;
  for (pugi::xml_node e = root; e; e = kxXNextInTree(e, root, depth)) {
    if (depth > maxdepth) {
      tooDeep(e, maxdepth);
    }
  }
}

//---------------------------------- documents ----------------------------------

kxXDocument::kxXDocument() {
  liveDocuments.push_back(this);
}

kxXDocument::~kxXDocument() {
  liveDocuments.erase(std::find(liveDocuments.begin(), liveDocuments.end(), this));
}

bool kxXDocument::FindFile(pugi::xml_node elem, std::shared_ptr<const std::string>& file) const {
  const auto it = files_.find(elem.internal_object());
  if (it == files_.end()) {
    return false;
  }
  file = it->second;
  return true;
}

bool kxXDocument::Find(pugi::xml_node elem, kxXPos& pos) const {
  const auto it = positions_.find(elem.internal_object());
  if (it == positions_.end()) {
    return false;
  }
  pos = it->second;
  return true;
}

bool kxXDocument::Parse(const std::string& text, std::string& error) {
  positions_.clear();
  files_.clear();
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  Cursor cursor(text);
  // Markup without an element (a declaration, comments) is a document
  // without a root, which the callers name; text without any markup is no
  // document at all.
  if (result.status == pugi::status_no_document_element && text.find('<') != std::string::npos) {
    return true;
  }
  if (!result) {
    error = parseError(cursor.To(static_cast<std::size_t>(result.offset)), result.description());
    return false;
  }
  // One walk in document order, where the element offsets increase: the
  // positions, then the rules the parser leaves to its caller.
  for (pugi::xml_node top = kxXFirstElement(doc); top; top = kxXNextElement(top)) {
    int depth = 1;
    for (pugi::xml_node e = top; e; e = kxXNextInTree(e, top, depth)) {
      // offset_debug is where the name starts, one past the '<'.
      const std::ptrdiff_t name = e.offset_debug();
      const kxXPos pos = cursor.To(name > 0 ? static_cast<std::size_t>(name - 1) : 0);
      positions_[e.internal_object()] = pos;
      if (file_) {
        files_[e.internal_object()] = file_;
      }
      if (const char* repeated = repeatedAttribute(e)) {
        const std::string detail = std::string("Repeated attribute '") + repeated + "'";
        error = parseError(pos, detail.c_str());
        return false;
      }
      if (depth > kxXMAX_DEPTH) {
        try {
          tooDeep(e, kxXMAX_DEPTH);
        } catch (const kxXError& err) {
          error = err.message;
        }
        return false;
      }
    }
  }
  return true;
}

pugi::xml_node kxXDocument::InsertCopyAfter(pugi::xml_node parent, pugi::xml_node after,
                                            pugi::xml_node src) {
  pugi::xml_node copy = after ? parent.insert_copy_after(src, after) : parent.prepend_copy(src);
  if (!copy) {
    throw std::bad_alloc();
  }
  // The copy has the shape of src: walk both together.
  int depth = 0, ignored = 0;
  pugi::xml_node s = src, c = copy;
  while (s) {
    positions_[c.internal_object()] = kxXPosition(s);
    if (std::shared_ptr<const std::string> file = kxXIncludedFile(s)) {
      files_[c.internal_object()] = std::move(file);
    }
    s = kxXNextInTree(s, src, depth);
    c = kxXNextInTree(c, copy, ignored);
  }
  return copy;
}

void kxXDocument::Remove(pugi::xml_node parent, pugi::xml_node child) {
  int depth = 0;
  for (pugi::xml_node e = child; e; e = kxXNextInTree(e, child, depth)) {
    positions_.erase(e.internal_object());
    files_.erase(e.internal_object());
  }
  parent.remove_child(child);
}

//---------------------------------- reading ------------------------------------

kxCModel* kxXReadText(const std::string& text, const std::string& modelfiledir,
                      std::string& error) {
  error.clear();
  try {
    kxXDocument doc;
    if (!doc.Parse(text, error)) {
      return nullptr;
    }
    const pugi::xml_node root = doc.Root();
    if (!root) {
      error = "XML root element not found";
      return nullptr;
    }
    if (strcasecmp(root.name(), "kivaro") != 0) {
      throw kxXError(nullptr, "Unrecognized XML model type: '%s'", root.name());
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
