// The XML error text, the keyword tables and the attribute readers.
#include "xml/xml_base.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "sensor_kinds.h"
#include "xml/xml_hints.h"

//---------------------------------- error --------------------------------------

kxXError::kxXError(pugi::xml_node elem, const char* msg, const char* str) {
  // The text grows in a std::string, and its pieces are cut to their buffers by snprintf, which
  // always ends them with a null. Callers that have composed their own text pass it as str with
  // "%s" as msg, so a percent sign in an attribute is never read as a format.
  std::string text = "XML Error";
  if (msg) {
    char detail[kMaxDetail];
    // msg comes from the library and takes at most one %s.
    std::snprintf(detail, sizeof(detail), msg, str ? str : "");
    text += ": ";
    text += detail;
  }
  // An empty node tests false, so an error raised without an element ends after the detail.
  if (elem) {
    const kxXPos pos = kxXPosition(elem);
    const std::shared_ptr<const std::string> file = kxXIncludedFile(elem);
    char where[kMaxMessage];
    // The last three %s are either all empty or together give the included file's name in quotes.
    // The local shared_ptr keeps that string alive while it is printed.
    std::snprintf(where, sizeof(where), "\nElement '%s', line %d, column %d%s%s%s\n", elem.name(),
                  pos.line, pos.column, file ? " of included file '" : "",
                  file ? file->c_str() : "", file ? "'" : "");
    text += where;
  }
  std::snprintf(message, sizeof(message), "%s", text.c_str());
}

// Stamps obj with the place elem was read from. An element that is not from an included file
// clears xmlfile, so no earlier name stays behind.
void kxXSetPosition(kxCBase* obj, pugi::xml_node elem) {
  const kxXPos pos = kxXPosition(elem);
  obj->xmlpos[0] = pos.line;
  obj->xmlpos[1] = pos.column;
  const std::shared_ptr<const std::string> file = kxXIncludedFile(elem);
  obj->xmlfile = file ? *file : std::string();
}

//---------------------------------- keywords -----------------------------------

namespace {

// Values in these tables must not be negative, since kxXKeywordValue returns -1 for an unknown
// word and ReadKeyword takes any negative result as an error. ReadBool also relies on "true" being
// 1.
const kxXKeyword kBool[] = {{"false", 0}, {"true", 1}};
const kxXKeyword kCoordinate[] = {{"local", 0}, {"global", 1}};
const kxXKeyword kAngle[] = {{"radian", 0}, {"degree", 1}};
const kxXKeyword kInertiaFromGeom[] = {{"false", 0}, {"true", 1}, {"auto", 2}};
const kxXKeyword kEnable[] = {{"disable", 0}, {"enable", 1}};
const kxXKeyword kIntegrator[] = {{"Euler", 0}, {"RK4", 1}};
const kxXKeyword kCollision[] = {{"all", 0}, {"predefined", 1}, {"dynamic", 2}};
const kxXKeyword kImpedance[] = {{"constant", 0}, {"sigmoid", 1}, {"linear", 2}, {"user", 3}};
const kxXKeyword kReference[] = {{"spring", 0}, {"user", 1}};
const kxXKeyword kSolver[] = {{"CG", 0},  {"CGelliptic", 1}, {"PCGsparse", 2}, {"PCG", 3},
                              {"PGS", 4}, {"elliptic", 5},   {"Newton", 6}};
const kxXKeyword kJointType[] = {{"free", 0}, {"ball", 1}, {"slide", 2}, {"hinge", 3}};
const kxXKeyword kGeomType[] = {{"plane", 0},     {"hfield", 1},   {"sphere", 2}, {"capsule", 3},
                                {"ellipsoid", 4}, {"cylinder", 5}, {"box", 6},    {"mesh", 7}};
const kxXKeyword kCamLight[] = {
    {"fixed", 0}, {"track", 1}, {"trackcom", 2}, {"targetbody", 3}, {"targetbodycom", 4}};
const kxXKeyword kEquality[] = {
    {"connect", 0}, {"weld", 1}, {"joint", 2}, {"tendon", 3}, {"distance", 4}};
const kxXKeyword kTextureType[] = {{"2d", 0}, {"cube", 1}, {"skybox", 2}};
const kxXKeyword kBuiltin[] = {{"none", 0}, {"gradient", 1}, {"checker", 2}, {"flat", 3}};
const kxXKeyword kMark[] = {{"none", 0}, {"edge", 1}, {"cross", 2}, {"random", 3}};
const kxXKeyword kDyn[] = {{"none", 0}, {"integrator", 1}, {"filter", 2}, {"user", 3}};
const kxXKeyword kGain[] = {{"fixed", 0}, {"user", 1}};
const kxXKeyword kBias[] = {{"none", 0}, {"affine", 1}, {"user", 2}};
const kxXKeyword kStage[] = {{"none", 0}, {"pos", 1}, {"vel", 2}, {"acc", 3}};
const kxXKeyword kDataType[] = {{"real", 0}, {"axis", 1}, {"quat", 2}};

// N is deduced from the array, so the size follows when an entry is added or removed. The table
// only points at the entries, which is sound here because the arrays last for the whole program.
template <int N>
constexpr kxXKeywordTable makeTable(const kxXKeyword (&entries)[N]) {
  return {entries, N};
}

}  // namespace

