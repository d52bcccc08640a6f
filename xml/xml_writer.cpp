// The model file writer: sections in reading order, each element compared
// with its reference class so that only what differs is written.
#include "xml/xml_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>
#include <type_traits>

#include "compiler/element_fields.h"
#include "safe_file.h"
#include "sensor_kinds.h"
#include "xml/xml_load.h"

namespace {

// Turns a compiled model back into model file text. WriteFile calls WriteString, which has Build
// fill a pugixml document in memory and then prints it. Build runs one method per section; these
// append elements and let functions generated from the field tables decide which attributes to
// set. The One overloads serve both real elements and the prototypes inside default classes, and
// the member indefaults tells them which, so Build sets it just around Default. The flags in
// named_ must be filled before Default runs, as they decide which empty classes stay.
constexpr double kNumTol = 1e-10;   // 64-bit arrays equal within this
constexpr double kFloatTol = 1e-7;  // 32-bit arrays equal within this
constexpr double kIntegralTol = 1e-12;
constexpr int kAlways = -12345;  // default no stored value equals

const kxNum kZero[6] = {0, 0, 0, 0, 0, 0};
const kxNum kUnitQuat[4] = {1, 0, 0, 0};

// Sets an attribute, in place when e has it already.
void setAttr(pugi::xml_node e, const char* name, const char* text) {
  // pugixml reports failed allocation by an empty handle or a false result. Both become an
  // exception here, so that a document with lost attributes is not printed. Overwriting in place
  // lets a caller correct an attribute that a table has already written.
  pugi::xml_attribute a = e.attribute(name);
  if (!a) {
    a = e.append_attribute(name);
  }
  if (!a || !a.set_value(text)) {
    throw std::bad_alloc();
  }
}

void setAttr(pugi::xml_node e, const char* name, const std::string& text) {
  setAttr(e, name, text.c_str());
}

// Prints integral values in full and others with six significant digits: 1234567 stays "1234567"
// where %g alone would give 1.23457e+06, and 0.1234567 becomes "0.123457". The buffer holds the
// longest case, a double of 309 digits with its sign.
std::string formatOne(double x) {
  char buf[400];
  const double lo = std::floor(x), hi = std::ceil(x);
  // Values within the tolerance of an integer snap to the nearer one, so 2.9999999999999 prints as
  // "3". The tolerance is absolute, so 1e-13 prints as "0". Infinity and NaN fail both tests and
  // go to %g.
  if (x - lo < kIntegralTol || hi - x < kIntegralTol) {
    // Exact for integral values of every magnitude; no cast to an integer type.
    const double r = (x - lo < hi - x) ? lo : hi;
    // Also catches negative zero, which would print as "-0".
    if (r == 0) {
      return "0";
    }
    std::snprintf(buf, sizeof(buf), "%.0f", r);
  } else {
    std::snprintf(buf, sizeof(buf), "%g", x);
  }
  return buf;
}

bool anyNaN(const double* v, int n) {
  for (int i = 0; i < n; i++) {
    if (std::isnan(v[i])) {
      return true;
    }
  }
  return false;
}

template <typename T>
bool sameValues(const T* a, const T* b, int n, double tol) {
  for (int i = 0; i < n; i++) {
    // Written as a negated comparison so that NaN counts as different, even from NaN. Callers that
    // treat NaN as unset must test for it first, as setNumbers does.
    if (!(std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])) <= tol)) {
      return false;
    }
  }
  return true;
}

void setText(pugi::xml_node e, const char* name, const std::string& text) {
  // An empty string means not set, so no attribute is made for it.
  if (!text.empty()) {
    setAttr(e, name, text);
  }
}

void setNumbers(pugi::xml_node e, const char* name, const kxNum* v, int n,
                const kxNum* def = nullptr) {
  // One NaN among the n values drops the whole attribute, since NaN marks a number that was not
  // set. Without def the values are written whatever they are.
  if (anyNaN(v, n) || (def && sameValues(v, def, n, kNumTol))) {
    return;
  }
  setAttr(e, name, kxXWriter::FormatNumbers(v, n));
}

// A unit vector or quaternion, which the compiler normalises after reading.
// Six digits of a unit vector are not unit, and normalising them can move
// the sixth digit; the written digits are those of a fixed point of
// "round, then normalise", so that the next save writes them again.
void setUnit(pugi::xml_node e, const char* name, const kxNum* v, int n,
             const kxNum* def = nullptr) {
  if (anyNaN(v, n) || (def && sameValues(v, def, n, kNumTol))) {
    return;
  }
  std::string text = kxXWriter::FormatNumbers(v, n);
  // Each round reads the text back, normalises it and prints it again, and stops when the text
  // repeats. For 0.57735 0.57735 0.57735 the norm is just below 1, the normalised 0.57735027
  // prints as 0.57735 again, and the first round ends it. Four rounds bound the search.
  for (int iter = 0; iter < 4; iter++) {
    kxNum rounded[4];
    std::istringstream in(text);
    // The classic locale makes the decimal point a dot whatever the global C++ locale is, matching
    // the syntax of the text being read.
    in.imbue(std::locale::classic());
    double norm = 0;
    for (int i = 0; i < n; i++) {
      in >> rounded[i];
      norm += rounded[i] * rounded[i];
    }
    norm = std::sqrt(norm);
    // A zero vector cannot be normalised. The text found so far is then kept and written.
    if (!in || !(norm > 0)) {
      break;
    }
    for (int i = 0; i < n; i++) {
      rounded[i] /= norm;
    }
    const std::string next = kxXWriter::FormatNumbers(rounded, n);
    if (next == text) {
      break;
    }
    text = next;
  }
  setAttr(e, name, text);
}

