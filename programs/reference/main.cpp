// kivaro-reference: writes the reference page of the library to a Markdown
// file. The array sizes and types come from expanding the array tables
// themselves, the option fields from their table, the model-file elements
// from the library's own schema printout; only the comments, which the
// preprocessor drops, are read from the header text.
//
//   kivaro-reference <engine/include directory> <output file>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "compiler/element_fields.h"
#include "engine/sensor_kinds.h"
#include "kivaro.h"
#include "xml/xml_base.h"

namespace {

struct Row {
  const char* type;
  const char* name;
  const char* rows;
  const char* cols;
};

#define KX_REF_ROW_(type, name, rows, cols) {#type, #name, #rows, #cols},
const Row kModelRows[] = {KX_MODEL_ARRAYS(KX_REF_ROW_)};
const Row kDataRows[] = {KX_DATA_ARRAYS(KX_REF_ROW_)};
#undef KX_REF_ROW_

struct Option {
  const char* type;
  const char* name;
  int count;
  const char* form;
};
#define KX_REF_OPTION_(type, name, count, form, list) {#type, #name, count, #form},
const Option kOptions[] = {KX_OPTION_FIELDS(KX_REF_OPTION_)};
#undef KX_REF_OPTION_

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "kivaro-reference: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) {
    return "";
  }
  const auto e = s.find_last_not_of(" \t\\");
  return s.substr(b, e - b + 1);
}

// A Markdown table cell: pipes escaped, no line breaks.
std::string cell(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '|') {
      out += "\\|";
    } else if (c != '\n') {
      out += c;
    }
  }
  return out;
}

// The text of the first /* ... */ comment in s, or empty.
std::string commentOf(const std::string& s) {
  const auto b = s.find("/*");
  if (b == std::string::npos) {
    return "";
  }
  const auto e = s.find("*/", b + 2);
  return trim(s.substr(b + 2, e == std::string::npos ? std::string::npos : e - b - 2));
}

// A comment that goes on past line i: its text up to "*/" appended to
// comment, i left on the line that closes it.
void continueComment(const std::vector<std::string>& lines, std::size_t& i, std::string& comment) {
  while (i + 1 < lines.size()) {
    const std::string next = trim(lines[++i]);
    const auto e = next.find("*/");
    comment += " " + trim(next.substr(0, e));
    if (e != std::string::npos) {
      return;
    }
  }
}

// The comment of an array row and the section comment ("/* ---- ...") above
// it: the row is the table line that holds "X(type, name," with the name
// between the first and second commas.
std::string rowComment(const std::vector<std::string>& lines, const std::string& name,
                       std::string* section) {
  std::string current;
  for (const std::string& line : lines) {
    const std::string t = trim(line);
    if (t.rfind("/* ----", 0) == 0) {
      current = trim(commentOf(t).substr(4));
      continue;
    }
    const auto x = line.find("X(");
    if (x == std::string::npos) {
      continue;
    }
    const auto c1 = line.find(',', x);
    const auto c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    if (c2 == std::string::npos || trim(line.substr(c1 + 1, c2 - c1 - 1)) != name) {
      continue;
    }
    *section = current;
    return commentOf(line.substr(c2));
  }
  section->clear();
  return "";
}

std::string size(const Row& r) {
  return std::string(r.cols) == "1" ? r.rows : std::string(r.rows) + " x " + r.cols;
}

void arrayTable(std::ostream& out, const Row* rows, int n, const std::vector<std::string>& lines) {
  out << "| name | type | size | description |\n|---|---|---|---|\n";
  std::string last;
  for (int i = 0; i < n; i++) {
    std::string section;
    const std::string comment = rowComment(lines, rows[i].name, &section);
    if (section != last && !section.empty()) {
      out << "| **" << cell(section) << "** | | | |\n";
    }
    last = section;
    out << "| `" << rows[i].name << "` | " << rows[i].type << " | " << size(rows[i]) << " | "
        << cell(comment) << " |\n";
  }
}