const kxXKeywordTable kxXBoolTable = makeTable(kBool);
const kxXKeywordTable kxXCoordinateTable = makeTable(kCoordinate);
const kxXKeywordTable kxXAngleTable = makeTable(kAngle);
const kxXKeywordTable kxXInertiaFromGeomTable = makeTable(kInertiaFromGeom);
const kxXKeywordTable kxXEnableTable = makeTable(kEnable);
const kxXKeywordTable kxXIntegratorTable = makeTable(kIntegrator);
const kxXKeywordTable kxXCollisionTable = makeTable(kCollision);
const kxXKeywordTable kxXImpedanceTable = makeTable(kImpedance);
const kxXKeywordTable kxXReferenceTable = makeTable(kReference);
const kxXKeywordTable kxXSolverTable = makeTable(kSolver);
const kxXKeywordTable kxXJointTypeTable = makeTable(kJointType);
const kxXKeywordTable kxXGeomTypeTable = makeTable(kGeomType);
const kxXKeywordTable kxXCamLightTable = makeTable(kCamLight);
const kxXKeywordTable kxXEqualityTable = makeTable(kEquality);
const kxXKeywordTable kxXTextureTypeTable = makeTable(kTextureType);
const kxXKeywordTable kxXBuiltinTable = makeTable(kBuiltin);
const kxXKeywordTable kxXMarkTable = makeTable(kMark);
const kxXKeywordTable kxXDynTable = makeTable(kDyn);
const kxXKeywordTable kxXGainTable = makeTable(kGain);
const kxXKeywordTable kxXBiasTable = makeTable(kBias);
const kxXKeywordTable kxXStageTable = makeTable(kStage);
const kxXKeywordTable kxXDataTypeTable = makeTable(kDataType);
// With size 0 the lookup loops never touch the null pointer: every text yields -1 and every value
// an empty string.
const kxXKeywordTable kxXNoneTable = {nullptr, 0};

