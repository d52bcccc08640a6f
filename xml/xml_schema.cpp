// The element tree of the model file format, its validation, and its text
// and HTML printouts (kx_printSchema).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "compiler/element_fields.h"
#include "kivaro.h"
#include "sensor_kinds.h"
#include "xml/xml_base.h"
#include "xml/xml_hints.h"
#include "xml/xml_lock.h"

//---------------------------------- table --------------------------------------

namespace {

// The trailing comma lets a list macro expand straight into an initializer list, and lets two such
// lists stand side by side, as the flag lists of kFlag do.
#define KX_NAME_(name) #name,

// The attribute list of a row made from an element field table: the names
// before the rows, the rows' attributes, the names after them. A class
// prototype leaves out the ELEM rows, a fixed tendon and the shortcut
// actuators the OPT rows. order, when given, is the schema's own order
// (indices into that list): a list of up to kxXMaxListed attributes shows in
// the messages about an unknown attribute, which keep their text.
constexpr int kRowSlots = kxXSCHEMA_SLOTS - 3;
// The part of a field table row that decides whether, and under what name, the field becomes an
// attribute; the member's size and type are dropped.
struct FieldName {
  const char* name;
  kxXKind kind;
  kxXWrite write;
};
// One finished row, built at compile time. Unused slots stay null, which ends the attribute names
// in the schema table. The count is text because the table holds strings alone; four characters
// are enough, since 30 slots need two digits and a terminator.
struct RowNames {
  const char* name[kRowSlots] = {};
  char count[4] = {};
};
// Selects which table rows rowNames leaves out: PROTOTYPE drops the ELEM rows, NO_OPTION the OPT
// rows, and ELEMENT drops neither.
enum class Form { ELEMENT, PROTOTYPE, NO_OPTION };
constexpr const char* kCubeNames[] = {KX_X_CUBE_FILES(KX_NAME_)};

// Works through the three sources in turn, with k as the running number of names. The results go
// into constexpr variables, so a list longer than kRowSlots writes past the array during constant
// evaluation and stops the build instead of being cut short.
constexpr RowNames rowNames(std::initializer_list<const char*> before, const FieldName* rows,
                            std::size_t N, Form form, std::initializer_list<const char*> after,
                            std::initializer_list<int> order) {
  RowNames out{};
  int k = 0;
  for (const char* s : before) {
    // An empty string stands for no attribute. Macro forms that have nothing to give in a position
    // can therefore still pass an argument there.
    if (s[0]) {
      out.name[k++] = s;
    }
  }
  for (std::size_t j = 0; j < N; j++) {
    const FieldName& f = rows[j];
    // Fields of kind NONE or FLAGS give no attribute in any form; the other two tests depend on
    // the form asked for.
    if (f.kind == kxXKind::NONE || f.kind == kxXKind::FLAGS ||
        (form == Form::PROTOTYPE && f.write == kxXWrite::ELEM) ||
        (form == Form::NO_OPTION && f.write == kxXWrite::OPT)) {
      continue;
    }
    // One CUBE field is written in the file as several attributes, so its row expands to the whole
    // list of cube file names and the field's own name does not appear.
    if (f.kind == kxXKind::CUBE) {
      for (const char* s : kCubeNames) {
        out.name[k++] = s;
      }
    } else {
      out.name[k++] = f.name;
    }
  }
  for (const char* s : after) {
    // The general and motor actuators pass "" as their extra attribute, so that the macro's
    // variable arguments are not empty; it is dropped here.
    if (s[0]) {
      out.name[k++] = s;
    }
  }
  if (order.size() > 0) {
    // Every attribute once; otherwise the row is no constant and does not
    // compile.
    if (static_cast<int>(order.size()) != k) {
      throw "an order names every attribute";
    }
    // The names are overwritten in place, so they are read from a copy. With the order {0, 2, 3,
    // 4, 1}, as for kHField, the name generated second moves to the end and the three after it
    // move up by one.
    const RowNames made = out;
    int i = 0;
    for (int from : order) {
      out.name[i++] = made.name[from];
      // An index past the last generated name, but within the array, finds a null slot. Reaching a
      // throw in constant evaluation is a compile error, so no exception arises at run time.
      if (!made.name[from]) {
        throw "an order names every attribute";
      }
    }
  }
  // Writes k as decimal text: 8 becomes "8", and 12 becomes '1' then '2'. The terminator is
  // already there from the zero initialization. The constructor of kxXSchema turns the text back
  // into a number.
  int d = 0;
  if (k >= 10) {
    out.count[d++] = static_cast<char>('0' + k / 10);
  }
  out.count[d] = static_cast<char>('0' + k % 10);
  return out;
}
template <std::size_t N>
constexpr RowNames rowNames(std::initializer_list<const char*> before, const FieldName (&rows)[N],
                            Form form, std::initializer_list<const char*> after,
                            std::initializer_list<int> order = {}) {
  // The array form only deduces the table's length N and passes the array on as a pointer.
  return rowNames(before, rows, N, form, after, order);
}
// A row of names alone.
constexpr RowNames rowNames(std::initializer_list<const char*> names) {
  // With a row count of 0 the null table pointer is never read.
  return rowNames(names, nullptr, 0, Form::ELEMENT, {}, {});
}

// Reduces a field table row to a FieldName. Here the member's name is also the attribute's name,
// unlike in the child tables below.
#define KX_FIELD_NAME_(member, n, kind, list, write, compiled, array) \
  {#member, kxXKind::kind, kxXWrite::write},
#define KX_FIELD_ARRAY_(Type, FIELDS, element) \
  constexpr FieldName kFields_##element[] = {FIELDS(KX_FIELD_NAME_)};
// Defines an array kFields_<element> for each table in the list; a table added there gets its
// array without a change here.
KX_ELEMENT_TABLES(KX_FIELD_ARRAY_)
#undef KX_FIELD_ARRAY_
constexpr FieldName kFields_tuple_element[] = {KX_TUPLE_ELEMENT_FIELDS(KX_FIELD_NAME_)};
#undef KX_FIELD_NAME_
// Child tables spell the attribute apart from the member that stores it, and the attribute is what
// the file shows, so that one is turned into the name.
#define KX_CHILD_NAME_(attribute, member, n, kind, list, write) \
  {#attribute, kxXKind::kind, kxXWrite::write},
// Some only give their names to other rows (orientation, a sensor's forms).
#define KX_CHILD_ARRAY_(Type, FIELDS, element) \
  [[maybe_unused]] constexpr FieldName kFields_##element[] = {FIELDS(KX_CHILD_NAME_)};
KX_CHILD_TABLES(KX_CHILD_ARRAY_)
#undef KX_CHILD_ARRAY_
#undef KX_CHILD_NAME_

// The settings: option fields by their table, the flag element's bits, the
// size attributes and the visual records.
#define KX_OPTION_NAME_(type, name, n, file, list) {#name, kxXKind::file, kxXWrite::CLASS},
constexpr FieldName kOptionFields[] = {KX_OPTION_FIELDS(KX_OPTION_NAME_)};
#undef KX_OPTION_NAME_
// Option rows are entered with the write class CLASS, which no form filters out. A field is left
// out only when its file kind is NONE or FLAGS; the flag bits have the separate row kFlag.
constexpr RowNames kOption = rowNames({}, kOptionFields, Form::ELEMENT, {});
// The disable and enable flags become the attributes of one element, disable flags first.
constexpr RowNames kFlag = rowNames({KX_X_DISABLE_FLAGS(KX_NAME_) KX_X_ENABLE_FLAGS(KX_NAME_)});
#define KX_SIZE_NAME_(name, unset) #name,
constexpr RowNames kSize = rowNames({KX_X_SIZE_FIELDS(KX_SIZE_NAME_)});
#undef KX_SIZE_NAME_
#define KX_VISUAL_NAME_(type, name, n) #name,
#define KX_VISUAL_NAMES_(record, FIELDS) \
  constexpr RowNames kVisual_##record = rowNames({FIELDS(KX_VISUAL_NAME_)});
// Defines kVisual_<record> for each visual record. KX_VISUAL_ROW_ later picks them up by the same
// pasted name, so the two macros must agree on the prefix.
KX_VISUAL_RECORDS(KX_VISUAL_NAMES_)
#undef KX_VISUAL_NAMES_
#undef KX_VISUAL_NAME_

// The elements of the body tree, their class prototypes, materials and
// pairs. Lists of up to kxXMaxListed attributes keep the schema's order.
#define KX_ORIENTATION_NAME_(attribute, member, n, kind, list, write) #attribute,
#define KX_ORIENTATION KX_ORIENTATION_FIELDS(KX_ORIENTATION_NAME_)
constexpr RowNames kClass_joint = rowNames({}, kFields_joint, Form::PROTOTYPE, {"user"});
// The pattern for the elements below: the concrete row starts with name and class, which its
// prototype row leaves out, so an index in an order list means a different attribute in the two
// rows.
constexpr RowNames k_joint = rowNames({"name", "class"}, kFields_joint, Form::ELEMENT, {"user"});
constexpr RowNames kClass_geom =
    rowNames({}, kFields_geom, Form::PROTOTYPE, {KX_ORIENTATION "user"});
constexpr RowNames k_geom =
    rowNames({"name", "class"}, kFields_geom, Form::ELEMENT, {KX_ORIENTATION "user"});
// Twelve names are generated and twelve indices given. Index 11, the last name "user", keeps its
// place. A field added to the site table, or an orientation attribute, changes the count and
// breaks the build until the order is extended.
constexpr RowNames kClass_site =
    rowNames({}, kFields_site, Form::PROTOTYPE, {KX_ORIENTATION "user"},
             {2, 1, 5, 6, 3, 0, 7, 8, 9, 10, 4, 11});
constexpr RowNames k_site =
    rowNames({"name", "class"}, kFields_site, Form::ELEMENT, {KX_ORIENTATION "user"});
constexpr RowNames kClass_camera =
    rowNames({}, kFields_camera, Form::PROTOTYPE, {KX_ORIENTATION}, {1, 0, 3, 4, 5, 6, 7, 8, 2});
// The nine indices in the middle are those of kClass_camera raised by two, because name and class
// come first: 1, 0, 3 there are 3, 2, 5 here. Index 11 is "target", which the prototype lacks.
constexpr RowNames k_camera =
    rowNames({"name", "class"}, kFields_camera, Form::ELEMENT, {KX_ORIENTATION "target"},
             {0, 1, 3, 2, 5, 6, 7, 8, 9, 10, 4, 11});
// The last two of the twelve generated names, 10 and 11, move to the front and the others follow
// in table order.
constexpr RowNames kClass_light =
    rowNames({}, kFields_light, Form::PROTOTYPE, {}, {10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
constexpr RowNames k_light = rowNames({"name", "class"}, kFields_light, Form::ELEMENT, {"target"});
constexpr RowNames kClass_material =
    rowNames({}, kFields_material, Form::PROTOTYPE, {}, {0, 3, 4, 5, 6, 7, 2, 1});
constexpr RowNames kMaterial = rowNames({"name", "class"}, kFields_material, Form::ELEMENT, {},
                                        {0, 1, 2, 4, 3, 5, 6, 7, 8, 9});
constexpr RowNames kClass_pair =
    rowNames({}, kFields_pair, Form::PROTOTYPE, {}, {0, 5, 3, 4, 2, 1});
// The indices from the fourth on are those of kClass_pair raised by three, for class, geom1 and
// geom2: 0, 5, 3 there are 3, 8, 6 here. When the pair table changes, both lists need the change.
constexpr RowNames kPair = rowNames({"class", "geom1", "geom2"}, kFields_pair, Form::ELEMENT, {},
                                    {0, 1, 2, 3, 8, 6, 7, 5, 4});

constexpr RowNames kMeshClass = rowNames({}, kFields_mesh, Form::PROTOTYPE, {});
constexpr RowNames kMesh = rowNames({"name", "class"}, kFields_mesh, Form::ELEMENT, {});
constexpr RowNames kHField = rowNames({}, kFields_hfield, Form::ELEMENT, {}, {0, 2, 3, 4, 1});
constexpr RowNames kTendonClass = rowNames({}, kFields_tendon, Form::PROTOTYPE, {"user"});
constexpr RowNames kSpatial = rowNames({"name", "class"}, kFields_tendon, Form::ELEMENT, {"user"});
// Shares the tendon table with kSpatial but leaves out the OPT rows, so validation rejects those
// attributes on a fixed tendon as unrecognized.
constexpr RowNames kFixed = rowNames({"name", "class"}, kFields_tendon, Form::NO_OPTION, {"user"});
constexpr RowNames kInertial =
    rowNames({}, kFields_inertial, Form::ELEMENT, {KX_ORIENTATION}, {0, 1, 2, 3, 5, 6, 7, 8, 4});
constexpr RowNames kBody =
    rowNames({"name", "childclass"}, kFields_body, Form::ELEMENT, {KX_ORIENTATION "user"});
#undef KX_ORIENTATION
#undef KX_ORIENTATION_NAME_
// The elements whose attributes are their table's rows alone.
// clang-format off
#define KX_PLAIN_ROWS(X) \
  X(compiler)            \
  X(texture)             \
  X(exclude)             \
  X(wrap_site)           \
  X(wrap_geom)           \
  X(wrap_pulley)         \
  X(wrap_joint)          \
  X(key)                 \
  X(statistic)           \
  X(numeric)             \
  X(text)                \
  X(tuple)               \
  X(tuple_element)
// clang-format on
#define KX_PLAIN_NAMES_(element) \
  constexpr RowNames k_##element = rowNames({}, kFields_##element, Form::ELEMENT, {});
// These rows have no name or class added. Where such an element accepts a name, it must come from
// the element's own table.
KX_PLAIN_ROWS(KX_PLAIN_NAMES_)
#undef KX_PLAIN_NAMES_
constexpr RowNames kEqualityClass = rowNames({}, kFields_equality, Form::PROTOTYPE, {});
#define KX_EQUALITY_NAMES_(element, name1, name2, data, n, req2, reqdata) \
  constexpr RowNames kEquality_##element =                                \
      rowNames({"name", "class", #name1, #name2, #data}, kFields_equality, Form::ELEMENT, {});
// Each equality form has the same common fields and differs in the names of its two objects and
// its data. A form without one of these passes it empty, and the empty string is skipped.
KX_X_EQUALITY_FORMS(KX_EQUALITY_NAMES_)
#undef KX_EQUALITY_NAMES_

// An actuator element: the general form with its own rows, the shortcut
// forms with attributes of their own; in a class without name, class and
// target.
#define KX_TARGET_NAME_(attribute, trn) #attribute,
#define KX_ACTUATOR_FORMS(X)         \
  X(general, Form::ELEMENT, "")      \
  X(motor, Form::NO_OPTION, "")      \
  X(position, Form::NO_OPTION, "kp") \
  X(velocity, Form::NO_OPTION, "kv") \
  X(cylinder, Form::NO_OPTION, "timeconst", "area", "diameter", "bias")
#define KX_ACTUATOR_NAMES_(name, form, ...)                                                      \
  constexpr RowNames kClass_##name = rowNames({}, kFields_general, form, {"user", __VA_ARGS__}); \
  constexpr RowNames k_##name =                                                                  \
      rowNames({"name", "class"}, kFields_general, form,                                         \
               {"user", KX_X_ACTUATOR_TARGETS(KX_TARGET_NAME_) "slidersite", __VA_ARGS__});
KX_ACTUATOR_FORMS(KX_ACTUATOR_NAMES_)
#define KX_ACTUATOR_CLASS_ROW_(name, form, ...) KX_ROW_(#name, "?", kClass_##name),
#define KX_ACTUATOR_ROW_(name, form, ...) KX_ROW_(#name, "*", k_##name),
#undef KX_ACTUATOR_NAMES_
#undef KX_TARGET_NAME_

// A table row's element, code and attributes.
#define KX_ROW_(element, code, names)                                                             \
  {                                                                                               \
    element, code, names.count, names.name[0], names.name[1], names.name[2], names.name[3],       \
        names.name[4], names.name[5], names.name[6], names.name[7], names.name[8], names.name[9], \
        names.name[10], names.name[11], names.name[12], names.name[13], names.name[14],           \
        names.name[15], names.name[16], names.name[17], names.name[18], names.name[19],           \
        names.name[20], names.name[21], names.name[22], names.name[23], names.name[24],           \
        names.name[25], names.name[26], names.name[27], names.name[28], names.name[29]            \
  }
static_assert(kRowSlots == 30, "KX_ROW_ names every attribute slot");
// The elements of a body below its inertial element, with class prototypes.
#define KX_CLASS_ROW_(Type, list, Add, objtype, name) KX_ROW_(#name, "?", kClass_##name),
// Expanded over the same body list as KX_CLASS_ROW_, so an element added to that list appears both
// in body and in default. It needs both a k_ and a kClass_ constant to compile.
#define KX_ELEMENT_ROW_(Type, list, Add, objtype, name) KX_ROW_(#name, "*", k_##name),
#define KX_VISUAL_ROW_(record, FIELDS) KX_ROW_(#record, "?", kVisual_##record),
// A section: an element without attributes, its sub-element list opened.
#define KX_SECTION_(element) \
  {element, "*", "0"}, {     \
    "<"                      \
  }
// The sub-element list of the row above that has one element.
// clang-format off
#define KX_ONE_CHILD_(...) {"<"}, __VA_ARGS__, {">"}
// clang-format on

// A sensor element names its object by the attribute of its kind, or as a
// frame or user sensor by objtype and objname; a user sensor also gives its
// output's form, listed in the schema's order.
#define KX_ATTRIBUTE_NAME_(attribute, member, n, kind, list, write) #attribute,
// Runs at compile time, once for each sensor kind. The attribute argument matters to the object
// form alone; the other forms take their names from the frame table.
constexpr RowNames sensorNames(kxSensorForm form, const char* attribute) {
  switch (form) {
    case kxSENSOR_OBJ:
      return rowNames({"name", attribute}, kFields_sensor, Form::ELEMENT, {"user"});
    case kxSENSOR_FRAME:
      return rowNames({"name", KX_SENSOR_FRAME_FIELDS(KX_ATTRIBUTE_NAME_)}, kFields_sensor,
                      Form::ELEMENT, {"user"});
    default:
      // The order has eight entries and swaps the names at positions 3 and 5: 0, 1, 2 stay, then
      // come 5, 4, 3, then 6 and 7. A change to the frame, output or sensor table must keep this
      // list in step.
      return rowNames({"name", KX_SENSOR_FRAME_FIELDS(KX_ATTRIBUTE_NAME_)
                                   KX_SENSOR_OUTPUT_FIELDS(KX_ATTRIBUTE_NAME_)},
                      kFields_sensor, Form::ELEMENT, {"user"}, {0, 1, 2, 5, 4, 3, 6, 7});
  }
}
#undef KX_ATTRIBUTE_NAME_
#define KX_SENSOR_NAMES_(type, element, form, attribute, objtype, dim, datatype, stage, joints) \
  constexpr RowNames kSensor_##element = sensorNames(kxSENSOR_##form, #attribute);
// The form's name is pasted onto kxSENSOR_ to select the case in sensorNames, so a sensor table
// entry with an unknown form does not compile.
KX_SENSOR_KINDS(KX_SENSOR_NAMES_)
#undef KX_SENSOR_NAMES_
#define KX_SENSOR_ROW_(type, element, form, attribute, objtype, dim, datatype, stage, joints) \
  KX_ROW_(#element, "*", kSensor_##element),

}  // namespace

// One row per element: name, multiplicity code, attribute count, attribute
// names. A "<" row opens the sub-element list of the element row above it,
// a ">" row closes it.
const char* const kxXSchemaTable[kxXSCHEMA_ROWS][kxXSCHEMA_SLOTS] = {
    {"kivaro", "!", "1", "model"},
    {"<"},
    KX_ROW_("compiler", "*", k_compiler),
    KX_ROW_("option", "*", kOption),
    KX_ONE_CHILD_(KX_ROW_("flag", "?", kFlag)),
    KX_ROW_("size", "*", kSize),
    KX_SECTION_("visual"),
    KX_VISUAL_RECORDS(KX_VISUAL_ROW_){">"},
    KX_ROW_("statistic", "*", k_statistic),
    {"default", "R", "1", "class"},
    {"<"},
    KX_ROW_("mesh", "?", kMeshClass),
    KX_ROW_("material", "?", kClass_material),
    KX_C_BODY_LISTS(KX_CLASS_ROW_)  // joint to light
    KX_ROW_("pair", "?", kClass_pair),
    KX_ROW_("equality", "?", kEqualityClass),
    KX_ROW_("tendon", "?", kTendonClass),
    KX_ACTUATOR_FORMS(KX_ACTUATOR_CLASS_ROW_){">"},
    KX_SECTION_("custom"),
    KX_ROW_("numeric", "*", k_numeric),
    KX_ROW_("text", "*", k_text),
    KX_ROW_("tuple", "*", k_tuple),
    KX_ONE_CHILD_(KX_ROW_("element", "*", k_tuple_element)),
    {">"},
    KX_SECTION_("asset"),
    KX_ROW_("texture", "*", k_texture),
    KX_ROW_("hfield", "*", kHField),
    KX_ROW_("mesh", "*", kMesh),
    KX_ROW_("material", "*", kMaterial),
    {">"},
    KX_ROW_("body", "R", kBody),
    {"<"},
    KX_ROW_("inertial", "?", kInertial),
    KX_C_BODY_LISTS(KX_ELEMENT_ROW_){">"},
    KX_SECTION_("contact"),
    KX_ROW_("pair", "*", kPair),
    KX_ROW_("exclude", "*", k_exclude),
    {">"},
    KX_SECTION_("equality"),
#define KX_EQUALITY_ROW_(element, name1, name2, data, n, req2, reqdata) \
  KX_ROW_(#element, "*", kEquality_##element),
    KX_X_EQUALITY_FORMS(KX_EQUALITY_ROW_)
#undef KX_EQUALITY_ROW_
        {">"},
    KX_SECTION_("tendon"),
    KX_ROW_("spatial", "*", kSpatial),
    {"<"},
    KX_ROW_("site", "*", k_wrap_site),
    KX_ROW_("geom", "*", k_wrap_geom),
    KX_ROW_("pulley", "*", k_wrap_pulley),
    {">"},
    KX_ROW_("fixed", "*", kFixed),
    KX_ONE_CHILD_(KX_ROW_("joint", "*", k_wrap_joint)),
    {">"},
    KX_SECTION_("actuator"),
    KX_ACTUATOR_FORMS(KX_ACTUATOR_ROW_){">"},
    KX_SECTION_("sensor"),
    KX_SENSOR_KINDS(KX_SENSOR_ROW_){">"},
    {"keyframe", "*", "0"},
    KX_ONE_CHILD_(KX_ROW_("key", "*", k_key)),
    {">"},
};

//---------------------------------- construction -------------------------------

namespace {

// The first three slots of a row hold the element's name, its code and the attribute count.
constexpr int kMaxAttributes = kxXSCHEMA_SLOTS - 3;

// Accepts null, which the constructor relies on when it looks at a first slot before the rows are
// checked. Only the first character is compared.
bool isOpen(const char* s) {
  return s && s[0] == '<';
}

bool isClose(const char* s) {
  return s && s[0] == '>';
}

bool isBracket(const char* s) {
  return isOpen(s) || isClose(s);
}

}  // namespace

// Builds the tree recursively from a run of rows: an element row alone, or an element row, "<",
// the rows of its children and ">". Errors in the rows do not throw; they leave text in message
// and a partly built node, so callers must test message before using the schema.
kxXSchema::kxXSchema(const char* const (*rows)[kxXSCHEMA_SLOTS], int nrow, bool checkrows) {
  if (nrow < 1) {
    message = "number of rows must be positive";
    return;
  }
  // Also catches a stray bracket inside a sub-element list, since the loop below hands such a row
  // to a child's constructor as its first row.
  if (isBracket(rows[0][0])) {
    message = "expected element, found bracket";
    return;
  }

  // The outermost call checks the whole table before anything is read from it, and the recursive
  // calls pass false so that nested rows are not checked again at each depth.
  if (checkrows) {
    char buf[256];
    for (int i = 0; i < nrow; i++) {
      const char* const* r = rows[i];
      if (!r[0]) {
        std::snprintf(buf, sizeof(buf), "null pointer found in row %d", i);
        message = buf;
        return;
      }
      // Bracket rows fill the first slot alone, so the tests for code and count would reject them.
      if (isBracket(r[0])) {
        continue;
      }
      if (!r[1] || !r[2]) {
        std::snprintf(buf, sizeof(buf), "null pointer in row %d, element %s", i, r[0]);
        message = buf;
        return;
      }
      // The length test comes first because strchr also finds the terminator and would accept an
      // empty code. Validate requires '!' exactly once and allows '?' at most once; 'R' lets an
      // element contain its own kind, and '*' sets no limit.
      if (std::strlen(r[1]) != 1 || !std::strchr("!*?R", r[1][0])) {
        std::snprintf(buf, sizeof(buf), "invalid type in row %d, element %s", i, r[0]);
        message = buf;
        return;
      }
      const long count = std::strtol(r[2], nullptr, 10);
      if (count < 0 || count > kMaxAttributes) {
        std::snprintf(buf, sizeof(buf), "invalid number of attributes in row %d, element %s", i,
                      r[0]);
        message = buf;
        return;
      }
      for (int k = 0; k < count; k++) {
        if (!r[3 + k]) {
          std::snprintf(buf, sizeof(buf), "null attribute %d in row %d, element %s", k, i, r[0]);
          message = buf;
          return;
        }
      }
    }
  }

  element = rows[0][0];
  code = rows[0][1] ? rows[0][1][0] : 0;
  long count = rows[0][2] ? std::strtol(rows[0][2], nullptr, 10) : 0;
  // Limits the count once more for callers that did not ask for the check, so that the loop cannot
  // leave the row; it also ends at the first null name.
  count = count < 0 ? 0 : count > kMaxAttributes ? kMaxAttributes : count;
  for (int k = 0; k < count && rows[0][3 + k]; k++) {
    attributes.emplace_back(rows[0][3 + k]);
  }
  if (nrow == 1) {
    return;
  }

  // A node with more than one row must be enclosed by its own brackets. Two rows cannot pass, as
  // the second would have to be both "<" and ">".
  if (!isOpen(rows[1][0]) || !isClose(rows[nrow - 1][0])) {
    message = "expected brackets after complex element";
    return;
  }
  int i = 2;
  // Takes one child per turn, from its element row to its last row. The final row is this
  // element's own ">", so reading rows[i + 1] stays inside the run.
  while (i <= nrow - 2) {
    int last = i;  // last row of the child: the leaf itself, or its ">"
    if (isOpen(rows[i + 1][0])) {
      int depth = 0;
      last = -1;
      // Depth goes to 1 at the child's "<" and returns to 0 at the matching ">". For the spatial
      // tendon at row i, with site, geom and pulley inside, that is row i + 5, so the child gets
      // six rows. This element's own closing row is left out of the search.
      for (int j = i + 1; j < nrow - 1; j++) {
        depth += isOpen(rows[j][0]) ? 1 : isClose(rows[j][0]) ? -1 : 0;
        if (depth == 0) {
          last = j;
          break;
        }
      }
      if (last < 0) {
        message = "matching closing bracket not found";
        return;
      }
    }
    // The child joins the list before its message is tested, so a child that failed is still owned
    // by this node and freed with it.
    children.push_back(new kxXSchema(rows + i, last - i + 1, false));
    if (!children.back()->message.empty()) {
      message = children.back()->message;
      return;
    }
    i = last + 1;
  }
}

// Each node owns its children through raw pointers, so deleting the root frees the whole tree.
kxXSchema::~kxXSchema() {
  for (kxXSchema* c : children) {
    delete c;
  }
}

//---------------------------------- validation ---------------------------------

namespace {

// The element names a schema node accepts below it at level: its children's
// and, for a recursive element, its own.
std::vector<std::string> childNames(const kxXSchema& node, int level) {
  // Lists the name the file must use at this level, so that a hint offers "worldbody" and not
  // "body" directly below the root. It has to agree with MatchesName.
  auto nameAt = [level](const kxXSchema* n) {
    return n->element == "body" && level == 1 ? std::string("worldbody") : n->element;
  };
  std::vector<std::string> names;
  for (const kxXSchema* c : node.children) {
    names.push_back(nameAt(c));
  }
  if (node.code == 'R') {
    names.push_back(nameAt(&node));
  }
  return names;
}

// Adds the nearest name and the short list of valid ones on lines of their own.
void appendHint(std::string& message, const char* name, const std::vector<std::string>& valid,
                const char* what) {
  const std::string hint = kxXNameHint(name, valid, what);
  if (!hint.empty()) {
    message += "\n" + hint;
  }
}

}  // namespace

// One schema node stands for both spellings of the body element: at level 1 only "worldbody"
// matches, at other levels only "body".
bool kxXSchema::MatchesName(pugi::xml_node elem, int level) const {
  const char* name = elem.name();
  if (element == "body") {
    return std::strcmp(name, level == 1 ? "worldbody" : "body") == 0;
  }
  return element == name;
}

// Returns the first element found at fault, with the reason in message, or a null node when the
// tree is valid. The walk is depth first and stops at the first fault. One schema node serves many
// elements, so message and the match counts are reset as it goes, and one schema object cannot
// validate two documents at once.
pugi::xml_node kxXSchema::Validate(pugi::xml_node elem, int level) {
  message.clear();
  if (!elem) {
    return pugi::xml_node();
  }
  if (!MatchesName(elem, level)) {
    message = "unrecognized element";
    appendHint(message, elem.name(), {level == 1 && element == "body" ? "worldbody" : element},
               "elements");
    return elem;
  }
  for (pugi::xml_attribute a = elem.first_attribute(); a; a = a.next_attribute()) {
    bool known = false;
    for (const std::string& name : attributes) {
      if (name == a.name()) {
        known = true;
        break;
      }
    }
    if (!known) {
      message = std::string("unrecognized attribute: '") + a.name() + "'";
      appendHint(message, a.name(), attributes, "attributes");
      return elem;
    }
  }

  // Nested elements of a recursive element's own kind first.
  if (code == 'R') {
    // This pass must come before the counting below, because the nested call uses this same node
    // and its children's counters. In a body with one inertial element that holds a body with
    // another, each is counted as 1; mixed into one pass, the inner call would reset the outer
    // count.
    for (pugi::xml_node c = kxXFirstElement(elem); c; c = kxXNextElement(c)) {
      if (MatchesName(c, level + 1)) {
        // The nested call ran on this very object, so its message is already in place and needs no
        // copy.
        if (pugi::xml_node bad = Validate(c, level + 1)) {
          return bad;
        }
      }
    }
  }

  for (kxXSchema* node : children) {
    node->matchcount = 0;
  }
  for (pugi::xml_node c = kxXFirstElement(elem); c; c = kxXNextElement(c)) {
    kxXSchema* match = nullptr;
    for (kxXSchema* node : children) {
      if (node->MatchesName(c, level + 1)) {
        match = node;
        break;
      }
    }
    if (match) {
      if (pugi::xml_node bad = match->Validate(c, level + 1)) {
        // The fault was found by a child node, so its text is passed up one level at a time until
        // the root holds it.
        message = match->message;
        return bad;
      }
      // The count belongs to the child node but is kept for the parent element at hand. Validating
      // the child resets the counters below it, not this one.
      match->matchcount++;
    } else if (!(code == 'R' && MatchesName(c, level + 1))) {
      message = "unrecognized element";
      appendHint(message, c.name(), childNames(*this, level + 1), "elements");
      return c;
    }
  }

  char buf[256];
  // Counts can be judged only after the whole element has been read. A missing sub-element has no
  // node to point at, so the parent is returned. If several rules are broken, the message names
  // the last one in schema order.
  for (const kxXSchema* node : children) {
    if (node->code == '!' && node->matchcount != 1) {
      std::snprintf(buf, sizeof(buf), "required sub-element '%s' found %d time(s)",
                    node->element.c_str(), node->matchcount);
      message = buf;
    } else if (node->code == '?' && node->matchcount > 1) {
      std::snprintf(buf, sizeof(buf), "unique sub-element '%s' found %d time(s)",
                    node->element.c_str(), node->matchcount);
      message = buf;
    }
  }
  return message.empty() ? pugi::xml_node() : elem;
}

//---------------------------------- printing -----------------------------------

std::string kxXSchema::DisplayName() const {
  // The printout has a single row for worldbody and body, so it shows both spellings in one name.
  return element == "body" ? "(world)body" : element;
}

void kxXSchema::WriteText(std::string& out, int level) const {
  const std::string name = DisplayName();
  out.append(3 * level, ' ');
  out += name + " (" + code + ")";
  // The 4 counts the space, the two parentheses and the code. For "option" at level 1 the column
  // is 6 + 3 + 4 = 13, so 17 spaces follow and the attributes start at column 30.
  int column = static_cast<int>(name.size()) + 3 * level + 4;
  if (column < 30) {
    out.append(30 - column, ' ');
    column = 30;
  }
  // Continued lines start below the first attribute, which is further right than 30 when a long or
  // deeply nested name has already passed that column.
  const int start = column;
  for (const std::string& a : attributes) {
    // Tested before a name is written, so a name that starts at column 60 or earlier is kept whole
    // and may run past it.
    if (column > 60) {
      out += '\n';
      out.append(start, ' ');
      column = start;
    }
    out += a + ' ';
    column += static_cast<int>(a.size()) + 1;
  }
  out += '\n';
  for (const kxXSchema* c : children) {
    c->WriteText(out, level + 1);
  }
}

// Writes one table row per element, parents before children. Only level 0 opens and closes the
// table, so nested calls add rows to the same one. Depth shows either as cell padding, 35 pixels
// at level 2, or as non-breaking spaces, 8 at level 2.
void kxXSchema::WriteHTML(std::string& out, int level, bool pad) const {
  if (level == 0) {
    out += "<table border=\"1\">\n";
  }
  if (pad) {
    out += "<tr>\n\t<td style=\"padding-left:" + std::to_string(15 * level + 5) +
           "\" bgcolor=\"#EEEEEE\" class=\"el\">";
  } else {
    out += "<tr>\n\t<td bgcolor=\"#EEEEEE\" class=\"el\">";
    for (int i = 0; i < 4 * level; i++) {
      out += "&nbsp;";
    }
  }
  out += DisplayName() + "</td>\n";
  out += std::string("\t<td class=\"ty\">") + code + "</td>\n";
  out += "\t<td class=\"at\">";
  if (attributes.empty()) {
    out += "<span style=\"color:black\"><i>no attributes</i></span>";
  } else {
    for (const std::string& a : attributes) {
      out += a + ' ';
    }
  }
  out += "</td>\n</tr>\n";
  for (const kxXSchema* c : children) {
    c->WriteHTML(out, level + 1, pad);
  }
  if (level == 0) {
    out += "</table>\n";
  }
}

//---------------------------------- kx_printSchema -----------------------------

int kx_printSchema(const char* filename, char* text, int text_size, int html, int pad) {
  // Cleared first, so that a caller who gets 0 back finds an empty string and not old contents.
  if (text && text_size > 0) {
    text[0] = 0;
  }
  try {
    // Taken inside the try block, so that a failure to lock is also reported as 0 and no exception
    // leaves the function.
    std::lock_guard<std::mutex> lock(kxXLock());
    std::string out;
    {
      // The inner block frees the element tree once the text is made, before the file and buffer
      // are written. The full row check is requested here, and a table that fails it gives 0.
      kxXSchema schema(kxXSchemaTable, kxXSCHEMA_ROWS, true);
      if (!schema.message.empty()) {
        return 0;
      }
      if (html) {
        schema.WriteHTML(out, 0, pad != 0);
      } else {
        schema.WriteText(out, 0);
      }
    }
    if (filename) {
      // A file that cannot be opened does not change the result: the text buffer is still filled
      // and the length returned.
      if (FILE* f = std::fopen(filename, "w")) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
      }
    }
    if (text && text_size > 0) {
      // Keeps one byte for the terminator: with text_size 100 and a longer printout, 99 characters
      // are copied and text[99] is set to 0.
      const std::size_t n = std::min(out.size(), static_cast<std::size_t>(text_size - 1));
      std::memcpy(text, out.data(), n);
      text[n] = 0;
    }
    // This is the length of the whole printout without the terminator, even when less was copied.
    // A result of text_size or more means the text was cut, and a call with no buffer gives the
    // size to allocate, less one.
    return static_cast<int>(out.size());
  } catch (const std::exception&) {
    return 0;
  }
}
