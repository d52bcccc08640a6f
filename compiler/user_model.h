// The user model: the editable, object-oriented description of a mechanism
// from which Compile builds a kxModel. Readers fill it element by element
// through the Add... operations (each element starts as a copy of a default
// class prototype), writers read it back, CopyBack refreshes its numbers
// from a compiled model.
//
// Conventions: lengths, angles and masses are kxNum, colours float. A value
// is "undefined" when the first element of its array is a quiet NaN
// (kxCUndefined); the compiler resolves undefined values. Field names follow
// the model-file attribute names. Data members are public: readers and
// writers set and read them directly; the compiled results are filled by
// Compile.
#ifndef KIVARO_COMPILER_USER_MODEL_H_
#define KIVARO_COMPILER_USER_MODEL_H_

#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/texture.h"
#include "kivaro.h"

class kxCModel;
class kxCDefault;
class kxCBody;
class kxCTendon;

// Marker of an unspecified value (first array element).
constexpr kxNum kxCUndefined = std::numeric_limits<kxNum>::quiet_NaN();

// True when the value (first element of an array) was given.
inline bool kxCDefined(kxNum x) {
  return !std::isnan(x);
}

// Value of inertiafromgeom.
enum kxCInertiaFromGeom { kxCINERTIA_FALSE = 0, kxCINERTIA_TRUE = 1, kxCINERTIA_AUTO = 2 };

// Transmission type of an actuator that names no target yet.
constexpr int kxCTRN_UNDEFINED = 1000;

//---------------------------------- error record -------------------------------

// The compiler's exception object and the model's error record. The message
// reads "Error", then ": text" when a text is given, then a line break and
// "Object name = N, id = I" (", line = L, column = C" when the element comes
// from a file) when an element is given. Neither gives an empty message.
class kxCError {
 public:
  static constexpr int kMaxMessage = 500;

  kxCError() = default;
  // msg holds %s and %d conversions only: %s takes str, each %d the next of
  // pos1, pos2, pos3. Text from a file is only ever str, never msg.
  explicit kxCError(const class kxCBase* obj, const char* msg = nullptr, const char* str = nullptr,
                    int pos1 = 0, int pos2 = 0, int pos3 = 0);

  char message[kMaxMessage + 1] = {0};
  bool warning = false;
};

//---------------------------------- base and orientation -----------------------

class kxCBase {
 public:
  std::string name;           // element name; may stay empty
  std::string classname;      // default class named in the file (a body's childclass)
  int id = -1;                // index in its compiled list
  int xmlpos[2] = {-1, -1};   // 1-based line and column of the XML element, -1 if none
  std::string xmlfile;        // the included file of the XML element; empty for the model file
  kxCDefault* def = nullptr;  // class the element was initialised from
  kxCModel* model = nullptr;  // owner model
};

// Alternative orientation: at most one member may be defined.
class kxCOrientation {
 public:
  kxCOrientation();

  // Resolve into quat (left unchanged when nothing is defined); with inertia,
  // fullinertia also yields the principal inertias. Angles are converted to
  // radians in place in degree mode. Returns null, or the error text.
  const char* Set(kxNum quat[4], kxNum inertia[3], bool degree, const char* sequence);

  kxNum axisangle[4];    // axis (3) and angle
  kxNum xyaxes[6];       // x axis and y axis of the frame
  kxNum zaxis[3];        // z axis (minimal rotation from the z axis)
  kxNum euler[3];        // angles in the order of the model's eulerseq
  kxNum fullinertia[6];  // xx, yy, zz, xy, xz, yz: defines principal axes
};

//---------------------------------- tree elements ------------------------------

class kxCJoint : public kxCBase {
 public:
  int Compile();  // dof count; throws kxCError

  int type = kxJNT_HINGE;
  bool limited = false;
  bool frictional = false;
  kxNum pos[3] = {0, 0, 0};
  kxNum axis[3] = {0, 0, 1};
  kxNum stiffness = 0;
  kxNum springdamper[2] = {0, 0};  // time constant, damping ratio; 0, 0 = off
  kxNum range[2] = {0, 0};
  kxNum solreflimit[2] = {0.02, 1};
  kxNum solimplimit[3] = {0.9, 0.95, 0.001};
  kxNum solreffriction[2] = {0.02, 1};
  kxNum solimpfriction[3] = {0.9, 0.95, 0.001};
  kxNum margin = 0;
  kxNum ref = 0;
  kxNum springref = 0;
  std::vector<kxNum> userdata;
  kxNum armature = 0;
  kxNum damping = 0;
  kxNum frictionloss = 0;
  kxNum urdfeffort = -1;  // URDF only: positive becomes the force range of driving actuators