// The public functions and variables of a header: every KX_API declaration
// (joined up to its semicolon) with the comment after it, under the banner
// that precedes it.
void functions(std::ostream& out, const std::string& file, const std::vector<std::string>& lines) {
  bool any = false;
  std::string banner;
  bool bannerShown = false;
  std::string before;  // a comment block just above the declaration
  for (std::size_t i = 0; i < lines.size(); i++) {
    const std::string& line = lines[i];
    if (line.rfind("/*", 0) == 0 && line.rfind("/*----", 0) != 0) {
      before.clear();
      for (;; i++) {
        const std::string t = trim(lines[i]);
        const auto b = t.rfind("/*", 0) == 0 ? 2 : 0;
        const auto e = t.find("*/");
        before +=
            (before.empty() ? "" : " ") + trim(t.substr(b, e == std::string::npos ? e : e - b));
        if (e != std::string::npos || i + 1 == lines.size()) {
          break;
        }
      }
      continue;
    }
    if (line.rfind("KX_API", 0) != 0) {
      before.clear();
    }
    if (line.rfind("/*----", 0) == 0) {
      std::string t = line.substr(2);
      const auto b = t.find_first_not_of("-");
      const auto e = t.find_last_not_of("-*/ ");
      banner = b == std::string::npos ? "" : trim(t.substr(b, e - b + 1));
      bannerShown = false;
      continue;
    }
    if (line.rfind("KX_API", 0) != 0) {
      continue;
    }
    std::string decl = line;
    while (decl.find(';') == std::string::npos && i + 1 < lines.size()) {
      decl += " " + trim(lines[++i]);
    }
    const auto semi = decl.find(';');
    std::string comment = commentOf(decl.substr(semi));
    if (decl.find("/*", semi) != std::string::npos && decl.find("*/", semi) == std::string::npos) {
      continueComment(lines, i, comment);
    }
    if (!before.empty()) {
      comment = comment.empty() ? before : before + " " + comment;
      before.clear();
    }
    std::string d = trim(decl.substr(6, semi - 6 + 1));
    if (!any) {
      out << "\n## " << file << "\n";
      any = true;
    }
    if (!bannerShown && !banner.empty()) {
      out << "\n### " << banner << "\n\n| declaration | description |\n|---|---|\n";
      bannerShown = true;
    } else if (!bannerShown) {
      out << "\n| declaration | description |\n|---|---|\n";
      bannerShown = true;
    }
    out << "| `" << cell(d) << "` | " << cell(comment) << " |\n";
  }
}

// The comment block that ends on the line above line i, or empty; banners
// and formatter switches are no description.
std::string commentAbove(const std::vector<std::string>& lines, std::size_t i) {
  if (i == 0 || trim(lines[i - 1]).find("*/") == std::string::npos) {
    return "";
  }
  std::size_t b = i - 1;
  while (b > 0 && trim(lines[b]).rfind("/*", 0) != 0) {
    b--;
  }
  std::string text;
  for (std::size_t k = b; k < i; k++) {
    std::string t = trim(lines[k]);
    if (t.rfind("/*", 0) == 0) {
      t = t.substr(2);
    }
    const auto e = t.find("*/");
    text += (text.empty() ? "" : " ") + trim(t.substr(0, e));
  }
  if (text.rfind("---", 0) == 0 || text.rfind("clang-format", 0) == 0) {
    return "";
  }
  return text;
}

// The value of an enumerator: its initialiser (an integer or "1 << k"), else
// one more than the previous one; empty when that is unknown.
std::string enumValue(const std::string& code, long long& next, bool& known) {
  const auto eq = code.find('=');
  if (eq != std::string::npos) {
    const std::string v = trim(code.substr(eq + 1));
    char* end = nullptr;
    const long long x = std::strtoll(v.c_str(), &end, 0);
    known = end && *end == 0;
    long long shift = 0;
    if (!known && std::sscanf(v.c_str(), "1 << %lld", &shift) == 1) {
      next = (1LL << shift) + 1;
      known = false;  // the next one is given again
      return v;
    }
    next = x + 1;
    return v;
  }
  if (!known) {
    return "";
  }
  return std::to_string(next++);
}

