// The model file reader: every section, attribute and keyword of the format.
#include "xml/xml_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "compiler/element_fields.h"
#include "compiler/hfield.h"
#include "sensor_kinds.h"
#include "xml/xml_hints.h"
#include "xml/xml_load.h"

namespace {

// Turns the element tree of a model document into an uncompiled user model. ParseRoot checks depth
// and schema first, then hands each section to its method in a fixed order, so that default
// classes exist before elements look them up by name. A section method adds an object to the model
// and fills it through functions generated from field tables, adding by hand what the tables do
// not cover. The methods share the model and the flag indefaults, which separates class prototypes
// from concrete elements. Problems leave as kxXError, carrying the offending element where there
// is one.
constexpr kxNum kPiOver4 = 0.7853981633974483;
// Upper bound for the entries of a custom numeric field. The error texts in Custom spell out 500
// as a literal, so they must change along with it.
constexpr int kMaxCustom = 500;

constexpr auto setPos = kxXSetPosition;

// The name and class of an element.
void readNames(pugi::xml_node e, kxCBase* obj) {
  kxXBase::ReadString(e, "name", obj->name);
  kxXBase::ReadString(e, "class", obj->classname);
}

// The attributes of an element's field table.
#define KX_READ_FIELD_(member, n, kind, list, write, compiled, array) \
  kxXReadField<kxXKind::kind>(e, #member, n, kxFirst(obj->member), kxX##list##Table);
// Generates one readFields overload per element table, so that templates such as readElement pick
// the right table from the static type of obj. The rows refer to the parameters e and obj by name,
// and the attribute name is the member name turned into a string: renaming a member in the table
// renames the attribute in the file format.
#define KX_READ_FUNCTION_(Type, FIELDS, element) \
  void readFields(pugi::xml_node e, Type* obj) { \
    FIELDS(KX_READ_FIELD_)                       \
  }
KX_ELEMENT_TABLES(KX_READ_FUNCTION_)
#undef KX_READ_FUNCTION_
#undef KX_READ_FIELD_
#define KX_READ_CHILD_(attribute, member, n, kind, list, write) \
  kxXReadField<kxXKind::kind>(e, #attribute, n, kxFirst(obj->member), kxX##list##Table);
#define KX_READ_FUNCTION_(Type, FIELDS, element)     \
  void read_##element(pugi::xml_node e, Type* obj) { \
    FIELDS(KX_READ_CHILD_)                           \
  }
KX_CHILD_TABLES(KX_READ_FUNCTION_)
#undef KX_READ_FUNCTION_
#undef KX_READ_CHILD_

// Members some elements have: a target body, an alternative orientation,
// user data.
template <typename T, typename = void>
struct HasTarget : std::false_type {};
// Chosen when the expression naming the member target compiles for T; otherwise substitution fails
// quietly and the false primary template applies. Renaming the member in a type therefore gives no
// compile error: readElement would just stop reading that attribute.
template <typename T>
struct HasTarget<T, std::void_t<decltype(std::declval<T&>().target)>> : std::true_type {};
template <typename T, typename = void>
struct HasAlt : std::false_type {};
template <typename T>
struct HasAlt<T, std::void_t<decltype(std::declval<T&>().alt)>> : std::true_type {};
template <typename T, typename = void>
struct HasUser : std::false_type {};
template <typename T>
struct HasUser<T, std::void_t<decltype(std::declval<T&>().userdata)>> : std::true_type {};

// An element with a field table, concrete or a class prototype: name and
// class, target, the table's rows, orientation, user data.
template <typename T>
void readElement(pugi::xml_node e, T* obj) {
  readNames(e, obj);
  // The branch has to be if constexpr: with a plain if, obj->target would have to compile for
  // types that lack the member.
  if constexpr (HasTarget<T>::value) {
    kxXBase::ReadString(e, "target", obj->target);
  }
  readFields(e, obj);
  if constexpr (HasAlt<T>::value) {
    read_orientation(e, &obj->alt);
  }
  if constexpr (HasUser<T>::value) {
    kxXBase::ReadUserData(e, obj->userdata);
  }
  setPos(obj, e);
}

// A texture: its rows, then the grid layout, which must fit the grid size.
void readTexture(pugi::xml_node c, kxCTexture* tex) {
  readFields(c, tex);
  std::string layout;
  if (kxXBase::ReadString(c, "gridlayout", layout)) {
    // One byte of the array stays reserved for the terminating zero that snprintf writes.
    constexpr std::size_t kMaxLayout = sizeof(tex->gridlayout) - 1;
    if (layout.size() > kMaxLayout) {
      throw kxXError(c, "gridlayout length cannot exceed 12 characters");
    }
    // Widened before multiplying, so that large grid sizes cannot overflow int. A gridsize of 3
    // and 4 asks for a layout of exactly 12 characters. The grid size must already have been read,
    // which is why readFields comes first.
    const long long cells = static_cast<long long>(tex->gridsize[0]) * tex->gridsize[1];
    if (static_cast<long long>(layout.size()) != cells) {
      throw kxXError(c, "gridlayout length must match gridsize");
    }
    std::snprintf(tex->gridlayout, sizeof(tex->gridlayout), "%s", layout.c_str());
  }
  setPos(tex, c);
}

// A height field: its rows; without a file, zero elevations to be filled
// through the compiled model. The compiler's cap on samples applies here
// too, before allocating.
void readHField(pugi::xml_node c, kxCHField* hf) {
  readFields(c, hf);
  if (hf->file.empty() && hf->nrow > 0 && hf->ncol > 0) {
    // The product is formed in 64 bits: 50000 x 50000 is 2500000000, which a 32-bit int cannot
    // hold, and a wrapped value could slip under the cap below.
    const long long n = static_cast<long long>(hf->nrow) * hf->ncol;
    if (n > kxHFIELD_MAXDATA) {
      throw kxXError(c, "hfield nrow x ncol is too large");
    }
    hf->data.assign(static_cast<std::size_t>(n), 0.0f);
  }
  setPos(hf, c);
}

// Values of the option element no simulation can run with: a time step
// that does not advance (or a non-finite one), negative solver tolerances,
// rates and medium properties, a non-positive impedance ratio.
void checkOptionValues(pugi::xml_node s, const kxOption& opt) {
  // One row per checked option, so that a further limit needs only another row in the list.
  struct Rule {
    const char* name;
    kxNum value;
    bool positive;  // else non-negative
  };
  const Rule rules[] = {
      {"timestep", opt.timestep, true},
      {"impratio", opt.impratio, true},
      {"apirate", opt.apirate, false},
      {"tolerance", opt.tolerance, false},
      {"mpr_tolerance", opt.mpr_tolerance, false},
      {"density", opt.density, false},
      {"viscosity", opt.viscosity, false},
  };
  for (const Rule& r : rules) {
    // The finiteness test is needed for infinity, which would pass both comparisons; NaN fails
    // either way. A tolerance of 0 is accepted, while a timestep of 0 gives "timestep must be
    // greater than 0, not 0".
    const bool ok = std::isfinite(r.value) && (r.positive ? r.value > 0 : r.value >= 0);
    if (!ok) {
      char detail[kxXError::kMaxDetail];
      std::snprintf(detail, sizeof(detail), "%s must be %s, not %g", r.name,
                    r.positive ? "greater than 0" : "at least 0", static_cast<double>(r.value));
      throw kxXError(s, "%s", detail);
    }
  }
}

// Calls read on each element child of s.
template <typename F>
void eachChild(pugi::xml_node s, F read) {
  // The next sibling is looked up only after read returns, so read must leave c in the tree.
  for (pugi::xml_node c = kxXFirstElement(s); c; c = kxXNextElement(c)) {
    read(c);
  }
}

// An element of a tendon's path.
void readWrap(pugi::xml_node w, kxCTendon* t) {
  const std::string kind = w.name();
  kxCWrap* wrap = nullptr;
  if (kind == "site") {
    // The wrap is created with placeholder arguments and then filled from its attributes. The
    // assignment inside the call keeps the pointer for setPos at the end; the other kinds work the
    // same way.
    read_wrap_site(w, wrap = t->WrapSite(""));
  } else if (kind == "geom") {
    read_wrap_geom(w, wrap = t->WrapGeom("", ""));
  } else if (kind == "pulley") {
    read_wrap_pulley(w, wrap = t->WrapPulley(0));
  } else if (kind == "joint") {
    read_wrap_joint(w, wrap = t->WrapJoint("", 0));
  } else {
    throw kxXError(w, "unknown wrap type");
  }
  setPos(wrap, w);
}

// A class name no default element has: the message, then the class named
// and the nearest class name.
[[noreturn]] void unknownClass(pugi::xml_node elem, const char* message, const std::string& name,
                               const kxCModel* model) {
  // Collects the named classes as candidates for the hint; a class without a name could not be
  // suggested.
  std::vector<std::string> names;
  for (const kxCDefault* d : model->defaults) {
    if (!d->name.empty()) {
      names.push_back(d->name);
    }
  }
  // An empty hint is left out together with its newline, so the message does not end in a blank
  // line.
  const std::string hint = kxXNameHint(name, names, "classes");
  const std::string detail = std::string(message) + "\nNo default element has class '" + name +
                             "'" + (hint.empty() ? "" : "\n" + hint);
  // The text goes through "%s" because it contains a name from the document, where a percent sign
  // would otherwise be taken as a format directive.
  throw kxXError(elem, "%s", detail.c_str());
}

}  // namespace

//---------------------------------- construction -------------------------------

kxXReader::kxXReader(kxCModel* m) : kxXBase(m), schema(kxXSchemaTable, kxXSCHEMA_ROWS, true) {
  // The schema is built from the static table in the initializer list and reports a bad table
  // through its message. There is no element to blame, hence the null node.
  if (!schema.message.empty()) {
    throw kxXError(nullptr, "Schema construction error: %s", schema.message.c_str());
  }
}

void kxXReader::ParseRoot(pugi::xml_node root) {
  // The validator and the readers of bodies and classes recurse.
  kxXCheckTreeDepth(root, kxXMAX_DEPTH);
  // Validate returns the offending element, or an empty node when the document conforms. The
  // section methods rely on this pass: several of them have a final branch that takes whatever
  // element names are left.
  if (pugi::xml_node bad = schema.Validate(root, 0)) {
    throw kxXError(bad, "Schema violation: %s\n", schema.message.c_str());
  }
  ReadString(root, "model", model->modelname);

  // Visits all root children of the given name, not just the first, so a section may be split over
  // several elements. These are read in document order, while the order between sections is set by
  // the calls below.
  auto each = [root](const char* name, auto read) {
    for (pugi::xml_node s = root.child(name); s; s = s.next_sibling(name)) {
      read(s);
    }
  };
  each("compiler", [this](pugi::xml_node s) { Compiler(s, model); });
  each("option", [this](pugi::xml_node s) { Option(s, &model->option); });
  each("size", [this](pugi::xml_node s) { Size(s, model); });
  each("visual", [this](pugi::xml_node s) { Visual(s); });
  each("statistic", [this](pugi::xml_node s) { Statistic(s); });
  // While set, the One overloads for pairs and equalities skip names, types and references, which
  // a prototype does not have. It must be cleared before the concrete sections, or their required
  // attributes would go unread.
  indefaults = true;
  // Classes come before assets, bodies and the later lists because ClassOf throws on a name that
  // is not yet defined. The parent id -1 marks a top-level default element.
  each("default", [this](pugi::xml_node s) { Default(s, -1); });
  indefaults = false;
  each("custom", [this](pugi::xml_node s) { Custom(s); });
  each("asset", [this](pugi::xml_node s) { Asset(s); });
  each("worldbody", [this](pugi::xml_node s) { Body(s, model->GetWorld()); });
  each("contact", [this](pugi::xml_node s) { Contact(s); });
  each("equality", [this](pugi::xml_node s) { Equality(s); });
  each("tendon", [this](pugi::xml_node s) { Tendon(s); });
  each("actuator", [this](pugi::xml_node s) { Actuator(s); });
  each("sensor", [this](pugi::xml_node s) { Sensor(s); });
  each("keyframe", [this](pugi::xml_node s) { Keyframe(s); });
}

// Finds the class an element starts from. Without a class attribute it is the fallback: the top
// class for assets and top-level lists, the class of the enclosing body for body children. A name
// that is given but unknown throws instead of falling back.
kxCDefault* kxXReader::ClassOf(pugi::xml_node elem, kxCDefault* fallback) {
  std::string name;
  if (!ReadString(elem, "class", name)) {
    return fallback;
  }
  kxCDefault* def = model->FindDefault(name);
  if (!def) {
    unknownClass(elem, "unknown default class", name, model);
  }
  return def;
}

//---------------------------------- settings -----------------------------------

void kxXReader::Compiler(pugi::xml_node s, kxCModel* m) {
  read_compiler(s, m);
  std::string text;
  if (ReadString(s, "eulerseq", text)) {
    if (text.size() != 3) {
      throw kxXError(s, "euler format must have length 3");
    }
    // Copies four bytes so that the terminating zero comes along with the three letters; the
    // length check above makes this exact.
    std::memcpy(m->eulerseq, text.c_str(), 4);
  }
}

void kxXReader::Option(pugi::xml_node s, kxOption* opt) {
// Here the rows refer to s and opt, and the row's file column selects how the value is parsed,
// independently of the type column.
#define KX_READ_(type, name, n, file, list) \
  kxXReadField<kxXKind::file>(s, #name, n, kxFirst(opt->name), kxX##list##Table);
  KX_OPTION_FIELDS(KX_READ_)
#undef KX_READ_
  if (opt->mpr_iterations <= 0) {
    throw kxXError(s, "mpr_iterations must be greater than 0");
  }
  if (opt->iterations <= 0) {
    throw kxXError(s, "iterations must be greater than 0");
  }
  checkOptionValues(s, *opt);

  if (pugi::xml_node flag = UniqueChild(s, "flag")) {
    int value = 0;
    // Bit i belongs to name i of the table, so the names must stay in bit order. The sense is
    // inverted: the keyword with value 0 sets the disable bit. For i = 2, value 0 turns on bit 4
    // and value 1 clears it. A flag that is not mentioned keeps its bit.
    for (int i = 0; i < kxNDISABLE; i++) {
      if (ReadKeyword(flag, kxXDisableNames[i], value, kxXEnableTable)) {
        opt->disableflags =
            value == 0 ? (opt->disableflags | (1 << i)) : (opt->disableflags & ~(1 << i));
      }
    }
    // The same scheme with the direct sense: value 1 sets the enable bit.
    for (int i = 0; i < kxNENABLE; i++) {
      if (ReadKeyword(flag, kxXEnableNames[i], value, kxXEnableTable)) {
        opt->enableflags =
            value == 1 ? (opt->enableflags | (1 << i)) : (opt->enableflags & ~(1 << i));
      }
    }
  }
}

void kxXReader::Size(pugi::xml_node s, kxCModel* m) {
#define KX_READ_SIZE_(name, unset) ReadInt(s, #name, m->name);
  KX_X_SIZE_FIELDS(KX_READ_SIZE_)
#undef KX_READ_SIZE_
}

void kxXReader::Visual(pugi::xml_node s) {
// Expects e and r from the enclosing KX_RECORD_ block. Members of type int are parsed as integers
// and those of other types as numbers, so a member of a new type needs a case here.
#define KX_READ_(type, name, n)                                          \
  kxXReadField<std::is_same_v<type, int> ? kxXKind::INT : kxXKind::NUM>( \
      e, #name, n, kxFirst(r.name), kxXNoneTable);
// Opens one block per visual record: the child element and the member of model->visual share the
// record's name. A record without an element keeps its present values.
#define KX_RECORD_(record, FIELDS)                  \
  if (pugi::xml_node e = UniqueChild(s, #record)) { \
    auto& r = model->visual.record;                 \
    FIELDS(KX_READ_)                                \
  }
  KX_VISUAL_RECORDS(KX_RECORD_)
#undef KX_READ_
#undef KX_RECORD_
}

void kxXReader::Statistic(pugi::xml_node s) {
  readFields(s, model);
}

//---------------------------------- default classes ----------------------------

template <typename T>
void kxXReader::One(pugi::xml_node e, T* obj) {
  // The general case, for types without an overload of their own. Pairs, equalities and actuators
  // have non-template overloads, which win for an exact match, so Default can call One alike on
  // each prototype.
  readElement(e, obj);
}

// Reads one default element and, by recursion, the classes nested in it. The recursion is bounded
// by the depth check in ParseRoot.
void kxXReader::Default(pugi::xml_node s, int parentid) {
  std::string name;
  ReadString(s, "class", name);
  kxCDefault* def = nullptr;
  if (parentid < 0) {
    // Top-level default elements do not add a class: they all write into the existing first one,
    // and each sets its name anew, with "main" when it gives none.
    def = model->defaults[0];
    def->name = name.empty() ? "main" : name;
  } else {
    if (name.empty()) {
      throw kxXError(s, "empty class name");
    }
    def = model->AddDefault(name, parentid);
    if (!def) {
      throw kxXError(s, "repeated default class name");
    }
  }
  // A class just added is the last in the list: with two classes before it the size is now 3 and
  // its id 2. The id has to be taken before the loop, since nested classes append further entries.
  const int id = parentid < 0 ? 0 : static_cast<int>(model->defaults.size()) - 1;

  for (pugi::xml_node c = kxXFirstElement(s); c; c = kxXNextElement(c)) {
    const std::string kind = c.name();
    if (kind == "default") {
      Default(c, id);
      def = model->defaults[id];  // the list may have grown
    }
// Each expansion starts with else and so continues the if above; no statement may stand between
// them.
#define KX_READ_PROTOTYPE_(element, member) \
  else if (kind == #element) {              \
    One(c, &def->member);                   \
  }
    KX_X_PROTOTYPES(KX_READ_PROTOTYPE_)
#undef KX_READ_PROTOTYPE_
    else {
      // The actuator shortcuts share one prototype with the general form, so within a class a
      // later one overwrites the settings of an earlier one.
      One(c, &def->actuator);  // motor, position, velocity, cylinder
    }
  }
}

//---------------------------------- custom data --------------------------------

void kxXReader::Custom(pugi::xml_node s) {
  for (pugi::xml_node c = kxXFirstElement(s); c; c = kxXNextElement(c)) {
    const std::string kind = c.name();
    if (kind == "numeric") {
      kxCNumeric* num = model->AddNumeric();
      setPos(num, c);
      readFields(c, num);
      int size = 0;
      std::vector<kxNum> data;
      // With an explicit size the field is filled with zeros first, so entries that data does not
      // supply stay zero: size 5 with data "1 2" gives 1 2 0 0 0. The range check precedes the
      // allocation, so a negative size never reaches assign.
      if (ReadInt(c, "size", size)) {
        if (size < 1 || size > kMaxCustom) {
          throw kxXError(c, "custom field size must be between 1 and 500");
        }
        data.assign(size, 0);
        ReadNumbers(c, "data", size, data.data(), false, false);
      } else {
        // Room for one value more than allowed: a list that is too long then counts as 501 and
        // fails the check below, instead of passing as exactly 500.
        data.assign(kMaxCustom + 1, 0);
        size = ReadNumbers(c, "data", kMaxCustom + 1, data.data(), false, false);
      }
      // Also catches a numeric with neither size nor data, whose count is 0.
      if (size < 1 || size > kMaxCustom) {
        throw kxXError(c, "custom field size must be between 1 and 500");
      }
      // Cuts the 501-entry buffer down to the values actually read; with an explicit size it
      // changes nothing.
      data.resize(size);
      num->data = data;
      num->size = size;
    } else if (kind == "text") {
      kxCText* text = model->AddText();
      setPos(text, c);
      readFields(c, text);
      if (text->data.empty()) {
        throw kxXError(c, "text field cannot be empty");
      }
    } else if (kind == "tuple") {
      kxCTuple* tuple = model->AddTuple();
      setPos(tuple, c);
      readFields(c, tuple);
      for (pugi::xml_node e = kxXFirstElement(c); e; e = kxXNextElement(e)) {
        std::string text;
        ReadString(e, "objtype", text, true);
        const int type = kxu_str2Type(text.c_str());
        if (type == kxOBJ_UNKNOWN) {
          throw kxXError(e, "unknown object type");
        }
        std::string objname;
        ReadString(e, "objname", objname, true);
        kxNum prm = 0;
        ReadNumbers(e, "prm", 1, &prm);
        // The three lists run in parallel: index i in each describes the same tuple entry, so they
        // must be extended together. An entry without prm gets 0.
        tuple->objtype.push_back(type);
        tuple->objname.push_back(objname);
        tuple->objprm.push_back(prm);
      }
    }
  }
}

//---------------------------------- assets -------------------------------------

void kxXReader::Asset(pugi::xml_node s) {
  for (pugi::xml_node c = kxXFirstElement(s); c; c = kxXNextElement(c)) {
    const std::string kind = c.name();
    if (kind == "texture") {
      readTexture(c, model->AddTexture());
    } else if (kind == "hfield") {
      readHField(c, model->AddHField());
    } else if (kind == "mesh") {
      // The object is added with its class first and its own attributes are read afterwards, so
      // that these have the last word.
      readElement(c, model->AddMesh(ClassOf(c, model->defaults[0])));
    } else if (kind == "material") {
      kxCMaterial* mat = model->AddMaterial(ClassOf(c, model->defaults[0]));
      readElement(c, mat);
    }
  }
}

//---------------------------------- bodies -------------------------------------

void kxXReader::Body(pugi::xml_node s, kxCBody* body) {
  // The world is recognised by its address. It takes no attributes, inertia or joints, but
  // otherwise runs through the same loop as other bodies.
  const bool world = body == model->GetWorld();
  if (world && s.first_attribute()) {
    throw kxXError(s, "World body cannot have attributes");
  }
  for (pugi::xml_node c = kxXFirstElement(s); c; c = kxXNextElement(c)) {
    const std::string kind = c.name();
    if (kind == "inertial") {
      if (world) {
        throw kxXError(c, "World body cannot have inertia");
      }
      read_inertial(c, body);
      read_orientation(c, &body->ialt);
    } else if (kind == "joint") {
      if (world) {
        throw kxXError(c, "World body cannot have joints");
      }
      readElement(c, body->AddJoint(ClassOf(c, body->def)));
    } else if (kind == "geom") {
      kxCGeom* geom = body->AddGeom(ClassOf(c, body->def));
      readElement(c, geom);
      // Decided only after reading, since the two contact masks may come from the class or from
      // the geom's own attributes. Both must be 0.
      if (model->discardvisual && geom->contype == 0 && geom->conaffinity == 0) {
        // The geom just added is the last in the list. It has to leave the list before it is
        // deleted, or the body would keep a dangling pointer.
        body->geoms.pop_back();
        delete geom;
      }
    } else if (kind == "site") {
      readElement(c, body->AddSite(ClassOf(c, body->def)));
    } else if (kind == "camera") {
      readElement(c, body->AddCamera(ClassOf(c, body->def)));
    } else if (kind == "light") {
      readElement(c, body->AddLight(ClassOf(c, body->def)));
    } else if (kind == "body") {
      // Stays null when the body names no childclass; AddBody is then called without a class of
      // its own.
      kxCDefault* def = nullptr;
      std::string childclass;
      if (ReadString(c, "childclass", childclass)) {
        def = model->FindDefault(childclass);
        if (!def) {
          unknownClass(c, "unknown default childclass", childclass, model);
        }
      }
      kxCBody* child = body->AddBody(def);
      // Filled step by step rather than through readElement, because a body takes its class name
      // from childclass instead of class.
      ReadString(c, "name", child->name);
      ReadString(c, "childclass", child->classname);
      readFields(c, child);
      read_orientation(c, &child->alt);
      ReadUserData(c, child->userdata);
      setPos(child, c);
      // The body's own attributes are complete before its children are read. Each nested body
      // costs one level of recursion, which the depth check in ParseRoot bounds.
      Body(c, child);
    } else {
      throw kxXError(c, "unrecognized model element '%s'", kind.c_str());
    }
  }
}

//---------------------------------- element readers ----------------------------

void kxXReader::One(pugi::xml_node e, kxCPair* obj) {
  // A concrete pair must name both geoms, while a prototype carries only the shared settings in
  // the field table.
  if (!indefaults) {
    ReadString(e, "class", obj->classname);
    ReadString(e, "geom1", obj->geom1, true);
    ReadString(e, "geom2", obj->geom2, true);
  }
  readFields(e, obj);
  setPos(obj, e);
}

void kxXReader::One(pugi::xml_node e, kxCEquality* eq) {
  // A class prototype is named "equality" and has no type of its own.
  if (!indefaults) {
    // The keyword value doubles as the index into kxXEqualityForms, so the negative result for an
    // unknown name must be rejected before the lookup.
    const int type = kxXKeywordValue(kxXEqualityTable, e.name());
    if (type < 0) {
      throw kxXError(e, "unrecognized equality constraint type");
    }
    eq->type = type;
    readNames(e, eq);
    // The form supplies what differs between the types: the attribute names of the two objects,
    // whether the second is required, and the name and length of the data. Types with ndata 0 have
    // no data attribute to read.
    const kxXEqualityForm& form = kxXEqualityForms[type];
    ReadString(e, form.name1, eq->name1, true);
    ReadString(e, form.name2, eq->name2, form.name2required);
    if (form.ndata > 0) {
      ReadNumbers(e, form.data, form.ndata, eq->data, form.datarequired);
    }
  }
  readFields(e, eq);
  setPos(eq, e);
}

void kxXReader::One(pugi::xml_node e, kxCActuator* a) {
  readNames(e, a);
  readFields(e, a);
  // Counts the target attributes present. Each one overwrites target and trntype, so with two of
  // them only the last would survive; more than one is refused below.
  int found = 0;
#define KX_READ_TARGET_(attribute, trn)       \
  if (ReadString(e, #attribute, a->target)) { \
    a->trntype = trn;                         \
    found++;                                  \
  }
  KX_X_ACTUATOR_TARGETS(KX_READ_TARGET_)
#undef KX_READ_TARGET_
  if (found > 1) {
    throw kxXError(e, "actuator can have at most one of transmission target");
  }
  const bool crank = e.attribute("cranklength");
  const bool slider = ReadString(e, "slidersite", a->slidersite);
  // An undefined transmission passes, so a class prototype can set crank and slider values without
  // naming a target. An actuator with another transmission, by contrast, is refused if it gives a
  // cranklength.
  if ((crank || slider) && a->trntype != kxTRN_SLIDERCRANK && a->trntype != kxCTRN_UNDEFINED) {
    throw kxXError(e, "cranklength and slidersite can only be used in slidercrank transmission");
  }

  const std::string kind = e.name();
  if (kind == "general") {  // its own attributes are rows of the table
  } else if (kind == "motor") {
    // The shortcuts run after the field table and overwrite the dynamics, gain and bias types it
    // left, including those inherited from a class. For a motor that means a fixed gain of 1 and
    // no bias.
    a->gainprm[0] = 1;
    a->dyntype = kxDYN_NONE;
    a->gaintype = kxGAIN_FIXED;
    a->biastype = kxBIAS_NONE;
  } else if (kind == "position" || kind == "velocity") {
    const bool position = kind == "position";
    // Cleared first, so that bias terms inherited from a class do not mix with the one set below.
    a->biasprm[0] = a->biasprm[1] = a->biasprm[2] = 0;
    ReadNumbers(e, position ? "kp" : "kv", 1, a->gainprm);
    // The bias term mirrors the gain with opposite sign: kp 50 gives gain 50 and bias 0 -50 0, kv
    // 3 gives gain 3 and bias 0 0 -3. It is derived from gainprm rather than from the attribute,
    // so it also matches a gain that was already there.
    a->biasprm[position ? 1 : 2] = -a->gainprm[0];
    a->dyntype = kxDYN_NONE;
    a->gaintype = kxGAIN_FIXED;
    a->biastype = kxBIAS_AFFINE;
  } else if (kind == "cylinder") {
    ReadNumbers(e, "timeconst", 1, a->dynprm);
    ReadNumbers(e, "bias", 3, a->biasprm);
    ReadNumbers(e, "area", 1, a->gainprm);
    kxNum diameter = 0;
    if (ReadNumbers(e, "diameter", 1, &diameter) > 0) {
      // Read after area, so a diameter takes precedence when both are given. The gain is the area
      // of the circle: diameter 2 gives 0.7854 x 4, about 3.1416.
      a->gainprm[0] = kPiOver4 * diameter * diameter;
    }
    a->dyntype = kxDYN_FILTER;
    a->gaintype = kxGAIN_FIXED;
    a->biastype = kxBIAS_AFFINE;
  } else {
    throw kxXError(e, "unrecognized actuator type: %s", kind.c_str());
  }
  ReadUserData(e, a->userdata);
  setPos(a, e);
}

//---------------------------------- top-level lists ----------------------------

void kxXReader::Contact(pugi::xml_node s) {
  for (pugi::xml_node c = kxXFirstElement(s); c; c = kxXNextElement(c)) {
    // Only pairs have a class to start from; an exclude is added without one.
    if (std::strcmp(c.name(), "pair") == 0) {
      One(c, model->AddPair(ClassOf(c, model->defaults[0])));
    } else {
      kxCExclude* ex = model->AddExclude();
      readFields(c, ex);
      setPos(ex, c);
    }
  }
}

void kxXReader::Equality(pugi::xml_node s) {
  eachChild(
      s, [this](pugi::xml_node c) { One(c, model->AddEquality(ClassOf(c, model->defaults[0]))); });
}

void kxXReader::Tendon(pugi::xml_node s) {
  eachChild(s, [this](pugi::xml_node c) {
    kxCTendon* t = model->AddTendon(ClassOf(c, model->defaults[0]));
    // The tendon's own attributes are read first, then its children in document order as the
    // elements of its path.
    readElement(c, t);
    eachChild(c, [t](pugi::xml_node w) { readWrap(w, t); });
  });
}

void kxXReader::Actuator(pugi::xml_node s) {
  eachChild(
      s, [this](pugi::xml_node c) { One(c, model->AddActuator(ClassOf(c, model->defaults[0]))); });
}

void kxXReader::Sensor(pugi::xml_node s) {
  for (pugi::xml_node c = kxXFirstElement(s); c; c = kxXNextElement(c)) {
    kxCSensor* sen = model->AddSensor();
    setPos(sen, c);
    ReadString(c, "name", sen->name);
    read_sensor(c, sen);
    ReadUserData(c, sen->userdata);

    // The type is also the index into kxSensorKinds, so an unknown name must be rejected before
    // the lookup.
    const int type = kxXSensorType(c.name());
    if (type < 0) {
      throw kxXError(c, "unrecognized model element '%s'", c.name());
    }
    const kxSensorKind& kind = kxSensorKinds[type];
    sen->type = type;
    // For this form the kind fixes the object type and names the one attribute that holds the
    // object, so nothing further is read. The other forms give the object type as text in the
    // document.
    if (kind.form == kxSENSOR_OBJ) {
      sen->objtype = kind.objtype;
      ReadString(c, kind.attribute, sen->objname, true);
      continue;
    }
    std::string objtype;
    ReadString(c, "objtype", objtype, true);
    sen->objtype = kxu_str2Type(objtype.c_str());
    read_sensor_frame(c, sen);
    if (kind.form == kxSENSOR_USER) {
// Expands to one presence check per output row. They run before read_sensor_output, so a user
// sensor with an incomplete description fails with the missing attribute's name instead of keeping
// a preset value.
#define KX_REQUIRE_(name, member, n, kind, list, write)           \
  if (!c.attribute(#name)) {                                      \
    throw kxXError(c, "required attribute missing: '%s'", #name); \
  }
      KX_SENSOR_OUTPUT_FIELDS(KX_REQUIRE_)
#undef KX_REQUIRE_
      read_sensor_output(c, sen);
    }
  }
}

void kxXReader::Keyframe(pugi::xml_node s) {
  for (pugi::xml_node c = kxXFirstElement(s); c; c = kxXNextElement(c)) {
    kxCKey* key = model->AddKey();
    setPos(key, c);
    // Keyframes have no class, so the field table alone describes them.
    readFields(c, key);
  }
}