  kxCBody* body = nullptr;       // owning body
  kxNum locpos[3] = {0, 0, 0};   // compiled: anchor in the body frame
  kxNum locaxis[3] = {0, 0, 1};  // compiled: axis in the body frame
};

// An element placed in its body: its frame as given (pos and quat, or an
// alternative orientation) and as compiled, relative to the body.
class kxCFramed : public kxCBase {
 public:
  kxNum pos[3] = {0, 0, 0};
  kxNum quat[4] = {1, 0, 0, 0};
  kxCOrientation alt;

  kxCBody* body = nullptr;          // owning body
  kxNum locpos[3] = {0, 0, 0};      // compiled: frame in the body
  kxNum locquat[4] = {1, 0, 0, 0};  // compiled
};

class kxCGeom : public kxCFramed {
 public:
  void Compile();  // throws kxCError
  kxNum GetVolume() const;
  void SetInertia();  // principal inertia from mass and sizes

  int type = kxGEOM_SPHERE;
  int contype = 1;
  int conaffinity = 1;
  int condim = 3;
  int group = 0;
  kxNum size[3] = {0, 0, 0};
  kxNum friction[3] = {1, 0.005, 0.0001};
  kxNum solmix = 1;
  kxNum solref[2] = {0.02, 1};
  kxNum solimp[3] = {0.9, 0.95, 0.001};
  kxNum margin = 0;
  kxNum gap = 0;
  std::string hfield;
  std::string mesh;
  kxNum fitscale = 1;
  std::string material;
  std::vector<kxNum> userdata;
  float rgba[4] = {0.5f, 0.5f, 0.5f, 1};
  kxNum mass = kxCUndefined;
  kxNum density = 1000;
  kxNum fromto[6] = {kxCUndefined, 0, 0, 0, 0, 0};

  int matid = -1;                // compiled
  int meshid = -1;               // compiled
  int hfieldid = -1;             // compiled
  kxNum mass_ = 0;               // compiled mass
  kxNum inertia[3] = {0, 0, 0};  // compiled principal inertia
  kxNum rbound = 0;              // compiled bounding radius
};

class kxCSite : public kxCFramed {
 public:
  void Compile();

  int type = kxGEOM_SPHERE;
  int group = 0;
  kxNum size[3] = {0, 0, 0};
  std::string material;
  std::vector<kxNum> userdata;
  float rgba[4] = {0.5f, 0.5f, 0.5f, 1};

  int matid = -1;
};

class kxCCamera : public kxCFramed {
 public:
  void Compile();

  int mode = kxCAMLIGHT_FIXED;
  std::string target;  // body name
  kxNum fovy = 45;     // degrees
  kxNum ipd = 0.068;

  int targetbodyid = -1;
};

class kxCLight : public kxCBase {
 public:
  void Compile();

  int mode = kxCAMLIGHT_FIXED;
  std::string target;
  bool directional = false;
  bool castshadow = true;
  bool active = true;
  kxNum pos[3] = {0, 0, 0};
  kxNum dir[3] = {0, 0, -1};
  float attenuation[3] = {1, 0, 0};
  float cutoff = 45;
  float exponent = 10;
  float ambient[3] = {0, 0, 0};
  float diffuse[3] = {0.7f, 0.7f, 0.7f};
  float specular[3] = {0.3f, 0.3f, 0.3f};

  kxCBody* body = nullptr;
  kxNum locpos[3] = {0, 0, 0};
  kxNum locdir[3] = {0, 0, -1};
  int targetbodyid = -1;
};

// The elements of a body besides its child bodies, in the order of a model
// file: the type, the body's list (and the model's flattened one), the
// function that adds to it, the kxObjType, and the member of kxCDefault
// whose copy a new one starts as, which is also its element in a file.
#define KX_C_BODY_LISTS(X)                         \
  X(kxCJoint, joints, AddJoint, JOINT, joint)      \
  X(kxCGeom, geoms, AddGeom, GEOM, geom)           \
  X(kxCSite, sites, AddSite, SITE, site)           \
  X(kxCCamera, cameras, AddCamera, CAMERA, camera) \
  X(kxCLight, lights, AddLight, LIGHT, light)