// Turns each identifier of a list macro into a string literal, so the order of the names is the
// order of the list.
#define KX_X_NAME_(name) #name,
const char* const kxXDisableNames[kxNDISABLE] = {KX_X_DISABLE_FLAGS(KX_X_NAME_)};
const char* const kxXEnableNames[kxNENABLE] = {KX_X_ENABLE_FLAGS(KX_X_NAME_)};
const char* const kxXCubeNames[6] = {KX_X_CUBE_FILES(KX_X_NAME_)};
#define KX_X_EQUALITY_FORM_(element, name1, name2, data, n, req2, reqdata) \
  {#name1, #name2, #data, n, req2, reqdata},
const kxXEqualityForm kxXEqualityForms[kxEQ_DISTANCE + 1] = {
    KX_X_EQUALITY_FORMS(KX_X_EQUALITY_FORM_)};
#undef KX_X_EQUALITY_FORM_
#undef KX_X_NAME_
// Each name adds +1, so a list of three expands to 0 +1 +1 +1, which is 3. The asserts are needed
// because an initializer list shorter than its array compiles and leaves null pointers at the end.
#define KX_X_ONE_(name) +1
static_assert(0 KX_X_DISABLE_FLAGS(KX_X_ONE_) == kxNDISABLE, "a name per disable bit");
static_assert(0 KX_X_ENABLE_FLAGS(KX_X_ONE_) == kxNENABLE, "a name per enable bit");
#undef KX_X_ONE_

// Compares the whole text and its case: with kxXIntegratorTable "Euler" gives 0 but "euler" gives
// -1.
int kxXKeywordValue(const kxXKeywordTable& table, const std::string& text) {
  for (int i = 0; i < table.size; i++) {
    if (text == table.entries[i].text) {
      return table.entries[i].value;
    }
  }
  return -1;
}

// The inverse of kxXKeywordValue: 1 in kxXAngleTable gives "degree". A value that is not in the
// table gives an empty string, not an error.
std::string kxXKeywordText(const kxXKeywordTable& table, int value) {
  for (int i = 0; i < table.size; i++) {
    if (table.entries[i].value == value) {
      return table.entries[i].text;
    }
  }
  return "";
}

// Returns -1 for a name that no sensor kind uses. The name must not be null, as strcmp reads it at
// once.
int kxXSensorType(const char* name) {
  for (const kxSensorKind& kind : kxSensorKinds) {
    if (std::strcmp(name, kind.element) == 0) {
      return kind.type;
    }
  }
  return -1;
}

//---------------------------------- attribute readers --------------------------

namespace {

// Unlike std::isspace this does not depend on the locale and accepts negative char values without
// a cast.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Stream extraction of up to n values of T from text into dst, as a formatted
// input stream does it: each extraction skips whitespace and takes the
// longest number. Every extraction counts; one that meets the end of the text
// yields nothing and ends the reading. After n extractions that did not reach
// the end, one more goes into a scratch value, so excess data is counted
// without writing past dst. A token that is not a number (or a number out of
// the type's range) is an error rather than a silently kept old value.
template <typename T>
int extract(pugi::xml_node elem, const char* name, const std::string& text, int n, T* dst) {
  std::istringstream s(text);
  // A new stream takes the global locale, which might expect a decimal comma; the classic one
  // always reads "0.5" the same way.
  s.imbue(std::locale::classic());
  int count = 0;
  // The loop runs n + 1 times to detect excess: "1 2 3" with n = 2 stores 1 and 2, reads 3 without
  // storing it and returns 3, which checkCount rejects.
  for (int i = 0; i <= n; i++) {
    s >> std::ws;
    if (s.eof()) {
      // With n = 3, "1 " returns 2 and leaves dst[1] as it was. At i == n the end is not counted,
      // so "1 2 " with n = 2 returns 2 and its trailing space is no excess.
      if (i < n) {
        count++;  // an extraction that meets the end counts but yields nothing
      }
      break;
    }
    // Reading into a local keeps a failed extraction from overwriting dst[i]; values before it are
    // already stored when the error is thrown.
    T value;
    s >> value;
    if (s.fail()) {
      const std::string detail =
          std::string("problem reading attribute '") + name + "'\n" + kxXNumberHint(text, i, n);
      throw kxXError(elem, "%s", detail.c_str());
    }
    count++;
    if (i < n) {
      dst[i] = value;
    }
    // A number that runs up to the end of the text sets eof without failing. Stopping here keeps
    // "1 2" with n = 3 at a count of 2; another round would add one.
    if (s.eof()) {
      break;
    }
  }
  return count;
}

// Too many values are always an error, too few only if exact is set. With n = 3, a count of 2
// passes when exact is false, and 4 never does.
void checkCount(pugi::xml_node elem, const char* name, const char* raw, int count, int n,
                bool exact) {
  if ((exact && count < n) || count > n) {
    const std::string detail = std::string("attribute '") + name + "' " +
                               (count > n ? "has too much data" : "does not have enough data") +
                               "\n" + kxXCountHint(raw, n, exact);
    throw kxXError(elem, "%s", detail.c_str());
  }
}

// Fixed-count reading with trailing whitespace removed first.
template <typename T>
int extractExact(pugi::xml_node elem, const char* name, int n, T* dst) {
  const char* raw = kxXAttribute(elem, name);
  if (!raw) {
    return 0;
  }
  std::string text = raw;
  // Without this, "1 2 " with n = 3 would count 3 and pass as complete; stripped, it counts 2 and
  // is rejected.
  while (!text.empty() && isSpace(text.back())) {
    text.pop_back();
  }
  const int count = extract(elem, name, text, n, dst);
  checkCount(elem, name, text.c_str(), count, n, true);
  return count;
}

}  // namespace

void kxXBase::WriteFile(const char*) {}

// An absent optional attribute returns 0 and leaves dst alone, so defaults set by the caller
// survive. dst needs room for n values. The text goes to extract unstripped, so trailing
// whitespace can add one to the count.
int kxXBase::ReadNumbers(pugi::xml_node elem, const char* name, int n, kxNum* dst, bool required,
                         bool exact) {
  const char* raw = kxXAttribute(elem, name);
  if (!raw) {
    if (required) {
      throw kxXError(elem, "required attribute missing: '%s'", name);
    }
    return 0;
  }
  const int count = extract(elem, name, raw, n, dst);
  checkCount(elem, name, raw, count, n, exact);
  return count;
}

// Takes either exactly n values or, when the attribute is absent, none, returning 0 with dst
// untouched.
int kxXBase::ReadFloats(pugi::xml_node elem, const char* name, int n, float* dst) {
  return extractExact(elem, name, n, dst);
}

int kxXBase::ReadIntPair(pugi::xml_node elem, const char* name, int* dst) {
  return extractExact(elem, name, 2, dst);
}

// Returns false with dst unchanged when an optional attribute is absent. "12.7" gives 12, since
// the conversion stops at the point.
bool kxXBase::ReadInt(pugi::xml_node elem, const char* name, int& dst, bool required) {
  const char* raw = kxXAttribute(elem, name);
  if (!raw) {
    if (required) {
      throw kxXError(elem, "required attribute missing: '%s'", name);
    }
    return false;
  }
  // A leading decimal integer, as a "%d" scan takes it; what follows is
  // ignored. Out of the int range is an error (a scan would be undefined).
  const char* p = raw;
  while (isSpace(*p)) {
    p++;
  }
  // Looks past one sign for a digit, because strtoll returns 0 when it finds no number and that
  // would pass for a real zero.
  const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
  if (!std::isdigit(static_cast<unsigned char>(*digits))) {
    throw kxXError(elem, "single int expected in attribute %s", name);
  }
  // strtoll sets errno on overflow but never clears it, so an older ERANGE would otherwise be
  // mistaken for a new one.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  // Where int has 32 bits, 3000000000 still fits long long and is caught by the INT_MAX test;
  // ERANGE catches numbers too long even for long long.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) {
    throw kxXError(elem, "problem reading attribute '%s'", name);
  }
  dst = static_cast<int>(v);
  return true;
}

