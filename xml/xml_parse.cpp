// Loading and saving model files: the parser with include expansion, and the
// entry points kx_loadXML and kx_saveXML around the last loaded user model.
#include "xml/xml_parse.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "safe_file.h"
#include "xml/xml_base.h"
#include "xml/xml_hints.h"
#include "xml/xml_load.h"
#include "xml/xml_lock.h"
#include "xml/xml_reader.h"
#include "xml/xml_urdf.h"
#include "xml/xml_writer.h"

void kxXStoreError(char* error, int error_size, const char* text) {
  if (!error || error_size < 1) {
    return;
  }
  const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(error_size - 1));
  std::memcpy(error, text, n);
  error[n] = 0;
  error[error_size - 1] = 0;
}

bool kxXReadFile(const char* filename, std::string& text, bool* toolarge) {
  text.clear();
  if (toolarge) {
    *toolarge = false;
  }
  // Only regular files: a device or a FIFO named by a model could be read
  // without end.
  struct stat st;
  if (stat(filename, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  // The size is checked before reading, and the read stops past the cap
  // too: a regular file may grow meanwhile or report size 0 (/proc).
  bool large = st.st_size > kxXMAX_FILE_BYTES;
  std::FILE* f = large ? nullptr : std::fopen(filename, "rb");
  if (!f) {
    if (toolarge) {
      *toolarge = large;
    }
    return false;
  }
  char buf[65536];
  std::size_t n;
  while (!large && (n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    large = text.size() + n > static_cast<std::size_t>(kxXMAX_FILE_BYTES);
    text.append(buf, large ? 0 : n);
  }
  const bool ok = !large && !std::ferror(f);
  std::fclose(f);
  if (toolarge) {
    *toolarge = large;
  }
  if (!ok) {
    text.clear();
  }
  return ok;
}

namespace {

// The parse error text for a file that cannot be read, as the XML parser
// words it.
const char* const kOpenError = "XML parse error at line 0, column 0:\nFailed to open file\n";

// Parses text into doc; false with error set. Text that cannot be a
// document (binary data, plain text) is named as such before the parser
// sees it.
bool parseText(kxXDocument& doc, const std::string& text, std::string& error) {
  std::string detail;
  int line = 0, column = 0;
  if (!kxXLooksLikeXML(text, detail, line, column)) {
    char buf[kxXError::kMaxMessage];
    std::snprintf(buf, sizeof(buf), "XML parse error at line %d, column %d:\n%s\n", line, column,
                  detail.c_str());
    error = buf;
    return false;
  }
  return doc.Parse(text, error);
}

// Parses the file into doc; false with error set. When the file cannot be
// read, unreadable (if given) gets the reason.
bool parseFile(kxXDocument& doc, const char* filename, std::string& error,
               std::string* unreadable = nullptr) {
  std::string text;
  bool toolarge = false;
  errno = 0;
  if (!kxXReadFile(filename, text, &toolarge)) {
    if (toolarge) {
      char buf[kxXError::kMaxMessage];
      std::snprintf(buf, sizeof(buf), "file too large: '%s' has more than %lld bytes", filename,
                    static_cast<long long>(kxXMAX_FILE_BYTES));
      error = buf;
      return false;
    }
    const std::string why = kxXOpenFailure(filename, errno);
    error = std::string(kOpenError, std::strlen(kOpenError) - 1) + ": " + why + "\n";
    if (unreadable) {
      *unreadable = why;
    }
    return false;
  }
  return parseText(doc, text, error);
}

std::string directoryOf(const std::string& filename) {
  const std::size_t slash = filename.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : filename.substr(0, slash + 1);
}

// Replaces the include element x by the elements of the file it names;
// returns the first of them.
pugi::xml_node expandOne(kxXDocument& doc, pugi::xml_node x, const std::string& dir,
                         std::vector<std::string>& included) {
  if (x.first_child()) {
    throw kxXError(x, "Include element cannot have children");
  }
  std::string file;
  kxXBase::ReadString(x, "file", file, true);
  const std::string full = dir + file;
  for (const std::string& name : included) {
    if (strcasecmp(name.c_str(), full.c_str()) == 0) {
      throw kxXError(x, "File '%s' already included", full.c_str());
    }
  }
  kxXDocument source;
  source.SetFile(full);
  std::string error, unreadable;
  if (!parseFile(source, full.c_str(), error, &unreadable)) {
    // A parse error is named with its file unless it names it already.
    const std::string in = error.find(full) == std::string::npos ? "' in file '" + full + "'" : "'";
    const std::string detail =
        unreadable.empty() ? "Include error: '" + error + in
                           : "Include error: cannot open file '" + full + "': " + unreadable;
    throw kxXError(x, "%s", detail.c_str());
  }
  included.push_back(full);
  const pugi::xml_node root = source.Root();
  if (!root) {
    throw kxXError(x, "Root element missing in file '%s'", full.c_str());
  }
  const pugi::xml_node first = kxXFirstElement(root);
  if (!first) {
    throw kxXError(x, "Empty include file '%s'", full.c_str());
  }
  const pugi::xml_node parent = x.parent();
  pugi::xml_node last = x;
  for (pugi::xml_node e = first; e; e = kxXNextElement(e)) {
    last = doc.InsertCopyAfter(parent, last, e);
  }
  const pugi::xml_node placed = kxXNextElement(x);
  doc.Remove(parent, x);
  return placed;
}

// Stores message, with the model file named when there is one; null.
std::nullptr_t failed(std::string& message, const char* filename, char* error, int error_size) {
  if (filename) {
    kxXAppendFile(message, filename);
  }
  kxXStoreError(error, error_size, message.c_str());
  return nullptr;
}

// The last successfully loaded user model, deleted when the library is
// unloaded. Guarded by the XML lock.
std::unique_ptr<kxCModel>& lastModel() {
  static std::unique_ptr<kxCModel> last;
  return last;
}

}  // namespace

void kxXExpandIncludes(kxXDocument& doc, pugi::xml_node elem, const std::string& dir,
                       std::vector<std::string>& included) {
  // Depth first in document order, without recursion; the elements an
  // include brings are walked in its place, at its level. The levels are
  // bounded as the reader bounds those of a single document.
  int depth = 1;
  pugi::xml_node e = elem;
  while (e) {
    if (depth > kxXMAX_DEPTH) {
      const std::string levels = std::to_string(kxXMAX_DEPTH);
      throw kxXError(e, "elements nested deeper than %s levels", levels.c_str());
    }
    if (e != elem && strcasecmp(e.name(), "include") == 0) {
      e = expandOne(doc, e, dir, included);
    } else {
      e = kxXNextInTree(e, elem, depth);
    }
  }
}

kxCModel* kxParseXML(const char* filename, const char* xmlstring, char* error, int error_size) {
  if (!filename && !xmlstring) {
    kxXStoreError(error, error_size, "kxParseXML: filename or xmlstring argument required\n");
    return nullptr;
  }
  if (error && error_size > 0) {
    error[0] = 0;
  }
  std::string message;
  try {
    kxXDocument doc;
    const bool ok =
        xmlstring ? parseText(doc, xmlstring, message) : parseFile(doc, filename, message);
    if (!ok) {
      return failed(message, xmlstring ? nullptr : filename, error, error_size);
    }
    const pugi::xml_node root = doc.Root();
    if (!root) {
      message = "XML root element not found";
      return failed(message, xmlstring ? nullptr : filename, error, error_size);
    }
    std::unique_ptr<kxCModel> model(new kxCModel());
    if (!xmlstring) {
      model->modelfiledir = directoryOf(filename);
    }
    if (strcasecmp(root.name(), "robot") == 0) {
      kxXURDF reader(model.get());
      reader.ParseRoot(root);
    } else if (strcasecmp(root.name(), "kivaro") == 0) {
      std::vector<std::string> included;
      if (!xmlstring) {
        included.push_back(filename);
      }
      kxXExpandIncludes(doc, root, model->modelfiledir, included);
      kxXReader reader(model.get());
      reader.ParseRoot(root);
    } else {
      const std::string detail = std::string("Unrecognized XML model type: '") + root.name() +
                                 "'\n" + kxXNameHint(root.name(), {"kivaro", "robot"}, "roots");
      throw kxXError(nullptr, "%s", detail.c_str());
    }
    return model.release();
  } catch (const kxXError& err) {
    message = err.message;
  } catch (const std::bad_alloc&) {
    message = kxXError(nullptr, "could not allocate memory").message;
  } catch (...) {
    message = kxXError(nullptr, "unexpected failure while reading the model").message;
  }
  return failed(message, xmlstring ? nullptr : filename, error, error_size);
}

//---------------------------------- entry points -------------------------------

kxModel* kx_loadXML(const char* filename, const char* xmlstring, char* error, int error_size) {
  try {
    std::lock_guard<std::mutex> lock(kxXLock());
    std::unique_ptr<kxCModel> user(kxParseXML(filename, xmlstring, error, error_size));
    if (!user) {
      return nullptr;
    }
    kxModel* m = user->Compile();
    const kxCError& err = user->GetError();
    if (!m) {
      std::string message = err.message;
      return failed(message, xmlstring ? nullptr : filename, error, error_size);
    }
    if (err.warning) {
      kxXStoreError(error, error_size, err.message);
    } else if (error && error_size > 0) {
      error[0] = 0;
    }
    lastModel() = std::move(user);
    return m;
  } catch (const std::bad_alloc&) {
    kxXStoreError(error, error_size, "could not allocate memory");
  } catch (...) {
    kxXStoreError(error, error_size, "unexpected failure while loading the model");
  }
  return nullptr;
}

int kx_saveXML(const char* filename, const kxModel* m, char* error, int error_size) {
  try {
    std::lock_guard<std::mutex> lock(kxXLock());
    kxCModel* last = lastModel().get();
    if (!last) {
      kxXStoreError(error, error_size, "No XML model loaded");
      return 0;
    }
    // A model that does not fit would be written with stale numbers: refuse.
    if (!last->CopyBack(m)) {
      kxXStoreError(error, error_size, last->GetError().message);
      return 0;
    }
    std::string text;
    try {
      kxXWriter writer(last);
      text = writer.WriteString();
    } catch (const kxXError& err) {
      kxXStoreError(error, error_size, err.message);
      return 0;
    }
    if (!filename || kx_saveBuffer(filename, text.data(), text.size()) != kxSAVE_OK) {
      char buf[kxXError::kMaxMessage];
      std::snprintf(buf, sizeof(buf), "Could not write file '%s'", filename ? filename : "");
      kxXStoreError(error, error_size, buf);
      return 0;
    }
    if (error && error_size > 0) {
      error[0] = 0;
    }
    return 1;
  } catch (const std::bad_alloc&) {
    kxXStoreError(error, error_size, "could not allocate memory");
  } catch (...) {
    kxXStoreError(error, error_size, "unexpected failure while saving the model");
  }
  return 0;
}