class kxCBody : public kxCBase {
 public:
  kxCBody() = default;
  ~kxCBody();
  kxCBody(const kxCBody&) = delete;
  kxCBody& operator=(const kxCBody&) = delete;

  // Children created from the class's prototype; a null class means this
  // body's def (for AddBody: the new body's def is the class, else this def).
  kxCBody* AddBody(kxCDefault* def = nullptr);
#define KX_C_DECLARE_ADD_(Type, list, Add, type, prototype) Type* Add(kxCDefault* def = nullptr);
  KX_C_BODY_LISTS(KX_C_DECLARE_ADD_)
#undef KX_C_DECLARE_ADD_

  // This body by name, else the child list of that type, then each child
  // body's subtree in order; null when nothing matches.
  kxCBase* FindObject(int type, const std::string& name);

  void Compile();  // throws kxCError

  bool mocap = false;
  kxNum pos[3] = {kxCUndefined, 0, 0};
  kxNum quat[4] = {1, 0, 0, 0};
  kxNum ipos[3] = {kxCUndefined, 0, 0};
  kxNum iquat[4] = {1, 0, 0, 0};
  kxNum mass = 0;
  kxNum inertia[3] = {0, 0, 0};  // XML diaginertia
  std::vector<kxNum> userdata;
  kxCOrientation alt;   // frame of the body
  kxCOrientation ialt;  // inertial frame

  // owned children
  std::vector<kxCBody*> bodies;
#define KX_C_DECLARE_LIST_(Type, list, ...) std::vector<Type*> list;
  KX_C_BODY_LISTS(KX_C_DECLARE_LIST_)
#undef KX_C_DECLARE_LIST_

  // compiled
  kxCBody* parent = nullptr;  // null for the world
  int parentid = -1;
  int weldid = -1;
  int dofnum = 0;
  kxNum locpos[3] = {0, 0, 0};  // frame relative to the parent
  kxNum locquat[4] = {1, 0, 0, 0};
  kxNum locipos[3] = {0, 0, 0};  // inertial frame relative to the body
  kxNum lociquat[4] = {1, 0, 0, 0};

 private:
  void GeomFrame();
  void InertiaFromGeom();
};

//---------------------------------- assets -------------------------------------

class kxCMesh : public kxCBase {
 public:
  void Compile();  // load, hull, principal frame; throws kxCError
  // Fit geom (sphere, capsule, ellipsoid, cylinder, box) to the mesh: sets its
  // sizes and returns the offset of the fitted primitive in the mesh's file
  // frame, before the mesh orientation is applied by the caller.
  void FitGeom(kxCGeom* geom, kxNum offset[3]) const;

  std::string file;
  kxNum scale[3] = {1, 1, 1};

  // loaded and processed (principal frame, relative to the centre of mass)
  std::vector<float> vert;       // nvert x 3
  std::vector<float> normal;     // nvert x 3
  std::vector<int> face;         // nface x 3
  std::vector<int> graph;        // convex-hull graph; empty when not built
  kxNum offset[3] = {0, 0, 0};   // centre of mass in the scaled file frame
  kxNum quat[4] = {1, 0, 0, 0};  // principal axes in the file frame
  kxNum boxsz[3] = {0, 0, 0};    // half-sizes of the equivalent-inertia box
  kxNum aabb[3] = {0, 0, 0};     // bounding half-sizes in the principal frame
  kxNum volume = 0;
  bool needhull = false;  // a colliding geom uses the mesh
  bool used = false;      // some geom uses the mesh
  int refgeom = -1;       // last mesh geom referring to the mesh (pruning order)

  int nvert() const { return static_cast<int>(vert.size() / 3); }
  int nface() const { return static_cast<int>(face.size() / 3); }
};

class kxCHField : public kxCBase {
 public:
  void Compile();

  std::string file;
  kxNum size[4] = {0, 0, 0, 0};  // radius x, radius y, elevation z, base z
  int nrow = 0;
  int ncol = 0;
  std::vector<float> data;  // nrow x ncol, row-major; given by a reader or loaded
};

// width and height: as given, then as compiled.
class kxCTexture : public kxCBase, public kxTextureSettings {
 public:
  void Compile(kxTextureRandom& rng);  // rng: the compilation's generator

