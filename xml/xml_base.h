// What the model-file classes share: the exception type, keyword tables,
// the schema tree, and the base class with the attribute readers that turn
// attribute texts into numbers, flags, keywords and strings with uniform
// messages. Every message carries the 1-based line and column of the
// element it concerns.
#ifndef KIVARO_XML_XML_BASE_H_
#define KIVARO_XML_XML_BASE_H_

#include <cstddef>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "compiler/element_fields.h"

//---------------------------------- elements -----------------------------------

// 1-based line and column of an element in its file; 0, 0 when unknown.
struct kxXPos {
  int line = 0;
  int column = 0;
};

// The position of an element of a live kxXDocument (the element or the one
// it was copied from); 0, 0 for one made in code.
kxXPos kxXPosition(pugi::xml_node elem);
// The included file an element of a live kxXDocument comes from; null for
// an element of the model file itself.
std::shared_ptr<const std::string> kxXIncludedFile(pugi::xml_node elem);
// Gives obj the line, column and included file of the element it is made
// from, for the compiler's messages.
void kxXSetPosition(kxCBase* obj, pugi::xml_node elem);

// The first element child of elem, and the next element sibling: text
// between elements is passed over. Empty when there is none.
pugi::xml_node kxXFirstElement(pugi::xml_node elem);
pugi::xml_node kxXNextElement(pugi::xml_node elem);

// The value of an attribute, or null when elem does not have it.
inline const char* kxXAttribute(pugi::xml_node elem, const char* name) {
  const pugi::xml_attribute a = elem.attribute(name);
  return a ? a.value() : nullptr;
}

//---------------------------------- error --------------------------------------

// Text: "XML Error", then ": detail" when a detail format is given (at most
// 511 characters, with at most one %s taking str), then
// "\nElement 'name', line L, column C\n" when an element is given.
// The whole text is truncated to 999 characters.
class kxXError {
 public:
  static constexpr int kMaxMessage = 1000;  // buffer size, terminator included
  static constexpr int kMaxDetail = 512;

  kxXError() = default;
  // msg is a format from the library's code, never from a file.
  explicit kxXError(pugi::xml_node elem, const char* msg = nullptr, const char* str = nullptr);
  explicit kxXError(std::nullptr_t, const char* msg = nullptr, const char* str = nullptr)
      : kxXError(pugi::xml_node(), msg, str) {}

  char message[kMaxMessage] = {0};
};

//---------------------------------- keywords -----------------------------------

struct kxXKeyword {
  const char* text;
  int value;
};

// A fixed ordered keyword list; values 0, 1, 2, ... in table order.
struct kxXKeywordTable {
  const kxXKeyword* entries;
  int size;
};

extern const kxXKeywordTable kxXBoolTable;
extern const kxXKeywordTable kxXCoordinateTable;
extern const kxXKeywordTable kxXAngleTable;
extern const kxXKeywordTable kxXInertiaFromGeomTable;
extern const kxXKeywordTable kxXEnableTable;
extern const kxXKeywordTable kxXIntegratorTable;
extern const kxXKeywordTable kxXCollisionTable;
extern const kxXKeywordTable kxXImpedanceTable;
extern const kxXKeywordTable kxXReferenceTable;
extern const kxXKeywordTable kxXSolverTable;
extern const kxXKeywordTable kxXJointTypeTable;
extern const kxXKeywordTable kxXGeomTypeTable;
extern const kxXKeywordTable kxXCamLightTable;
extern const kxXKeywordTable kxXEqualityTable;
extern const kxXKeywordTable kxXTextureTypeTable;
extern const kxXKeywordTable kxXBuiltinTable;
extern const kxXKeywordTable kxXMarkTable;
extern const kxXKeywordTable kxXDynTable;
extern const kxXKeywordTable kxXGainTable;
extern const kxXKeywordTable kxXBiasTable;
extern const kxXKeywordTable kxXStageTable;
extern const kxXKeywordTable kxXDataTypeTable;
extern const kxXKeywordTable kxXNoneTable;  // the list of a field that takes no keyword

// The attributes of the flag element, in bit order of disableflags and of
// enableflags.
#define KX_X_DISABLE_FLAGS(X) \
  X(constraint)               \
  X(equality)                 \
  X(frictionloss)             \
  X(limit)                    \
  X(contact)                  \
  X(mocap)                    \
  X(sensor)                   \
  X(passive)                  \
  X(gravity) X(clampctrl) X(warmstart) X(filterparent) X(actuation) X(broadphase) X(refsafe)