// The public records and enumerations of a header: every "typedef enum" and
// "typedef struct" with its members and their comments, under the comment
// above it.
void records(std::ostream& out, const std::string& file, const std::vector<std::string>& lines) {
  bool any = false;
  for (std::size_t i = 0; i < lines.size(); i++) {
    const std::string t = trim(lines[i]);
    const bool isEnum = t.rfind("typedef enum ", 0) == 0;
    if ((!isEnum && t.rfind("typedef struct ", 0) != 0) || t.empty() || t.back() != '{') {
      continue;
    }
    const std::string about = commentAbove(lines, i);
    std::string rows;
    std::string nested;  // rows of a nested record, "@" for its name
    bool innested = false;
    long long next = 0;
    bool known = true;
    std::size_t k = i + 1;
    for (; k < lines.size(); k++) {
      std::string line = trim(lines[k]);
      if (line.rfind("}", 0) == 0 && !innested) {
        break;
      }
      std::string comment = commentOf(line);
      if (line.find("/*") != std::string::npos && line.find("*/") == std::string::npos) {
        continueComment(lines, k, comment);
      }
      std::string code = trim(line.substr(0, line.find("/*")));
      if (!code.empty() && code.back() == ',') {
        code.pop_back();
      }
      if (code.empty()) {
        if (!comment.empty() && comment.rfind("clang-format", 0) != 0) {
          rows += "| **" + cell(comment) + "** | |\n";
        }
        continue;
      }
      if (code == "struct {") {
        innested = true;
        continue;
      }
      if (code.rfind("}", 0) == 0) {  // end of a nested record: its name
        std::string name = trim(code.substr(1));
        name = trim(name.substr(0, name.find(';')));
        for (auto at = nested.find('@'); at != std::string::npos; at = nested.find('@')) {
          nested.replace(at, 1, name + ".");
        }
        rows += nested;
        nested.clear();
        innested = false;
        continue;
      }
      if (code.rfind("KX_", 0) == 0) {
        const std::string table = code.substr(0, code.find('('));
        rows += "| `" + table + "` | one member per row of that table (below) |\n";
        continue;
      }
      if (isEnum) {
        const std::string name = trim(code.substr(0, code.find('=')));
        rows += "| `" + name + "` | " + cell(enumValue(code, next, known)) + " | " + cell(comment) +
                " |\n";
      } else if (innested) {
        const auto sp = code.rfind(' ');
        nested += "| `" + cell(code.substr(0, sp + 1)) + "@" + cell(code.substr(sp + 1)) + "` | " +
                  cell(comment) + " |\n";
      } else {
        rows += "| `" + cell(code) + "` | " + cell(comment) + " |\n";
      }
    }
    if (k >= lines.size()) {
      break;
    }
    std::string name = trim(lines[k]).substr(1);
    name = trim(name.substr(0, name.find(';')));
    if (!any) {
      out << "\n## " << file << "\n";
      any = true;
    }
    out << "\n### " << name << "\n\n";
    if (!about.empty()) {
      out << cell(about) << "\n\n";
    }
    out << (isEnum ? "| name | value | description |\n|---|---|---|\n"
                   : "| member | description |\n|---|---|\n")
        << rows;
    i = k;
  }
}