  std::vector<kxByte> rgb;  // 3 bytes per pixel, filled by Compile
};

class kxCMaterial : public kxCBase {
 public:
  std::string texture;
  bool texuniform = false;
  float texrepeat[2] = {1, 1};
  float emission = 0;
  float specular = 0.5f;
  float shininess = 0.5f;
  float reflectance = 0;
  float rgba[4] = {1, 1, 1, 1};
  int texid = -1;  // compiled
};

//---------------------------------- other top-level elements -------------------

class kxCPair : public kxCBase {
 public:
  void Compile();

  std::string geom1, geom2;
  int condim = 3;
  kxNum solref[2] = {0.02, 1};
  kxNum solimp[3] = {0.9, 0.95, 0.001};
  kxNum margin = 0;
  kxNum gap = 0;
  kxNum friction[5] = {1, 1, 0.005, 0.0001, 0.0001};
  int geomid1 = -1, geomid2 = -1;  // compiled
  int signature = -1;              // compiled: body1 x 65536 + body2 + 65537
};

class kxCExclude : public kxCBase {
 public:
  void Compile();

  std::string body1, body2;
  int bodyid1 = -1, bodyid2 = -1;  // compiled
  int signature = -1;              // compiled
};

class kxCEquality : public kxCBase {
 public:
  void Compile();

  int type = kxEQ_CONNECT;
  std::string name1, name2;  // body, joint, tendon or geom names by type
  bool active = true;
  kxNum solref[2] = {0.02, 1};
  kxNum solimp[3] = {0.9, 0.95, 0.001};
  kxNum data[7] = {0, 1, 0, 0, 0, 0, 0};  // anchor, polycoef or distance
  int obj1id = -1, obj2id = -1;           // compiled
};

class kxCWrap : public kxCBase {
 public:
  void Compile();

  int type = kxWRAP_NONE;
  std::string sidesite;
  kxNum prm = 0;  // joint coefficient, pulley divisor
  kxCTendon* tendon = nullptr;
  int objid = -1;   // compiled
  int sideid = -1;  // compiled
};

class kxCTendon : public kxCBase {
 public:
  kxCTendon() = default;
  ~kxCTendon();
  kxCTendon(const kxCTendon& other);
  kxCTendon& operator=(const kxCTendon& other);

  kxCWrap* WrapSite(const std::string& name, int line = -1, int column = -1);
  kxCWrap* WrapGeom(const std::string& name, const std::string& sidesite, int line = -1,
                    int column = -1);
  kxCWrap* WrapJoint(const std::string& name, kxNum coef, int line = -1, int column = -1);
  kxCWrap* WrapPulley(kxNum divisor, int line = -1, int column = -1);
  void Compile();

  std::string material;
  bool limited = false;
  bool frictional = false;
  kxNum width = 0;
  kxNum solreflimit[2] = {0.02, 1};
  kxNum solimplimit[3] = {0.9, 0.95, 0.001};
  kxNum solreffriction[2] = {0.02, 1};
  kxNum solimpfriction[3] = {0.9, 0.95, 0.001};
  kxNum range[2] = {0, 0};
  kxNum margin = 0;
  kxNum stiffness = 0;
  kxNum damping = 0;
  kxNum frictionloss = 0;
  std::vector<kxNum> userdata;
  float rgba[4] = {0.5f, 0.5f, 0.5f, 1};
  std::vector<kxCWrap*> path;  // owned
  int matid = -1;              // compiled

 private:
  kxCWrap* AddWrap(int type, const std::string& name, int line, int column);
};

class kxCActuator : public kxCBase {
 public:
  void Compile();

  bool ctrllimited = false;
  bool forcelimited = false;
  int dyntype = kxDYN_NONE;
  int trntype = kxCTRN_UNDEFINED;
  int gaintype = kxGAIN_FIXED;
  int biastype = kxBIAS_NONE;
  kxNum dynprm[3] = {1, 0, 0};
  kxNum gainprm[3] = {1, 0, 0};
  kxNum biasprm[3] = {0, 0, 0};
  kxNum ctrlrange[2] = {0, 0};
  kxNum forcerange[2] = {0, 0};
  kxNum gear[6] = {1, 0, 0, 0, 0, 0};
  kxNum cranklength = 0;
  std::vector<kxNum> userdata;
  std::string target;
  std::string slidersite;
  int trnid[2] = {-1, -1};  // compiled
};