#define KX_X_ENABLE_FLAGS(X) X(override) X(boxconvex) X(energy) X(fwdinv) X(sensornoise)
extern const char* const kxXDisableNames[kxNDISABLE];
extern const char* const kxXEnableNames[kxNENABLE];

// Value of the first entry whose text equals text exactly; -1 when none.
int kxXKeywordValue(const kxXKeywordTable& table, const std::string& text);
// Text of the first entry with that value; empty when none.
std::string kxXKeywordText(const kxXKeywordTable& table, int value);

// kxSensorType of a sensor element name; -1 when none.
int kxXSensorType(const char* name);

// The attributes of the size element: kxCModel members of the same names,
// and the value the writer leaves out.
// clang-format off
#define KX_X_SIZE_FIELDS(X) \
  X(njmax, -1)              \
  X(nconmax, -1)            \
  X(nstack, -1)             \
  X(nuserdata, 0)           \
  X(nkey, 0)                \
  X(nuser_body, 0)          \
  X(nuser_jnt, 0)           \
  X(nuser_geom, 0)          \
  X(nuser_site, 0)          \
  X(nuser_tendon, 0)        \
  X(nuser_actuator, 0)      \
  X(nuser_sensor, 0)
// clang-format on

// The attributes that name an actuator's target, with the transmission each
// gives; a slider crank also names its slidersite.
// clang-format off
#define KX_X_ACTUATOR_TARGETS(X)        \
  X(joint, kxTRN_JOINT)                 \
  X(jointinparent, kxTRN_JOINTINPARENT) \
  X(tendon, kxTRN_TENDON)               \
  X(cranksite, kxTRN_SLIDERCRANK)       \
  X(site, kxTRN_SITE)
// clang-format on

// The equality elements in kxEqualityType order: the attributes that name
// the two objects, the data attribute (none for a weld) with its count, and
// which of the second name and the data a file must give.
#define KX_X_EQUALITY_FORMS(X)                           \
  X(connect, body1, body2, anchor, 3, false, true)       \
  X(weld, body1, body2, , 0, false, false)               \
  X(joint, joint1, joint2, polycoef, 5, false, false)    \
  X(tendon, tendon1, tendon2, polycoef, 5, false, false) \
  X(distance, geom1, geom2, distance, 1, true, false)
struct kxXEqualityForm {
  const char* name1;
  const char* name2;
  const char* data;
  int ndata;
  bool name2required;
  bool datarequired;
};
extern const kxXEqualityForm kxXEqualityForms[kxEQ_DISTANCE + 1];

//---------------------------------- schema -------------------------------------

constexpr int kxXSCHEMA_SLOTS = 33;  // name, code, count, 30 attributes
constexpr int kxXSCHEMA_ROWS = 132;
extern const char* const kxXSchemaTable[kxXSCHEMA_ROWS][kxXSCHEMA_SLOTS];

// One node of the element tree: element name, multiplicity code ("!"
// required, "?" optional, "*" any number, "R" any number and recursive),
// allowed attributes and sub-elements. The node named "body" matches
// worldbody at level 1 and body below.
class kxXSchema {
 public:
  kxXSchema(const char* const (*rows)[kxXSCHEMA_SLOTS], int nrow, bool checkrows);
  ~kxXSchema();
  kxXSchema(const kxXSchema&) = delete;
  kxXSchema& operator=(const kxXSchema&) = delete;

  // Null when the subtree is valid, else the element at fault (message set).
  pugi::xml_node Validate(pugi::xml_node elem, int level);
  const std::string& LastError() const { return message; }
  bool MatchesName(pugi::xml_node elem, int level) const;
  void WriteText(std::string& out, int level) const;
  void WriteHTML(std::string& out, int level, bool pad) const;

  std::string element;
  char code = 0;
  std::vector<std::string> attributes;
  std::vector<kxXSchema*> children;
  int matchcount = 0;
  std::string message;

 private:
  std::string DisplayName() const;
};

//---------------------------------- base class ---------------------------------

// The sections that the reader reads and the writer writes by one member
// function each of the same name and form (the section element, or the root
// it goes into); the others take arguments of their own.
// clang-format off
#define KX_X_SECTIONS(X) \
  X(Visual)              \
  X(Statistic)           \
  X(Custom)              \
  X(Asset)               \
  X(Contact)             \
  X(Equality)            \
  X(Tendon)              \
  X(Actuator)            \
  X(Sensor)              \
  X(Keyframe)
// clang-format on
#define KX_X_DECLARE_SECTION_(Name) void Name(pugi::xml_node node);