void setFloats(pugi::xml_node e, const char* name, const float* v, int n, const float* def) {
  // def is read directly and the buffer below holds four values, so a caller must pass a reference
  // and an n of at most 4. Widening to double does not show in the file: 0.1f prints as 0.1 with
  // six digits.
  if (sameValues(v, def, n, kFloatTol)) {
    return;
  }
  double d[4];
  for (int i = 0; i < n; i++) {
    d[i] = v[i];
  }
  setAttr(e, name, kxXWriter::FormatNumbers(d, n));
}

void setInt(pugi::xml_node e, const char* name, int v, int def) {
  if (v != def) {
    setAttr(e, name, std::to_string(v));
  }
}

void setKeyword(pugi::xml_node e, const char* name, const kxXKeywordTable& table, int v, int def) {
  if (v != def) {
    setAttr(e, name, kxXKeywordText(table, v));
  }
}

// Writes the attribute of a table field (n values) when it differs from
// def, or always when def is null. FLAGS, OWN and NONE fields are not
// attributes of their own.
template <kxXKind K, typename T>
void writeField(pugi::xml_node e, const char* name, int n, const T* v, const T* def,
                const kxXKeywordTable& list) {
  // The kind is a template argument, so just one branch is compiled for each field and the others
  // need not fit its type. REQ covers both text and numbers and is split by the member's type.
  if constexpr (K == kxXKind::STR || (K == kxXKind::REQ && std::is_same_v<T, std::string>)) {
    if (!def || *v != *def) {
      setText(e, name, *v);
    }
  } else if constexpr (K == kxXKind::NUM || K == kxXKind::PART || K == kxXKind::REQ) {
    if constexpr (std::is_same_v<T, float>) {
      setFloats(e, name, v, n, def);
    } else {
      setNumbers(e, name, v, n, def);
    }
  } else if constexpr (K == kxXKind::INT) {
    // Integers are compared exactly and printed as one or two numbers, so a pair 3 and 4 gives "3
    // 4". A table row of this kind must not have a larger n.
    if (!def || !std::equal(v, v + n, def)) {
      setAttr(e, name,
              n == 2 ? std::to_string(v[0]) + " " + std::to_string(v[1]) : std::to_string(*v));
    }
  } else if constexpr (K == kxXKind::KEY) {
    // Without def the comparison is with kAlways, which no keyword value equals, so the keyword is
    // written even when it is the usual one.
    setKeyword(e, name, list, *v, def ? *def : kAlways);
  } else if constexpr (K == kxXKind::BOOL) {
    // Both sides are reduced to 0 or 1 before comparing, so two different non-zero values count as
    // equal. This kind needs a def.
    setKeyword(e, name, kxXBoolTable, *v ? 1 : 0, *def ? 1 : 0);
  } else if constexpr (K == kxXKind::CUBE) {
    // A cube field holds six strings, each with its own attribute name, so each side is compared
    // and written on its own.
    for (int k = 0; k < 6; k++) {
      if (v[k] != def[k]) {
        setText(e, kxXCubeNames[k], v[k]);
      }
    }
  }
}