class kxCSensor : public kxCBase {
 public:
  void Compile();

  int type = kxSENS_TOUCH;
  int datatype = kxDATATYPE_REAL;
  int needstage = kxSTAGE_ACC;
  int objtype = kxOBJ_UNKNOWN;
  std::string objname;
  int dim = 0;
  kxNum noise = 0;
  std::vector<kxNum> userdata;
  int objid = -1;  // compiled
};

class kxCNumeric : public kxCBase {
 public:
  void Compile();

  std::vector<kxNum> data;
  int size = 0;  // 0: the length of data
};

class kxCText : public kxCBase {
 public:
  void Compile();

  std::string data;
};

class kxCTuple : public kxCBase {
 public:
  void Compile();

  std::vector<int> objtype;
  std::vector<std::string> objname;
  std::vector<kxNum> objprm;
  std::vector<int> objid;  // compiled
};

class kxCKey : public kxCBase {
 public:
  kxNum time = 0;
  std::vector<kxNum> qpos;
  std::vector<kxNum> qvel;
  std::vector<kxNum> act;
};

// The model's own lists of elements: the element type, the list, the
// function that adds to it and the kxObjType. An element of the first table
// starts as a copy of its class's prototype, the member of kxCDefault named
// last; one of the second with constructor values.
#define KX_C_CLASS_LISTS(X)                                   \
  X(kxCMesh, meshes, AddMesh, MESH, mesh)                     \
  X(kxCMaterial, materials, AddMaterial, MATERIAL, material)  \
  X(kxCPair, pairs, AddPair, PAIR, pair)                      \
  X(kxCEquality, equalities, AddEquality, EQUALITY, equality) \
  X(kxCTendon, tendons, AddTendon, TENDON, tendon)            \
  X(kxCActuator, actuators, AddActuator, ACTUATOR, actuator)
#define KX_C_PLAIN_LISTS(X)                    \
  X(kxCHField, hfields, AddHField, HFIELD)     \
  X(kxCTexture, textures, AddTexture, TEXTURE) \
  X(kxCExclude, excludes, AddExclude, EXCLUDE) \
  X(kxCSensor, sensors, AddSensor, SENSOR)     \
  X(kxCNumeric, numerics, AddNumeric, NUMERIC) \
  X(kxCText, texts, AddText, TEXT)             \
  X(kxCTuple, tuples, AddTuple, TUPLE)

//---------------------------------- default class ------------------------------

// A class: its name, its place in the class tree and a prototype of each
// element that takes a class.
class kxCDefault {
 public:
  std::string name;
  int parentid = -1;         // -1 for the root class
  std::vector<int> childid;  // indices of child classes

  // prototypes: joint to light, mesh to actuator
#define KX_C_DECLARE_PROTOTYPE_(Type, list, Add, objtype, prototype) Type prototype;
  KX_C_BODY_LISTS(KX_C_DECLARE_PROTOTYPE_)
  KX_C_CLASS_LISTS(KX_C_DECLARE_PROTOTYPE_)
#undef KX_C_DECLARE_PROTOTYPE_
};

//---------------------------------- model --------------------------------------

// The settings of the compiler element: how the file gives frames and
// angles, the bounds and corrections applied to inertia, where assets lie.
struct kxCCompilerSettings {
  kxNum boundmass = 0;
  kxNum boundinertia = 0;
  kxNum settotalmass = -1;
  bool balanceinertia = false;
  bool strippath = false;
  bool fitaabb = false;
  bool global = false;
  bool degree = true;
  char eulerseq[4] = "xyz";  // Euler angle sequence: x, y, z moving; X, Y, Z fixed axes
  std::string meshdir;
  std::string texturedir;
  bool discardvisual = false;
  bool convexhull = true;
  int inertiafromgeom = kxCINERTIA_AUTO;
  int inertiagrouprange[2] = {0, 4};
};

class kxCModel : public kxCCompilerSettings {
 public:
  kxCModel();
  ~kxCModel();
  kxCModel(const kxCModel&) = delete;
  kxCModel& operator=(const kxCModel&) = delete;

  // Reset sizes, flattened lists (to the world body), compiled flag, error.
  void Clear();