// The prototypes of a default class: the element that carries each in a
// default element and the member of kxCDefault, in the writer's order. The
// reader also takes every other actuator element for the actuator.
// clang-format off
#define KX_X_PROTOTYPES(X) \
  X(mesh, mesh)            \
  X(material, material)    \
  X(joint, joint)          \
  X(geom, geom)            \
  X(site, site)            \
  X(camera, camera)        \
  X(light, light)          \
  X(pair, pair)            \
  X(equality, equality)    \
  X(tendon, tendon)        \
  X(general, actuator)
// clang-format on

class kxXBase {
 public:
  explicit kxXBase(kxCModel* m) : model(m) {}
  virtual ~kxXBase() = default;

  // Fill model from a parsed document with this root element.
  virtual void ParseRoot(pugi::xml_node root) = 0;
  // Write model to a file.
  virtual void WriteFile(const char* filename);

  // Attribute readers; all throw kxXError at elem's position.
  static int ReadNumbers(pugi::xml_node elem, const char* name, int n, kxNum* dst,
                         bool required = false, bool exact = true);
  static int ReadFloats(pugi::xml_node elem, const char* name, int n, float* dst);
  static int ReadIntPair(pugi::xml_node elem, const char* name, int* dst);
  static bool ReadInt(pugi::xml_node elem, const char* name, int& dst, bool required = false);
  static bool ReadString(pugi::xml_node elem, const char* name, std::string& dst,
                         bool required = false);
  static bool ReadKeyword(pugi::xml_node elem, const char* name, int& dst,
                          const kxXKeywordTable& table, bool required = false);
  static bool ReadBool(pugi::xml_node elem, const char* name, bool& dst, bool required = false);
  static int ReadUserData(pugi::xml_node elem, std::vector<kxNum>& dst);
  static pugi::xml_node UniqueChild(pugi::xml_node elem, const char* name, bool required = false);

  kxCModel* model;
};

//---------------------------------- table fields -------------------------------

// How a model file carries a field of a table row (see KX_OPTION_FIELDS and
// compiler/element_fields.h), and when the writer writes it.
enum class kxXKind { NUM, PART, REQ, INT, KEY, BOOL, STR, VEC, CUBE, OWN, FLAGS, NONE };
enum class kxXWrite { CLASS, ZERO, OPT, ALT, ALWAYS, ELEM, NO };

// The six attributes of a CUBE row, in the order of kxTextureSettings::cubefiles.
#define KX_X_CUBE_FILES(X) X(fileright) X(fileleft) X(fileup) X(filedown) X(filefront) X(fileback)
extern const char* const kxXCubeNames[6];

// Reads the attribute of a table field into dst (n values; a VEC row up to
// n; a REQ string row, a required text). FLAGS, OWN and NONE fields are not attributes of their
// own.
template <kxXKind K, typename T>
void kxXReadField(pugi::xml_node e, const char* name, int n, T* dst, const kxXKeywordTable& list) {
  if constexpr (K == kxXKind::REQ && std::is_same_v<T, std::string>) {
    kxXBase::ReadString(e, name, *dst, true);
  } else if constexpr (K == kxXKind::NUM || K == kxXKind::PART || K == kxXKind::REQ) {
    if constexpr (std::is_same_v<T, float>) {
      kxXBase::ReadFloats(e, name, n, dst);
    } else {
      kxXBase::ReadNumbers(e, name, n, dst, K == kxXKind::REQ, K != kxXKind::PART);
    }
  } else if constexpr (K == kxXKind::INT) {
    if (n == 2) {
      kxXBase::ReadIntPair(e, name, dst);
    } else {
      kxXBase::ReadInt(e, name, *dst);
    }
  } else if constexpr (K == kxXKind::KEY && std::is_same_v<T, bool>) {
    int value = 0;
    if (kxXBase::ReadKeyword(e, name, value, list)) {
      *dst = value != 0;
    }
  } else if constexpr (K == kxXKind::KEY) {
    kxXBase::ReadKeyword(e, name, *dst, list);
  } else if constexpr (K == kxXKind::BOOL) {
    kxXBase::ReadBool(e, name, *dst);
  } else if constexpr (K == kxXKind::STR) {
    kxXBase::ReadString(e, name, *dst);
  } else if constexpr (K == kxXKind::VEC) {
    std::vector<kxNum> buffer(static_cast<std::size_t>(n), 0);
    const int k = kxXBase::ReadNumbers(e, name, n, buffer.data(), false, false);
    if (k > 0) {
      dst->assign(buffer.begin(), buffer.begin() + k);
    }
  } else if constexpr (K == kxXKind::CUBE) {
    for (int k = 0; k < 6; k++) {
      kxXBase::ReadString(e, kxXCubeNames[k], dst[k]);
    }
  }
}

#endif  // KIVARO_XML_XML_BASE_H_