// The attributes of the rows of an element field table: obj compared with
// ref, its class or a fresh element (ZERO rows with zero; OPT rows only
// where the element takes the option, ALT rows only where it does not).
#define KX_WRITE_CLASS(name, member, n, kind, list)                                \
  writeField<kxXKind::kind>(e, name, n, kxFirst(obj->member), kxFirst(ref.member), \
                            kxX##list##Table);
#define KX_WRITE_ELEM(name, member, n, kind, list) KX_WRITE_CLASS(name, member, n, kind, list)
// Compares with a zero array of the member's own type and never looks at ref. That is why some
// callers can pass the object itself as ref and still get these rows written.
#define KX_WRITE_ZERO(name, member, n, kind, list)                                       \
  {                                                                                      \
    const std::remove_reference_t<decltype(*kxFirst(obj->member))> zero[n] = {};         \
    writeField<kxXKind::kind>(e, name, n, kxFirst(obj->member), zero, kxX##list##Table); \
  }
// opt is the flag given to writeFields, and its meaning depends on the element: a built-in
// texture, a height field with a file, or a spatial tendon.
#define KX_WRITE_OPT(name, member, n, kind, list) \
  if (opt) {                                      \
    KX_WRITE_CLASS(name, member, n, kind, list)   \
  }
#define KX_WRITE_ALT(name, member, n, kind, list) \
  if (!opt) {                                     \
    KX_WRITE_CLASS(name, member, n, kind, list)   \
  }
// The null default is cast to the member's pointer type so that the template can deduce one T from
// both arguments.
#define KX_WRITE_ALWAYS(name, member, n, kind, list)                              \
  writeField<kxXKind::kind>(e, name, n, kxFirst(obj->member),                     \
                            static_cast<decltype(kxFirst(obj->member))>(nullptr), \
                            kxX##list##Table);
#define KX_WRITE_NO(name, member, n, kind, list)
// The write column of the table is pasted into a macro name, so a row marked ZERO expands through
// KX_WRITE_ZERO. A new marker in the tables needs a macro of that name here.
#define KX_WRITE_FIELD_(member, n, kind, list, write, compiled, array) \
  KX_WRITE_##write(#member, member, n, kind, list)
#define KX_WRITE_FUNCTION_(Type, FIELDS, element)                                       \
  void writeFields(pugi::xml_node e, const Type* obj, [[maybe_unused]] const Type& ref, \
                   [[maybe_unused]] bool opt) {                                         \
    FIELDS(KX_WRITE_FIELD_)                                                             \
  }
// Makes one writeFields overload for each element type, chosen at the call by the type of obj. A
// field added to a table is thereby written without further code in this file.
KX_ELEMENT_TABLES(KX_WRITE_FUNCTION_)
#undef KX_WRITE_FUNCTION_
// The child tables name the attribute beside the member; their CLASS rows
// are compared with ref. Some are read only (orientation).
#define KX_WRITE_CHILD_(attribute, member, n, kind, list, write) \
  KX_WRITE_##write(#attribute, member, n, kind, list)
#define KX_WRITE_FUNCTION_(Type, FIELDS, element)                           \
  [[maybe_unused]] void write_##element([[maybe_unused]] pugi::xml_node e,  \
                                        [[maybe_unused]] const Type* obj,   \
                                        [[maybe_unused]] const Type& ref) { \
    FIELDS(KX_WRITE_CHILD_)                                                 \
  }
KX_CHILD_TABLES(KX_WRITE_FUNCTION_)
#undef KX_WRITE_FUNCTION_
#undef KX_WRITE_CHILD_

void setUserData(pugi::xml_node e, const std::vector<kxNum>& v) {
  // One value that is not zero is enough to write the whole vector, zeros included, because
  // positions matter: 0 0 5 is written in full, while 0 0 gives no attribute.
  for (kxNum x : v) {
    if (x != 0 || std::isnan(x)) {
      setAttr(e, "user", kxXWriter::FormatNumbers(v.data(), static_cast<int>(v.size())));
      return;
    }
  }
}

void setUserDataDiff(pugi::xml_node e, const std::vector<kxNum>& v, const std::vector<kxNum>& ref) {
  for (std::size_t i = 0; i < v.size(); i++) {
    // A value beyond the end of ref counts as different, as does NaN. The whole vector is written,
    // not just the part that differs. Extra values in ref alone do not cause a write.
    if (i >= ref.size() || !(v[i] == ref[i])) {
      setAttr(e, "user", kxXWriter::FormatNumbers(v.data(), static_cast<int>(v.size())));
      return;
    }
  }
}

pugi::xml_node addChild(pugi::xml_node parent, const char* name) {
  pugi::xml_node e = parent.append_child(name);
  if (!e) {
    throw std::bad_alloc();
  }
  return e;
}

// The name and class of an element.
void writeNames(pugi::xml_node e, const kxCBase* obj) {
  setText(e, "name", obj->name);
  setText(e, "class", obj->classname);
}

// Removes e when it carries no attribute and no child node.
void dropIfEmpty(pugi::xml_node e) {
  // Lets callers add an element first and decide afterwards whether it was needed. The handle e
  // must not be used once its node is removed.
  if (!e.first_attribute() && !e.first_child()) {
    e.parent().remove_child(e);
  }
}

// How many of the three stored sizes a shape uses, and so how many numbers go into its size
// attribute: a sphere writes its radius, a capsule its radius and half length. Zero means that no
// size is written.
int sizeCount(int type) {
  switch (type) {
    case kxGEOM_PLANE:
    case kxGEOM_ELLIPSOID:
    case kxGEOM_BOX:
      return 3;
    case kxGEOM_SPHERE:
      return 1;
    case kxGEOM_CAPSULE:
    case kxGEOM_CYLINDER:
      return 2;
    default:  // height field, mesh
      return 0;
  }
}

template <typename T>
std::string nameAt(const std::vector<T*>& list, int id, const std::string& fallback) {
  // The compiled index gives the object's current name. An index outside the list falls back to
  // the name kept in the referring element.
  if (id >= 0 && id < static_cast<int>(list.size())) {
    return list[static_cast<std::size_t>(id)]->name;
  }
  return fallback;
}

}  // namespace

//---------------------------------- numbers ------------------------------------

std::string kxXWriter::FormatNumbers(const double* values, int n) {
  std::string out;
  for (int i = 0; i < n; i++) {
    if (i) {
      out += ' ';
    }
    out += formatOne(values[i]);
  }
  return out;
}

//---------------------------------- document -----------------------------------

void kxXWriter::WriteFile(const char* filename) {
  // The whole text exists before the file is touched, so an exception while building leaves the
  // disk alone.
  const std::string text = WriteString();
  // A failed save leaves what stood at the path as it was.
  if (!filename || kx_saveBuffer(filename, text.data(), text.size()) != kxSAVE_OK) {
    throw kxXError(nullptr, "XML Write error: could not write file '%s'", filename ? filename : "");
  }
}

std::string kxXWriter::WriteString() {
  // Compilation fills the local frames, object indices and counts that the section writers read.
  if (!model || !model->compiled) {
    throw kxXError(nullptr, "XML Write error: Only compiled model can be written");
  }
  pugi::xml_document doc;
  Build(doc);
  struct Text : pugi::xml_writer {
    // pugixml hands over the output in pieces, which are joined here in order.
    void write(const void* data, std::size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
    std::string out;
  } text;
  doc.save(text, "    ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return text.out;
}

void kxXWriter::Build(pugi::xml_document& doc) {
  // The document nests kivaro, worldbody, the bodies and an inertial child:
  // keep it within what the reader accepts (and what the printer's
  // recursion handles).
  {
    // Walks with an explicit stack, as the check itself must not recurse on a tree that may be too
    // deep. Body recurses once per level and relies on this having passed.
    std::vector<std::pair<const kxCBody*, int>> stack = {{model->GetWorld(), 0}};
    while (!stack.empty()) {
      auto [body, depth] = stack.back();
      stack.pop_back();
      if (!body) {
        throw kxXError(nullptr, "missing body in XML write");
      }
      // The three extra levels are kivaro, worldbody and inertial. If the limit were 100, a body
      // at depth 97 would just fit and one at depth 98 would be refused.
      if (depth + 3 > kxXMAX_DEPTH) {
        const std::string levels = std::to_string(kxXMAX_DEPTH - 3);
        throw kxXError(nullptr, "XML Write error: body tree deeper than %s levels", levels.c_str());
      }
      for (const kxCBody* child : body->bodies) {
        stack.push_back({child, depth + 1});
      }
    }
  }

  pugi::xml_node root = addChild(doc, "kivaro");
  setAttr(root, "model", model->modelname);
  Compiler(root);
  Option(root);
  Size(root);
  Visual(root);
  Statistic(root);

  // Classes that some element names are written even when they change
  // nothing: the file could not be read back otherwise.
  named_.assign(model->defaults.size(), false);
  // Flags the class an element names, by the first match in the list. An element without a class
  // name marks nothing.
  auto mark = [this](const kxCBase* obj) {
    if (!obj->classname.empty()) {
      for (std::size_t i = 0; i < model->defaults.size(); i++) {
        if (model->defaults[i]->name == obj->classname) {
          named_[i] = true;
          break;
        }
      }
    }
  };
  auto markAll = [&mark](const auto&... lists) {
    auto markList = [&mark](const auto& list) {
      for (const auto* obj : list) {
        mark(obj);
      }
    };
    (markList(lists), ...);
  };
  const kxCModel& u = *model;
  markAll(u.bodies, u.joints, u.geoms, u.sites, u.cameras, u.lights, u.meshes, u.materials, u.pairs,
          u.equalities, u.tendons, u.actuators);
  // From here until the reset, the One overloads leave out names, classes and placement, as a
  // prototype has none of these.
  indefaults = true;
  Default(root, 0);
  indefaults = false;

  Custom(root);
  Asset(root);
  Body(addChild(root, "worldbody"), model->GetWorld());
  Contact(root);
  Equality(root);
  Tendon(root);
  Actuator(root);
  Sensor(root);
  Keyframe(root);
}

//---------------------------------- settings -----------------------------------

void kxXWriter::Compiler(pugi::xml_node root) {
  // Copies just the settings part of the model, so that degree can be changed for the file without
  // touching the model itself.
  kxCCompilerSettings shown = *model;
  shown.degree = false;  // the compiled model's angles are radians
  write_compiler(addChild(root, "compiler"), &shown, kxCCompilerSettings());
}

void kxXWriter::Option(pugi::xml_node root) {
  kxOption d;
  kx_defaultOption(&d);
  const kxOption& o = model->option;
  pugi::xml_node e = addChild(root, "option");
// Each option field is compared with the library's defaults, since options belong to no class.
#define KX_WRITE_(type, name, n, file, list) \
  writeField<kxXKind::file>(e, #name, n, kxFirst(o.name), kxFirst(d.name), kxX##list##Table);
  KX_OPTION_FIELDS(KX_WRITE_)
#undef KX_WRITE_
  if (o.disableflags || o.enableflags) {
    pugi::xml_node flag = addChild(e, "flag");
    // Bit i goes with name i: a disableflags value of 5 has bits 0 and 2 set, so the first and
    // third names are written as "disable". Flags that are not set produce nothing.
    for (int i = 0; i < kxNDISABLE; i++) {
      if (o.disableflags & (1 << i)) {
        setAttr(flag, kxXDisableNames[i], "disable");
      }
    }
    for (int i = 0; i < kxNENABLE; i++) {
      if (o.enableflags & (1 << i)) {
        setAttr(flag, kxXEnableNames[i], "enable");
      }
    }
  }
  dropIfEmpty(e);
}

void kxXWriter::Size(pugi::xml_node root) {
  pugi::xml_node e = addChild(root, "size");
  // The compiled key count (keys in the file or the setting, whichever is
  // more): the keyframe section leaves out trailing unchanged keys.
  kxCModel& m = *model;
  // With a setting of 2 and five keys in the list, 5 is written. Keyframe depends on this number
  // to restore the keys it leaves out at the end.
  const int nkey = std::max(m.nkey, static_cast<int>(m.keys.size()));
// The address test picks out the nkey row among the generated ones; the other sizes are written as
// stored.
#define KX_WRITE_SIZE_(name, unset) setInt(e, #name, &m.name == &m.nkey ? nkey : m.name, unset);
  KX_X_SIZE_FIELDS(KX_WRITE_SIZE_)
#undef KX_WRITE_SIZE_
}

void kxXWriter::Visual(pugi::xml_node root) {
  kxVisual d;
  kx_defaultVisual(&d);
  pugi::xml_node vis = addChild(root, "visual");
// The member's type selects the kind at compile time. Float members still reach setFloats, because
// writeField looks at the value type within NUM.
#define KX_WRITE_(type, name, n)                                       \
  writeField<std::is_same_v<type, int> ? kxXKind::INT : kxXKind::NUM>( \
      e, #name, n, kxFirst(v.name), kxFirst(r.name), kxXNoneTable);
#define KX_RECORD_(record, FIELDS)             \
  {                                            \
    pugi::xml_node e = addChild(vis, #record); \
    const auto& v = model->visual.record;      \
    const auto& r = d.record;                  \
    FIELDS(KX_WRITE_)                          \
    dropIfEmpty(e);                            \
  }
  KX_VISUAL_RECORDS(KX_RECORD_)
#undef KX_WRITE_
#undef KX_RECORD_
  dropIfEmpty(vis);
}

void kxXWriter::Statistic(pugi::xml_node root) {
  pugi::xml_node e = addChild(root, "statistic");
  // The model serves as its own reference, so a row compared with ref finds no difference. What
  // appears comes from rows that compare with zero or with nothing.
  writeFields(e, model, *model, false);
  dropIfEmpty(e);
}

//---------------------------------- default classes ----------------------------

void kxXWriter::Default(pugi::xml_node parent, int id) {
  const kxCDefault* def = model->defaults[static_cast<std::size_t>(id)];
  const kxCDefault fresh;
  // A class is compared with its parent class, so inherited values are not repeated in it. The top
  // class has no parent and is compared with a freshly constructed one.
  const kxCDefault* ref =
      def->parentid >= 0 ? model->defaults[static_cast<std::size_t>(def->parentid)] : &fresh;

  pugi::xml_node e = addChild(parent, "default");
  setAttr(e, "class", def->name);
  // Each prototype gets its child element first and loses it again if One finds nothing that
  // differs from ref.
  auto sub = [e](const char* name, auto write) {
    pugi::xml_node c = addChild(e, name);
    write(c);
    dropIfEmpty(c);
  };
#define KX_WRITE_PROTOTYPE_(element, member) \
  sub(#element, [&](pugi::xml_node c) { One(c, &def->member, ref); });
  KX_X_PROTOTYPES(KX_WRITE_PROTOTYPE_)
#undef KX_WRITE_PROTOTYPE_

  for (int child : def->childid) {
    Default(e, child);
  }
  // Tested after the subclasses are written, so a class that changes nothing still stays when a
  // kept subclass needs it as its parent. The class attribute is already set, so the test looks at
  // children and not at attributes.
  if (!e.first_child() && !named_[static_cast<std::size_t>(id)]) {
    parent.remove_child(e);
  }
}

//---------------------------------- custom data and assets ---------------------

void kxXWriter::Custom(pugi::xml_node root) {
  if (model->numerics.empty() && model->texts.empty() && model->tuples.empty()) {
    return;
  }
  pugi::xml_node custom = addChild(root, "custom");
  const kxCNumeric freshNumeric;
  for (const kxCNumeric* num : model->numerics) {
    pugi::xml_node e = addChild(custom, "numeric");
    writeFields(e, num, freshNumeric, false);
    // A positive size wins over the length of the data. With size 4 and data 1 2 the file gets "1
    // 2 0 0"; a smaller size cuts the data instead.
    const int size = num->size > 0 ? num->size : static_cast<int>(num->data.size());
    std::vector<kxNum> data(num->data);
    data.resize(static_cast<std::size_t>(size), 0);
    setAttr(e, "size", std::to_string(size));
    setAttr(e, "data", FormatNumbers(data.data(), size));
  }
  const kxCText freshText;
  for (const kxCText* text : model->texts) {
    writeFields(addChild(custom, "text"), text, freshText, false);
  }
  const kxCTuple freshTuple;
  for (const kxCTuple* tuple : model->tuples) {
    pugi::xml_node e = addChild(custom, "tuple");
    writeFields(e, tuple, freshTuple, false);
    for (std::size_t k = 0; k < tuple->objtype.size(); k++) {
      pugi::xml_node obj = addChild(e, "element");
      const char* type = kxu_type2Str(tuple->objtype[k]);
      setText(obj, "objtype", type ? type : "");
      // The name and parameter lists may be shorter than the type list; a missing entry gives no
      // attribute.
      setText(obj, "objname", k < tuple->objname.size() ? tuple->objname[k] : "");
      if (k < tuple->objprm.size()) {
        setNumbers(obj, "prm", &tuple->objprm[k], 1, kZero);
      }
    }
  }
}

void kxXWriter::Asset(pugi::xml_node root) {
  if (model->textures.empty() && model->materials.empty() && model->meshes.empty() &&
      model->hfields.empty()) {
    return;
  }
  pugi::xml_node asset = addChild(root, "asset");
  const kxCTexture fresh;
  for (const kxCTexture* tex : model->textures) {
    pugi::xml_node e = addChild(asset, "texture");
    const bool builtin = tex->builtin != kxBUILTIN_NONE;
    writeFields(e, tex, fresh, builtin);
    // A grid layout has a meaning only when the image is divided into more than one cell, so it is
    // left out for a 1 by 1 grid and for built-in textures.
    if (!builtin && (tex->gridsize[0] != 1 || tex->gridsize[1] != 1)) {
      setAttr(e, "gridlayout", tex->gridlayout);
    }
  }
  for (const kxCMaterial* mat : model->materials) {
    One(addChild(asset, "material"), mat, mat->def);
  }
  for (const kxCMesh* mesh : model->meshes) {
    One(addChild(asset, "mesh"), mesh, mesh->def);
  }
  const kxCHField freshField;
  for (const kxCHField* hf : model->hfields) {
    // The flag tells the tables whether the height field comes from a file.
    writeFields(addChild(asset, "hfield"), hf, freshField, !hf->file.empty());
  }
}

//---------------------------------- bodies -------------------------------------

void kxXWriter::Body(pugi::xml_node e, kxCBody* body) {
  if (body != model->GetWorld()) {
    setText(e, "name", body->name);
    setText(e, "childclass", body->classname);
    // The position is written even when zero, while an identity quaternion is left out. Both are
    // the compiled local frame, not the text the model was read from.
    setNumbers(e, "pos", body->locpos, 3);
    setUnit(e, "quat", body->locquat, 4, kUnitQuat);
    const kxCBody fresh;
    writeFields(e, body, fresh, false);
    setUserData(e, body->userdata);
    // Every body below the world gets an explicit inertial element, so that reading the file back
    // takes the mass properties from here instead of working them out from the geoms.
    pugi::xml_node in = addChild(e, "inertial");
    setNumbers(in, "pos", body->locipos, 3);
    setUnit(in, "quat", body->lociquat, 4, kUnitQuat);
    write_inertial(in, body, fresh);
  }
// One loop for each kind of element a body holds; overload resolution on the object's type picks
// the matching One.
#define KX_WRITE_CHILDREN_(Type, list, Add, objtype, element) \
  for (const Type* obj : body->list) {                        \
    One(addChild(e, #element), obj, obj->def);                \
  }
  KX_C_BODY_LISTS(KX_WRITE_CHILDREN_)
#undef KX_WRITE_CHILDREN_
  for (kxCBody* child : body->bodies) {
    Body(addChild(e, "body"), child);
  }
}

//---------------------------------- element writers ----------------------------

// The class an element is compared with: its own (class 0 when it has none),
// or in default mode the parent class passed in.
#define KX_REF(ref) ((ref) ? (ref) : model->defaults[0])

void kxXWriter::One(pugi::xml_node e, const kxCMesh* obj, const kxCDefault* def) {
  const kxCMesh& ref = KX_REF(def)->mesh;
  // A prototype inside a default class has neither a name nor a class attribute of its own.
  if (!indefaults) {
    writeNames(e, obj);
  }
  writeFields(e, obj, ref, false);
}

void kxXWriter::One(pugi::xml_node e, const kxCMaterial* obj, const kxCDefault* def) {
  const kxCMaterial& ref = KX_REF(def)->material;
  if (!indefaults) {
    writeNames(e, obj);
  }
  writeFields(e, obj, ref, false);
}

void kxXWriter::One(pugi::xml_node e, const kxCJoint* obj, const kxCDefault* def) {
  const kxCJoint& ref = KX_REF(def)->joint;
  if (!indefaults) {
    writeNames(e, obj);
    // A free joint has no anchor or axis to place, and a ball joint has an anchor but no axis,
    // hence the two separate tests.
    if (obj->type != kxJNT_FREE) {
      setNumbers(e, "pos", obj->locpos, 3);
    }
    if (obj->type == kxJNT_SLIDE || obj->type == kxJNT_HINGE) {
      setUnit(e, "axis", obj->locaxis, 3);
    }
  }
  writeFields(e, obj, ref, false);
  writeUser(e, obj->userdata, ref.userdata);
}

namespace {

// Where a geom or site sits: in a class only its sizes, else name and class,
// the type's count of sizes, pos and quat. A geom writes its sizes first and
// leaves out a zero pos, a site writes its pos always and its sizes last.
void writePlacement(pugi::xml_node e, const kxCFramed* obj, int type, const kxNum size[3],
                    const kxNum refsize[3], const kxNum pos[3], const kxNum quat[4], bool geom,
                    bool indefaults) {
  if (indefaults) {
    setNumbers(e, "size", size, 3, refsize);
    return;
  }
  writeNames(e, obj);
  const int n = sizeCount(type);
  if (geom && n) {
    setNumbers(e, "size", size, n);
  }
  setNumbers(e, "pos", pos, 3, geom ? kZero : nullptr);
  setUnit(e, "quat", quat, 4, kUnitQuat);
  if (!geom && n) {
    setNumbers(e, "size", size, n);
  }
}

// A camera or a light: name, class, the body it aims at, and its frame, a
// camera's by a quaternion and a light's by a direction.
void writeAimed(pugi::xml_node e, const kxCBase* obj, const std::string& target, const kxNum pos[3],
                const char* name, const kxNum* orientation, int n) {
  writeNames(e, obj);
  setText(e, "target", target);
  setNumbers(e, "pos", pos, 3);
  // A quaternion has an identity to compare with and leave out. A direction has none, so it is
  // written whenever its values are numbers.
  setUnit(e, name, orientation, n, n == 4 ? kUnitQuat : nullptr);
}

}  // namespace

void kxXWriter::One(pugi::xml_node e, const kxCGeom* obj, const kxCDefault* def) {
  const kxCGeom& ref = KX_REF(def)->geom;
  kxNum pos[3] = {obj->locpos[0], obj->locpos[1], obj->locpos[2]};
  kxNum quat[4] = {obj->locquat[0], obj->locquat[1], obj->locquat[2], obj->locquat[3]};
  const kxCMesh* mesh = nullptr;
  if (obj->type == kxGEOM_MESH && obj->meshid >= 0 &&
      obj->meshid < static_cast<int>(model->meshes.size())) {
    mesh = model->meshes[static_cast<std::size_t>(obj->meshid)];
  }
  // The mesh's own frame is taken out again, because compiling the written file will apply it anew
  // and would otherwise shift the geom twice. With an unrotated mesh at offset 0.1 0 0 and the
  // geom at 1.1 0 0, the position written is 1 0 0.
  if (mesh && !indefaults) {
    // The compiler put the geom on its mesh's frame: geom = user * mesh.
    //   q = q_geom * conj(q_mesh),  p = p_geom - R(q) * offset_mesh
    if (sameValues(pos, mesh->offset, 3, kNumTol) && sameValues(quat, mesh->quat, 4, kNumTol)) {
      std::copy(kZero, kZero + 3, pos);
      std::copy(kUnitQuat, kUnitQuat + 4, quat);
    } else {
      kxNum conj[4], q[4], rotated[3];
      // For a unit quaternion the conjugate is the inverse, which is what undoes the mesh
      // rotation.
      kxu_negQuat(conj, mesh->quat);
      kxu_mulQuat(q, obj->locquat, conj);
      kxu_rotVecQuat(rotated, mesh->offset, q);
      for (int k = 0; k < 3; k++) {
        pos[k] = obj->locpos[k] - rotated[k];
      }
      std::copy(q, q + 4, quat);
    }
  }
  writePlacement(e, obj, obj->type, obj->size, ref.size, pos, quat, true, indefaults);
  writeFields(e, obj, ref, false);
  if (obj->type == kxGEOM_HFIELD) {
    setText(e, "hfield", obj->hfield);
  }
  if (obj->type == kxGEOM_MESH) {
    setText(e, "mesh", obj->mesh);
  }
  writeUser(e, obj->userdata, ref.userdata);
}

void kxXWriter::One(pugi::xml_node e, const kxCSite* obj, const kxCDefault* def) {
  const kxCSite& ref = KX_REF(def)->site;
  writePlacement(e, obj, obj->type, obj->size, ref.size, obj->locpos, obj->locquat, false,
                 indefaults);
  writeFields(e, obj, ref, false);
  writeUser(e, obj->userdata, ref.userdata);
}

void kxXWriter::One(pugi::xml_node e, const kxCCamera* obj, const kxCDefault* def) {
  if (!indefaults) {
    writeAimed(e, obj, obj->target, obj->locpos, "quat", obj->locquat, 4);
  }
  writeFields(e, obj, KX_REF(def)->camera, false);
}

void kxXWriter::One(pugi::xml_node e, const kxCLight* obj, const kxCDefault* def) {
  if (!indefaults) {
    writeAimed(e, obj, obj->target, obj->locpos, "dir", obj->locdir, 3);
  }
  writeFields(e, obj, KX_REF(def)->light, false);
}

void kxXWriter::One(pugi::xml_node e, const kxCPair* obj, const kxCDefault* def) {
  const kxCPair& ref = KX_REF(def)->pair;
  if (!indefaults) {
    setText(e, "class", obj->classname);
    setText(e, "geom1", obj->geom1);
    setText(e, "geom2", obj->geom2);
  }
  writeFields(e, obj, ref, false);
}

void kxXWriter::One(pugi::xml_node e, const kxCEquality* obj, const kxCDefault* def) {
  const kxCEquality& ref = KX_REF(def)->equality;
  if (!indefaults) {
    writeNames(e, obj);
  }
  // The range test guards the index into the form table. The form names the attributes for the two
  // objects and says how many data numbers this type uses; a type with none writes no data
  // attribute.
  if (!indefaults && obj->type >= 0 && obj->type <= kxEQ_DISTANCE) {
    const kxXEqualityForm& form = kxXEqualityForms[obj->type];
    setText(e, form.name1, obj->name1);
    setText(e, form.name2, obj->name2);
    if (form.ndata > 0) {
      setNumbers(e, form.data, obj->data, form.ndata);
    }
  }
  writeFields(e, obj, ref, false);
}

void kxXWriter::One(pugi::xml_node e, const kxCTendon* obj, const kxCDefault* def, bool fixed) {
  // A fixed tendon has no material, width or colour in the format.
  const kxCTendon& ref = KX_REF(def)->tendon;
  if (!indefaults) {
    writeNames(e, obj);
  }
  // The flag is inverted: the table rows for appearance are the ones that need opt, which holds
  // for spatial tendons and for a class.
  writeFields(e, obj, ref, !fixed);
  writeUser(e, obj->userdata, ref.userdata);
}

void kxXWriter::One(pugi::xml_node e, const kxCActuator* obj, const kxCDefault* def) {
  const kxCActuator& ref = KX_REF(def)->actuator;
  const bool crank = obj->trntype == kxTRN_SLIDERCRANK;
  if (!indefaults) {
    writeNames(e, obj);
// The attribute that names the target depends on the transmission type, so the list expands to one
// test per type.
#define KX_WRITE_TARGET_(attribute, trn) \
  if (obj->trntype == (trn)) {           \
    setText(e, #attribute, obj->target); \
  }
    KX_X_ACTUATOR_TARGETS(KX_WRITE_TARGET_)
#undef KX_WRITE_TARGET_
    if (crank) {
      setText(e, "slidersite", obj->slidersite);
    }
  }
  // Only a slider-crank (or a class) takes a crank length: any other writes
  // its class's, which leaves the attribute out.
  if (indefaults || crank || obj->cranklength == ref.cranklength) {
    writeFields(e, obj, ref, true);
  } else {
    // Works on a copy, so that the crank length compares equal to the class's value while the
    // model keeps its own.
    kxCActuator shown = *obj;
    shown.cranklength = ref.cranklength;
    writeFields(e, &shown, ref, true);
  }
  writeUser(e, obj->userdata, ref.userdata);
}

#undef KX_REF

// A class writes its user data whenever it is not all zero, without looking at its parent. An
// element is compared with its class: 1 2 against a class's 1 2 writes nothing.
void kxXWriter::writeUser(pugi::xml_node e, const std::vector<kxNum>& v,
                          const std::vector<kxNum>& ref) {
  if (indefaults) {
    setUserData(e, v);
  } else {
    setUserDataDiff(e, v, ref);
  }
}

//---------------------------------- top-level lists ----------------------------

void kxXWriter::Contact(pugi::xml_node root) {
  if (model->pairs.empty() && model->excludes.empty()) {
    return;
  }
  pugi::xml_node contact = addChild(root, "contact");
  for (const kxCPair* p : model->pairs) {
    One(addChild(contact, "pair"), p, p->def);
  }
  for (const kxCExclude* ex : model->excludes) {
    // The exclude is compared with itself, as it has no class, so its output rests on table rows
    // that do not consult ref.
    writeFields(addChild(contact, "exclude"), ex, *ex, false);
  }
}

void kxXWriter::Equality(pugi::xml_node root) {
  if (model->equalities.empty()) {
    return;
  }
  pugi::xml_node section = addChild(root, "equality");
  for (const kxCEquality* eq : model->equalities) {
    // The element's tag is the keyword of its type, and the tag is therefore what tells a reader
    // the kind of equality.
    const std::string name = kxXKeywordText(kxXEqualityTable, eq->type);
    One(addChild(section, name.c_str()), eq, eq->def);
  }
}

void kxXWriter::Tendon(pugi::xml_node root) {
  if (model->tendons.empty()) {
    return;
  }
  pugi::xml_node section = addChild(root, "tendon");
  for (const kxCTendon* t : model->tendons) {
    // The first path entry decides the tag below, so a tendon without a path cannot be written and
    // is skipped.
    if (t->path.empty()) {
      continue;
    }
    // A path that begins with a joint makes a fixed tendon, and anything else a spatial one.
    const bool fixed = t->path[0]->type == kxWRAP_JOINT;
    pugi::xml_node e = addChild(section, fixed ? "fixed" : "spatial");
    One(e, t, t->def, fixed);
    for (const kxCWrap* w : t->path) {
      // The objects by their compiled names.
      kxCWrap named;
      // The copy carries just what the file needs: the parameter and names looked up from compiled
      // indices. The names are compared with those of an empty wrap, so an unset side site is left
      // out.
      named.prm = w->prm;
      switch (w->type) {
        case kxWRAP_JOINT:
          named.name = nameAt(model->joints, w->objid, w->name);
          write_wrap_joint(addChild(e, "joint"), &named, kxCWrap());
          break;
        case kxWRAP_PULLEY:
          write_wrap_pulley(addChild(e, "pulley"), &named, kxCWrap());
          break;
        case kxWRAP_SITE:
          named.name = nameAt(model->sites, w->objid, w->name);
          write_wrap_site(addChild(e, "site"), &named, kxCWrap());
          break;
        default:  // sphere or cylinder wrap
          named.name = nameAt(model->geoms, w->objid, w->name);
          named.sidesite = nameAt(model->sites, w->sideid, w->sidesite);
          write_wrap_geom(addChild(e, "geom"), &named, kxCWrap());
          break;
      }
    }
  }
  // Removes the section if every tendon was skipped for its empty path.
  dropIfEmpty(section);
}

void kxXWriter::Actuator(pugi::xml_node root) {
  if (model->actuators.empty()) {
    return;
  }
  pugi::xml_node section = addChild(root, "actuator");
  for (const kxCActuator* a : model->actuators) {
    // Whatever element an actuator was read from, it is written in the general form, with its
    // type-specific settings given by the table's attributes.
    One(addChild(section, "general"), a, a->def);
  }
}

void kxXWriter::Sensor(pugi::xml_node root) {
  if (model->sensors.empty()) {
    return;
  }
  pugi::xml_node section = addChild(root, "sensor");
  for (const kxCSensor* s : model->sensors) {
    // Must come before the lookup below, as the type is used directly as an index into
    // kxSensorKinds.
    if (s->type < 0 || s->type > kxSENS_USER) {
      kxu_error("Unknown sensor type in XML write");
      throw kxXError(nullptr, "Unknown sensor type in XML write");
    }
    const kxSensorKind& kind = kxSensorKinds[s->type];
    pugi::xml_node e = addChild(section, kind.element);
    // A sensor of this form names its object in one attribute that depends on the kind. The others
    // write the object type and frame fields, and a user sensor adds its output description as
    // well.
    if (kind.form == kxSENSOR_OBJ) {
      setText(e, kind.attribute, s->objname);
    } else {
      const char* type = kxu_type2Str(s->objtype);
      setText(e, "objtype", type ? type : "");
      write_sensor_frame(e, s, *s);
      if (kind.form == kxSENSOR_USER) {
        write_sensor_output(e, s, *s);
      }
    }
    setText(e, "name", s->name);
    write_sensor(e, s, *s);
    // Sensors have no default class, so user data is compared with zero.
    setUserData(e, s->userdata);
  }
}

void kxXWriter::Keyframe(pugi::xml_node root) {
  pugi::xml_node section = addChild(root, "keyframe");
  const int nq = model->nq, nv = model->nv, na = model->na;
  const int nkeys = static_cast<int>(model->keys.size());
  std::vector<pugi::xml_node> written;
  int last = -1;  // last key with something written
  for (int k = 0; k < nkeys; k++) {
    const kxCKey* key = model->keys[static_cast<std::size_t>(k)];
    pugi::xml_node e = addChild(section, "key");
    writeFields(e, key, *key, false);  // time, compared with zero
    // Compares exactly, with ref or with zero when ref is null. For n of 0 it is false, so a model
    // without activations writes no act attribute.
    auto differs = [](const std::vector<kxNum>& v, const kxNum* ref, int n) {
      for (int i = 0; i < n; i++) {
        const kxNum base = ref ? ref[i] : 0;
        if (i >= static_cast<int>(v.size()) || v[static_cast<std::size_t>(i)] != base) {
          return true;
        }
      }
      return false;
    };
    // A vector whose length does not match the model is left out. Positions are compared with the
    // model's initial qpos0, while velocities and activations below are compared with zero.
    if (static_cast<int>(key->qpos.size()) == nq && static_cast<int>(model->qpos0.size()) == nq &&
        differs(key->qpos, model->qpos0.data(), nq)) {
      setAttr(e, "qpos", FormatNumbers(key->qpos.data(), nq));
    }
    if (static_cast<int>(key->qvel.size()) == nv && differs(key->qvel, nullptr, nv)) {
      setAttr(e, "qvel", FormatNumbers(key->qvel.data(), nv));
    }
    if (static_cast<int>(key->act.size()) == na && differs(key->act, nullptr, na)) {
      setAttr(e, "act", FormatNumbers(key->act.data(), na));
    }
    // last starts at -1, so if no key carries an attribute all of them are removed below and the
    // section goes too.
    if (e.first_attribute()) {
      last = k;
    }
    written.push_back(e);
  }
  // Keys after the last one that carries something are restored by the
  // nkey size; the ones before it stay (empty) so that indices survive.
  for (int k = nkeys - 1; k > last; k--) {
    section.remove_child(written[static_cast<std::size_t>(k)]);
  }
  dropIfEmpty(section);
}