  // A new element at the end of its list: a copy of the prototype of the
  // class (class 0 when null), or with constructor values.
#define KX_C_DECLARE_CLASS_ADD_(Type, list, Add, type, prototype) \
  Type* Add(kxCDefault* def = nullptr);
#define KX_C_DECLARE_PLAIN_ADD_(Type, list, Add, type) Type* Add();
  KX_C_CLASS_LISTS(KX_C_DECLARE_CLASS_ADD_)
  KX_C_PLAIN_LISTS(KX_C_DECLARE_PLAIN_ADD_)
  kxCKey* AddKey();
#undef KX_C_DECLARE_CLASS_ADD_
#undef KX_C_DECLARE_PLAIN_ADD_

  kxCBody* GetWorld() {
    return world_;
  }

  // New class copying the prototypes of class parentid (when valid); null
  // when a class with that name exists.
  kxCDefault* AddDefault(const std::string& name, int parentid);
  kxCDefault* FindDefault(const std::string& name);

  // Exact-name search in the list of a kxObjType; null for types without a
  // list or no match.
  kxCBase* FindObject(int type, const std::string& name);
  // Element of a kxObjType by index; null when out of range and for dofs.
  kxCBase* GetObject(int type, int id);
  // Number of elements in the list of a kxObjType (0 for types without one).
  int NumObjects(int type) const;

  const kxCError& GetError() const {
    return errInfo;
  }

  // Build a kxModel owned by the caller; null with the error record set.
  kxModel* Compile();
  // Copy the editable numbers of a compiled model back; false with the error
  // record set.
  bool CopyBack(const kxModel* m);

  // identity
  std::string modelname = "Kivaro Model";
  std::string modelfiledir;  // directory of the model file, ends with a separator

  // statistic overrides
  kxNum meanmass = kxCUndefined;
  kxNum meansize = kxCUndefined;
  kxNum extent = kxCUndefined;
  kxNum center[3] = {kxCUndefined, 0, 0};

  // options
  kxOption option;
  kxVisual visual;

  // size settings
  int njmax = -1;
  int nconmax = -1;
  int nstack = -1;
  int nuserdata = 0;
  int nkey = 0;
  int nuser_body = 0;
  int nuser_jnt = 0;
  int nuser_geom = 0;
  int nuser_site = 0;
  int nuser_tendon = 0;
  int nuser_actuator = 0;
  int nuser_sensor = 0;

  // computed sizes
  int nbody = 0, njnt = 0, ngeom = 0, nsite = 0, ncam = 0, nlight = 0;
  int nmesh = 0, nmeshvert = 0, nmeshface = 0, nmeshgraph = 0;
  int nhfield = 0, nhfielddata = 0, ntex = 0, ntexdata = 0, nmat = 0;
  int npair = 0, nexclude = 0, neq = 0, ntendon = 0, nwrap = 0;
  int nsensor = 0, nnumeric = 0, nnumericdata = 0, ntext = 0, ntextdata = 0;
  int ntuple = 0, ntupledata = 0, nnames = 0;
  int nq = 0, nv = 0, nu = 0, na = 0, nM = 0, nemax = 0, nsensordata = 0;

  // owned top-level lists
#define KX_C_DECLARE_LIST_(Type, list, ...) std::vector<Type*> list;
  KX_C_CLASS_LISTS(KX_C_DECLARE_LIST_)
  KX_C_PLAIN_LISTS(KX_C_DECLARE_LIST_)
#undef KX_C_DECLARE_LIST_
  std::vector<kxCKey*> keys;

  // flattened tree, not owning; filled by Compile
  std::vector<kxCBody*> bodies;
#define KX_C_DECLARE_LIST_(Type, list, ...) std::vector<Type*> list;
  KX_C_BODY_LISTS(KX_C_DECLARE_LIST_)
#undef KX_C_DECLARE_LIST_

  // owned default classes; class 0 always exists
  std::vector<kxCDefault*> defaults;

  bool compiled = false;
  kxCError errInfo;
  std::vector<kxNum> qpos0;  // copy kept for CopyBack

 private:
  friend class kxCCompiler;
  kxCBody* world_ = nullptr;
  // name -> index per kxObjType, built while compiling for fast lookups
  std::unordered_map<std::string, int> index_[kxNOBJTYPE];
  bool indexed_ = false;
};

#endif  // KIVARO_COMPILER_USER_MODEL_H_