// The default of one field of a default-constructed element: its numbers,
// its keyword, or its text.
template <typename T>
std::string defaultText(const T* v, int n, const kxXKeywordTable* list) {
  std::string out;
  char buf[64];
  if constexpr (std::is_same_v<T, char>) {
    return v;
  }
  for (int k = 0; k < n; k++) {
    if constexpr (std::is_arithmetic_v<T>) {
      const char* key = nullptr;
      for (int j = 0; list && j < list->size; j++) {
        if (list->entries[j].value == static_cast<int>(v[k])) {
          key = list->entries[j].text;
          break;
        }
      }
      if (key) {
        std::snprintf(buf, sizeof(buf), "%s%s", k ? " " : "", key);
      } else {
        std::snprintf(buf, sizeof(buf), "%s%.12g", k ? " " : "", static_cast<double>(v[k]));
      }
      out += buf;
    } else if constexpr (std::is_same_v<T, std::string>) {
      out += (k ? " " : "") + v[k];
    }
  }
  return out;
}

#define KX_REF_FIELD_(member, n, kind, list, write, compiled, array)                        \
  if (std::string(#kind) != "NONE") {                                                       \
    out << "| `" #member "` | " #kind " | " << (n) << " | "                                 \
        << cell(defaultText(kxFirst(obj.member), (n), KX_REF_LIST_(kind, list))) << " |\n"; \
  }
#define KX_REF_LIST_(kind, list) (std::string(#kind) == "BOOL" ? &kxXBoolTable : &kxX##list##Table)
#define KX_REF_ELEMENT_(Type, FIELDS, element)                                   \
  void fields(std::ostream& out, const char* element, const Type& obj) {         \
    out << "\n### " << element << "\n\n| attribute | kind | count | default |\n" \
        << "|---|---|---|---|\n";                                                \
    FIELDS(KX_REF_FIELD_)                                                        \
  }
KX_ELEMENT_TABLES(KX_REF_ELEMENT_)
#undef KX_REF_ELEMENT_

// A required attribute has no default; a member that starts unset (NaN,
// filled in by the compiler when the file gives nothing) shows as such.
std::string childDefault(const std::string& kind, const std::string& text) {
  if (kind == "REQ") {
    return "required";
  }
  return text.rfind("nan", 0) == 0 ? "unset" : text;
}

// Child elements whose rows name their member beside the attribute
// (inertial, the path elements of a tendon).
#define KX_REF_CHILD_(attribute, member, n, kind, list, write)                                     \
  out << "| `" #attribute "` | " #kind " | " << (n) << " | "                                       \
      << cell(                                                                                     \
             childDefault(#kind, defaultText(kxFirst(obj.member), (n), KX_REF_LIST_(kind, list)))) \
      << " |\n";
#define KX_REF_ELEMENT_(Type, FIELDS, element)                                 \
  void child_##element(std::ostream& out, const std::string& title) {          \
    const Type obj{};                                                          \
    out << "\n### " << title << "\n\n| attribute | kind | count | default |\n" \
        << "|---|---|---|---|\n";                                              \
    FIELDS(KX_REF_CHILD_)                                                      \
  }
KX_CHILD_TABLES(KX_REF_ELEMENT_)
#undef KX_REF_ELEMENT_
#undef KX_REF_CHILD_
#undef KX_REF_LIST_
#undef KX_REF_FIELD_

// "wrap_site" is the site element of a tendon path; "sensor_frame" and
// "sensor_output" are attributes of some sensor forms.
std::string childTitle(const std::string& element) {
  const std::string wrap = "wrap_";
  if (element == "sensor_frame") {
    return "sensor (a frame or user sensor)";
  }
  if (element == "sensor_output") {
    return "sensor (a user sensor, every attribute required)";
  }
  return element.rfind(wrap, 0) == 0 ? element.substr(wrap.size()) + " (in a tendon path)"
                                     : element;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kivaro-reference <engine/include directory> <output file>\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ostringstream out;
  out << "# kivaro140 reference\n\n"
         "Generated by `kivaro-reference` from the public headers, the array tables and the\n"
         "model-file schema; do not edit. Regenerate with\n"
         "`cmake --build build --target reference`.\n";

  out << "\n# Functions and variables\n";
  for (const char* h : {"kivaro.h", "kxvisual.h", "kxrender.h", "kxrollout.h"}) {
    functions(out, h, readLines(dir + "/" + h));
  }

  out << "\n# Records and enumerations\n";
  for (const char* h :
       {"kxmodel.h", "kxdata.h", "kivaro.h", "kxvisual.h", "kxrender.h", "kxrollout.h"}) {
    records(out, h, readLines(dir + "/" + h));
  }

  const auto modelLines = readLines(dir + "/kxmodel.h");
  const auto dataLines = readLines(dir + "/kxdata.h");
  out << "\n# Model arrays\n\nThe arrays of `kxModel`, in their order in memory; sizes are rows x "
         "columns of the element type.\n\n";
  arrayTable(out, kModelRows, sizeof(kModelRows) / sizeof(kModelRows[0]), modelLines);
  out << "\n# Data arrays\n\nThe arrays of `kxData`, in their order in memory.\n\n";
  arrayTable(out, kDataRows, sizeof(kDataRows) / sizeof(kDataRows[0]), dataLines);

  // Option defaults: those of a model compiled from an empty file.
  char error[500] = "";
  kxModel* m = kx_loadXML(nullptr, "<kivaro/>", error, sizeof(error));
  out << "\n# Option fields\n\nThe fields of `kxOption` (`m->opt`), the `option` element's "
         "attributes of the same names, and their defaults.\n\n"
         "| name | type | count | in the model file | default | description |\n"
         "|---|---|---|---|---|---|\n";
  for (const Option& o : kOptions) {
    std::string def;
    if (m) {
      char buf[64];
#define KX_REF_DEFAULT_(T, F, N, form, list)                                  \
  if (std::string(#F) == o.name) {                                            \
    for (int k = 0; k < N; k++) {                                             \
      const T* v = reinterpret_cast<const T*>(&m->opt.F);                     \
      std::snprintf(buf, sizeof(buf), "%s%.12g", k ? " " : "", (double)v[k]); \
      def += buf;                                                             \
    }                                                                         \
  }
      KX_OPTION_FIELDS(KX_REF_DEFAULT_)
#undef KX_REF_DEFAULT_
    }
    std::string comment;
    for (const std::string& line : modelLines) {
      auto p = line.find(std::string(" ") + o.name + ";");
      if (p == std::string::npos) {
        p = line.find(std::string(" ") + o.name + "[");
      }
      if (p != std::string::npos && line.find("X(") == std::string::npos) {
        comment = commentOf(line.substr(p));
        break;
      }
    }
    out << "| `" << o.name << "` | " << o.type << " | " << o.count << " | " << o.form << " | "
        << def << " | " << cell(comment) << " |\n";
  }

  // Visual records: an element of visual per record, an attribute per field.
  out << "\n# Visual fields\n\nThe records of `kxVisual` (`m->vis`): each is an element of "
         "`visual` and each field an attribute of the same name, with its default.\n\n"
         "| element | attribute | type | count | default |\n|---|---|---|---|---|\n";
#define KX_REF_VISUAL_FIELD_(T, F, N)                                                     \
  {                                                                                       \
    std::string def;                                                                      \
    for (int k = 0; m && k < (N); k++) {                                                  \
      char buf[64];                                                                       \
      std::snprintf(buf, sizeof(buf), "%s%.7g", k ? " " : "", (double)kxFirst(rec.F)[k]); \
      def += buf;                                                                         \
    }                                                                                     \
    out << "| " << element << " | `" #F "` | " #T " | " << (N) << " | " << def << " |\n"; \
  }
#define KX_REF_VISUAL_RECORD_(R, FIELDS) \
  {                                      \
    const char* element = #R;            \
    const auto& rec = m->vis.R;          \
    FIELDS(KX_REF_VISUAL_FIELD_)         \
  }
  if (m) {
    KX_VISUAL_RECORDS(KX_REF_VISUAL_RECORD_)
  }
#undef KX_REF_VISUAL_RECORD_
#undef KX_REF_VISUAL_FIELD_
  kx_deleteModel(m);

  // The flag element: one keyword attribute per bit of disableflags and
  // enableflags.
  out << "\n# Flags\n\nThe attributes of `flag` in `option`: each is the keyword `enable` or "
         "`disable`. A `disableflags` feature is on by default and `disable` sets its bit; an "
         "`enableflags` feature is off by default and `enable` sets its bit.\n\n"
         "| attribute | bit of | default |\n|---|---|---|\n";
#define KX_REF_DISABLE_(name) out << "| `" #name "` | disableflags | enable |\n";
  KX_X_DISABLE_FLAGS(KX_REF_DISABLE_)
#undef KX_REF_DISABLE_
#define KX_REF_ENABLE_(name) out << "| `" #name "` | enableflags | disable |\n";
  KX_X_ENABLE_FLAGS(KX_REF_ENABLE_)
#undef KX_REF_ENABLE_

  // Sensor kinds: the element, the attribute naming the sensed object and
  // its type, and the output.
  out << "\n# Sensors\n\nEach sensor element of `sensor`, the attribute that names what it "
         "senses (FRAME: `objtype` and `objname`; USER: those and the output's `dim`, "
         "`datatype` and `stage` from the file), the object's type, and the output's dim, "
         "datatype and stage. The other attributes of each element are in the element tree "
         "below.\n\n| element | object attribute | object type | dim | datatype | stage |\n"
         "|---|---|---|---|---|---|\n";
#define KX_REF_SENSOR_(type, element, form, attribute, objtype, dim, datatype, stage, joints) \
  out << "| `" #element "` | " << (std::string(#form) == "OBJ" ? "`" #attribute "`" : #form)  \
      << " | " #objtype " | " #dim " | " #datatype " | " #stage " |\n";
  KX_SENSOR_KINDS(KX_REF_SENSOR_)
#undef KX_REF_SENSOR_

  const int n = kx_printSchema(nullptr, nullptr, 0, 0, 0);
  std::string schema(static_cast<std::size_t>(n) + 1, '\0');
  kx_printSchema(nullptr, &schema[0], n + 1, 0, 0);
  schema.resize(static_cast<std::size_t>(n));
  std::string tidy;
  for (std::size_t b = 0; b < schema.size();) {
    const std::size_t e = schema.find('\n', b);
    std::string line = schema.substr(b, e == std::string::npos ? std::string::npos : e - b);
    line.erase(line.find_last_not_of(' ') + 1);
    tidy += line + "\n";
    b = e == std::string::npos ? schema.size() : e + 1;
  }
  schema = tidy;
  out << "\n# Model file elements\n\nThe element tree of the model file with each element's "
         "attributes; the letter after a name is how often it may appear below its parent "
         "(`!` once, `?` at most once, `*` any number, `R` recursively).\n\n```\n"
      << schema << "```\n";

  out << "\n# Element attributes\n\nThe attributes that the element field tables carry, "
         "with how the file carries each (NUM exactly count numbers, PART up to count, REQ "
         "exactly count and required, INT, KEY a keyword, BOOL, STR, VEC up to count numbers, "
         "CUBE the six cube-file attributes, OWN by a rule of its own) and the default of an "
         "element without a class (or a fresh one); names, frames and user data are read "
         "beside these.\n";
#define KX_REF_CALL_(Type, FIELDS, element) fields(out, #element, Type());
  KX_ELEMENT_TABLES(KX_REF_CALL_)
#undef KX_REF_CALL_
#define KX_REF_CALL_(Type, FIELDS, element) child_##element(out, childTitle(#element));
  KX_CHILD_TABLES(KX_REF_CALL_)
#undef KX_REF_CALL_

  const std::string text = out.str();
  FILE* f = std::fopen(argv[2], "w");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "kivaro-reference: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