bool kxXBase::ReadString(pugi::xml_node elem, const char* name, std::string& dst, bool required) {
  const char* raw = kxXAttribute(elem, name);
  if (!raw) {
    if (required) {
      throw kxXError(elem, "required attribute missing: '%s'", name);
    }
    return false;
  }
  // Copies the characters, so dst does not depend on the document staying loaded.
  dst = raw;
  return true;
}

// An absent optional attribute returns false and keeps dst, while a word outside the table throws
// even if the attribute is optional.
bool kxXBase::ReadKeyword(pugi::xml_node elem, const char* name, int& dst,
                          const kxXKeywordTable& table, bool required) {
  std::string text;
  if (!ReadString(elem, name, text, required)) {
    return false;
  }
  const int value = kxXKeywordValue(table, text);
  if (value < 0) {
    throw kxXError(elem, "%s", kxXKeywordError(name, text, table).c_str());
  }
  dst = value;
  return true;
}

bool kxXBase::ReadBool(pugi::xml_node elem, const char* name, bool& dst, bool required) {
  int value = 0;
  if (!ReadKeyword(elem, name, value, kxXBoolTable, required)) {
    return false;
  }
  dst = value == 1;
  return true;
}

// Returns the count and replaces the content of dst, which stays as it was if the attribute is
// absent. More than kMaxUser numbers are an error raised by ReadNumbers.
int kxXBase::ReadUserData(pugi::xml_node elem, std::vector<kxNum>& dst) {
  constexpr int kMaxUser = 1000;
  if (!kxXAttribute(elem, "user")) {
    return 0;  // most elements have none: no scratch buffer for them
  }
  // Zero-filled because extract may count a last slot without writing it; that slot then reads as
  // 0.
  std::vector<kxNum> buffer(kMaxUser, 0);
  const int count = ReadNumbers(elem, "user", kMaxUser, buffer.data(), false, false);
  if (count > 0) {
    dst.assign(buffer.begin(), buffer.begin() + count);
  }
  return count;
}

// Looks only at direct children of elem. Without a match it returns an empty node, which tests
// false, unless required is set.
pugi::xml_node kxXBase::UniqueChild(pugi::xml_node elem, const char* name, bool required) {
  pugi::xml_node found;
  for (pugi::xml_node c = elem.child(name); c; c = c.next_sibling(name)) {
    if (found) {
      // Reports the position of the first of the repeated elements, not of the second.
      throw kxXError(found, "repeated element: '%s'", name);
    }
    found = c;
  }
  if (!found && required) {
    // There is no child to point at, so the error gives the parent's position.
    throw kxXError(elem, "missing element: '%s'", name);
  }
  return found;
}
