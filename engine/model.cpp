// kxModel: allocation, buffer layout, release, defaults and name tables.
#include <cstdio>
#include <cstring>

#include "kivaro.h"
#include "layout.h"
#include "memory_internal.h"
#include "object_types.h"

// Builds and frees a model as two heap blocks, the kxModel record and one buffer holding its
// arrays, and maps object types to names, counts and name addresses. One array walk serves twice:
// without a target it only totals the bytes, with one it also sets the pointers, so measuring and
// placing follow the same table. Creation collects the sizes in a stack record, checks and totals
// them, allocates both blocks, then places the pointers and fills in defaults. Sizes have to be in
// the record before any walk, since they are the walk's only input.
const char* kxDISABLESTRING[kxNDISABLE] = {
    "Constraint", "Equality",     "Frictionloss", "Limit",      "Contact",
    "Mocap",      "Sensor",       "Passive",      "Gravity",    "Clampctrl",
    "Warmstart",  "Filterparent", "Actuation",    "Broadphase", "Refsafe"};

const char* kxENABLESTRING[kxNENABLE] = {"Override", "Boxconvex", "Energy", "Fwdinv",
                                         "Sensornoise"};

// Entries are matched to timers by position alone. One entry too many fails to compile, but one
// too few leaves a null pointer at the end without an error.
const char* kxTIMERSTRING[kxNTIMER] = {
    "step",          "forward",      "inverse",    "position",       "velocity",
    "actuation",     "acceleration", "constraint", "pos_kinematics", "pos_inertia",
    "pos_collision", "pos_make",     "pos_project"};

int kx_version(void) {
  // A minor or patch number of 10 would carry into the digit to its left and read as a different
  // version.
  static_assert(KX_VERSION_MINOR < 10 && KX_VERSION_PATCH < 10,
                "KX_VERSION packs minor and patch as one decimal digit each");
  return KX_VERSION;
}

//---------------------------------- object types ------------------------------

static const char* const kObjTypeName[kxNOBJTYPE] = {
    nullptr,  "body",     "xbody",  "joint",   "dof",      "geom", "site",    "camera",
    "light",  "mesh",     "hfield", "texture", "material", "pair", "exclude", "equality",
    "tendon", "actuator", "sensor", "numeric", "text",     "tuple"};

// The result points into a static table, so the caller must not free it. Type 0 and types outside
// the table give null.
const char* kxu_type2Str(int type) {
  if (type <= kxOBJ_UNKNOWN || type >= kxNOBJTYPE) {
    return nullptr;
  }
  return kObjTypeName[type];
}

// Inverse of kxu_type2Str. The match is exact and case-sensitive, and a null or unknown name gives
// kxOBJ_UNKNOWN.
int kxu_str2Type(const char* str) {
  if (!str) {
    return kxOBJ_UNKNOWN;
  }
  // Starts at 1 because slot 0 of the table is null, which strcmp must not be given.
  for (int i = 1; i < kxNOBJTYPE; i++) {
    if (std::strcmp(str, kObjTypeName[i]) == 0) {
      return i;
    }
  }
  return kxOBJ_UNKNOWN;
}

// The -1 for a type without a count also works as an upper bound: an id check against [0, -1) then
// rejects every id, which the sensor and tuple checks of the validator rely on.
int kx_objectCount(const kxModel* m, int type) {
  switch (type) {
    case kxOBJ_BODY:
    // Body and xbody are two types over the same elements, so they share one count here and one
    // address array in kx_nameAddresses.
    case kxOBJ_XBODY:
      return m->nbody;
    case kxOBJ_JOINT:
      return m->njnt;
    case kxOBJ_DOF:
      return m->nv;
    case kxOBJ_GEOM:
      return m->ngeom;
    case kxOBJ_SITE:
      return m->nsite;
    case kxOBJ_CAMERA:
      return m->ncam;
    case kxOBJ_LIGHT:
      return m->nlight;
    case kxOBJ_MESH:
      return m->nmesh;
    case kxOBJ_HFIELD:
      return m->nhfield;
    case kxOBJ_TEXTURE:
      return m->ntex;
    case kxOBJ_MATERIAL:
      return m->nmat;
    case kxOBJ_PAIR:
      return m->npair;
    case kxOBJ_EXCLUDE:
      return m->nexclude;
    case kxOBJ_EQUALITY:
      return m->neq;
    case kxOBJ_TENDON:
      return m->ntendon;
    case kxOBJ_ACTUATOR:
      return m->nu;
    case kxOBJ_SENSOR:
      return m->nsensor;
    case kxOBJ_NUMERIC:
      return m->nnumeric;
    case kxOBJ_TEXT:
      return m->ntext;
    case kxOBJ_TUPLE:
      return m->ntuple;
    default:
      return -1;
  }
}

// Dofs, contact pairs and excludes have a count in kx_objectCount but no name addresses here, so a
// caller must test for null even when the count is positive.
const int* kx_nameAddresses(const kxModel* m, int type) {
  switch (type) {
    case kxOBJ_BODY:
    case kxOBJ_XBODY:
      return m->name_bodyadr;
    case kxOBJ_JOINT:
      return m->name_jntadr;
    case kxOBJ_GEOM:
      return m->name_geomadr;
    case kxOBJ_SITE:
      return m->name_siteadr;
    case kxOBJ_CAMERA:
      return m->name_camadr;
    case kxOBJ_LIGHT:
      return m->name_lightadr;
    case kxOBJ_MESH:
      return m->name_meshadr;
    case kxOBJ_HFIELD:
      return m->name_hfieldadr;
    case kxOBJ_TEXTURE:
      return m->name_texadr;
    case kxOBJ_MATERIAL:
      return m->name_matadr;
    case kxOBJ_EQUALITY:
      return m->name_eqadr;
    case kxOBJ_TENDON:
      return m->name_tendonadr;
    case kxOBJ_ACTUATOR:
      return m->name_actuatoradr;
    case kxOBJ_SENSOR:
      return m->name_sensoradr;
    case kxOBJ_NUMERIC:
      return m->name_numericadr;
    case kxOBJ_TEXT:
      return m->name_textadr;
    case kxOBJ_TUPLE:
      return m->name_tupleadr;
    default:
      return nullptr;
  }
}

//---------------------------------- layout ------------------------------------

const char* kx_negativeModelSize(const kxModel* m) {
// Expands to one test per size. The stringized name is what the caller reports, and table order
// decides which of several negative sizes is found first.
#define KX_CHECK_SIZE_(name) \
  if (m->name < 0)           \
    return #name;
  KX_MODEL_SIZES(KX_CHECK_SIZE_)
#undef KX_CHECK_SIZE_
  return nullptr;
}

// Walk the array table of the model. The sizes are brought into scope under
// their own names, so the table's dimensions read as written there. With a
// null base only the total is computed.
static kxLayoutTotal walkModel(const kxModel* sizes, kxModel* m, char* base) {
  KX_MODEL_SIZE_LOCALS(sizes)
  kxLayoutTotal total;
// The braces give each array its own `start`. For example, at offset 12 a 3 x 2 array of 8-byte
// elements with alignment 8 starts at 16 and moves the offset to 64. Once the total has failed,
// add returns 0 and no further pointer is set, so a failed walk must not be taken for a finished
// layout.
#define KX_LAYOUT_(type, name, rows, cols)                                                 \
  {                                                                                        \
    std::int64_t start =                                                                   \
        total.add(static_cast<std::int64_t>(alignof(type)), sizeof(type), (rows), (cols)); \
    if (m && total.ok)                                                                     \
      m->name = reinterpret_cast<type*>(base + start);                                     \
  }
  KX_MODEL_ARRAYS(KX_LAYOUT_)
#undef KX_LAYOUT_
  return total;
}

kxLayoutTotal kx_modelBufferTotal(const kxModel* m) {
  return walkModel(m, nullptr, nullptr);
}

bool kx_layoutModel(kxModel* m) {
  // Measures first without writing, so that a mismatch leaves the existing array pointers as they
  // were.
  kxLayoutTotal total = walkModel(m, nullptr, nullptr);
  // After an overflow, offset still holds the total of the arrays that fitted, so it could equal
  // nbuffer by chance; ok has to be tested as well.
  if (!total.ok || total.offset != m->nbuffer) {
    std::printf("expected size: %d,  actual size: %lld\n", m->nbuffer,
                static_cast<long long>(total.offset));
    kxu_error("kxModel buffer size mismatch");
    return false;
  }
  walkModel(m, m, static_cast<char*>(m->buffer));
  return true;
}

//---------------------------------- defaults ----------------------------------

void kx_defaultOption(kxOption* opt) {
  // Fields are set one by one, so one not listed here keeps its old value. In a model from
  // kx_makeModel that is the zero of the cleared record.
  opt->timestep = 0.002;
  opt->apirate = 100;
  opt->tolerance = 1e-5;
  opt->impratio = 1;
  opt->gravity[0] = 0;
  opt->gravity[1] = 0;
  opt->gravity[2] = -9.81;
  opt->wind[0] = opt->wind[1] = opt->wind[2] = 0;
  opt->magnetic[0] = 0;
  opt->magnetic[1] = -0.5;
  opt->magnetic[2] = 0;
  opt->density = 0;
  opt->viscosity = 0;
  opt->o_margin = 0;
  opt->o_solref[0] = 0.02;
  opt->o_solref[1] = 1;
  opt->o_solimp[0] = 0.9;
  opt->o_solimp[1] = 0.95;
  opt->o_solimp[2] = 0.001;
  opt->mpr_tolerance = 1e-6;
  opt->mpr_iterations = 50;
  opt->integrator = kxINT_EULER;
  opt->collision = kxCOL_ALL;
  opt->impedance = kxIMP_SIGMOID;
  opt->reference = kxREF_SPRING;
  opt->solver = kxSOL_PGS;
  opt->iterations = 50;
  opt->disableflags = 0;
  opt->enableflags = 0;
}

static void setColor(float* rgba, float r, float g, float b, float a) {
  rgba[0] = r;
  rgba[1] = g;
  rgba[2] = b;
  rgba[3] = a;
}

// Equal channels give a shade of gray; there is no alpha to set.
static void setColor3(float* rgb, float v) {
  rgb[0] = rgb[1] = rgb[2] = v;
}

void kx_defaultVisual(kxVisual* vis) {
  vis->global.fovy = 45;
  vis->global.ipd = 0.068f;
  vis->global.linewidth = 1;
  vis->global.glow = 0.3f;
  vis->global.offwidth = 640;
  vis->global.offheight = 480;

  vis->quality.shadowsize = 1024;
  vis->quality.offsamples = 4;
  vis->quality.numslices = 28;
  vis->quality.numstacks = 16;
  vis->quality.numarrows = 10;
  vis->quality.numquads = 4;

  setColor3(vis->headlight.ambient, 0.1f);
  setColor3(vis->headlight.diffuse, 0.4f);
  setColor3(vis->headlight.specular, 0.5f);
  vis->headlight.active = 1;

  vis->map.stiffness = 100;
  vis->map.stiffnessrot = 500;
  vis->map.force = 0.005f;
  vis->map.torque = 0.1f;
  vis->map.alpha = 0.3f;
  vis->map.fogstart = 3;
  vis->map.fogend = 10;
  vis->map.znear = 0.2f;
  vis->map.zfar = 50;
  vis->map.shadowclip = 1;
  vis->map.shadowscale = 0.6f;

  vis->scale.forcewidth = 0.1f;
  vis->scale.contactwidth = 0.3f;
  vis->scale.contactheight = 0.1f;
  vis->scale.connect = 0.2f;
  vis->scale.com = 0.4f;
  vis->scale.camera = 0.3f;
  vis->scale.light = 0.3f;
  vis->scale.selectpoint = 0.2f;
  vis->scale.jointlength = 1;
  vis->scale.jointwidth = 0.1f;
  vis->scale.actuatorlength = 0.7f;
  vis->scale.actuatorwidth = 0.2f;
  vis->scale.framelength = 1;
  vis->scale.framewidth = 0.1f;
  vis->scale.constraint = 0.1f;
  vis->scale.slidercrank = 0.2f;

  setColor(vis->rgba.fog, 0, 0, 0, 1);
  setColor(vis->rgba.force, 1, 0.5f, 0.5f, 1);
  // The only default color that is not opaque, with alpha 0.6.
  setColor(vis->rgba.inertia, 0.8f, 0.2f, 0.2f, 0.6f);
  setColor(vis->rgba.joint, 0.2f, 0.6f, 0.8f, 1);
  setColor(vis->rgba.actuator, 0.9f, 0.4f, 0.4f, 1);
  setColor(vis->rgba.com, 0.9f, 0.9f, 0.9f, 1);
  setColor(vis->rgba.camera, 0.6f, 0.9f, 0.6f, 1);
  setColor(vis->rgba.light, 0.6f, 0.6f, 0.9f, 1);
  setColor(vis->rgba.selectpoint, 0.9f, 0.9f, 0.1f, 1);
  setColor(vis->rgba.connect, 0.2f, 0.2f, 0.8f, 1);
  setColor(vis->rgba.contactpoint, 0.9f, 0.6f, 0.2f, 1);
  setColor(vis->rgba.contactforce, 0.7f, 0.9f, 0.9f, 1);
  setColor(vis->rgba.contactfriction, 0.9f, 0.8f, 0.4f, 1);
  setColor(vis->rgba.contacttorque, 0.9f, 0.7f, 0.9f, 1);
  setColor(vis->rgba.constraint, 0.9f, 0, 0, 1);
  setColor(vis->rgba.slidercrank, 0.5f, 0.3f, 0.8f, 1);
  setColor(vis->rgba.crankbroken, 0.9f, 0, 0, 1);
}

//---------------------------------- allocation --------------------------------

kxModel* kx_makeModel(int nq, int nv, int nu, int na, int nbody, int njnt, int ngeom, int nsite,
                      int ncam, int nlight, int nmesh, int nmeshvert, int nmeshface, int nmeshgraph,
                      int nhfield, int nhfielddata, int ntex, int ntexdata, int nmat, int npair,
                      int nexclude, int neq, int ntendon, int nwrap, int nsensor, int nnumeric,
                      int nnumericdata, int ntext, int ntextdata, int ntuple, int ntupledata,
                      int nkey, int nuser_body, int nuser_jnt, int nuser_geom, int nuser_site,
                      int nuser_tendon, int nuser_actuator, int nuser_sensor, int nnames) {
  // Sizes go into a zeroed record on the stack first, so that nothing is
  // allocated before they are known to be sound.
  kxModel sizes;
  // Sizes that are not parameters, such as nmocap and nM, stay 0 and so pass the negative check
  // below. The caller has to set them afterwards.
  std::memset(&sizes, 0, sizeof(sizes));
// Pairs each field with the parameter of the same name, so the parameter order need not follow the
// table, and a table entry without a parameter does not compile.
#define KX_STORE_SIZE_(name) sizes.name = name;
  KX_MODEL_ALLOC_SIZES(KX_STORE_SIZE_)
#undef KX_STORE_SIZE_
  if (const char* bad = kx_negativeModelSize(&sizes)) {
    // A negative size would also fail the total below, but only as a buffer that is too large;
    // testing first lets the message name the size.
    kxu_error_s("Negative size '%s' in kxModel", bad);
    return nullptr;
  }
  kxLayoutTotal total = kx_modelBufferTotal(&sizes);
  if (!total.ok) {
    kxu_error("kxModel buffer is too large");
    return nullptr;
  }
  // The cast cannot lose bits, because add fails before the offset passes INT_MAX.
  sizes.nbuffer = static_cast<int>(total.offset);

  kxModel* m = static_cast<kxModel*>(kx_allocRaw(sizeof(kxModel)));
  if (!m) {
    kxu_error("Could not allocate memory");
    kxu_error("Could not allocate kxModel");
    return nullptr;
  }
  // With a total of 0 this still yields a real block, so null here means failure.
  void* buffer = kx_allocRaw(static_cast<std::size_t>(sizes.nbuffer));
  if (!buffer) {
    // The record is still uninitialized at this point, so kx_deleteModel would read a garbage
    // buffer pointer; only the block itself is freed.
    kxu_free(m);
    kxu_error("Could not allocate memory");
    kxu_error("Could not allocate kxModel buffer");
    return nullptr;
  }
  // Has to come before the buffer is assigned, since the copy overwrites the whole record,
  // including its buffer pointer, with the null from the stack record.
  std::memcpy(m, &sizes, sizeof(kxModel));
  m->buffer = buffer;
  if (m->nbuffer > 0) {
    // Every array starts as zeros. For id arrays 0 names the first element, not "none", so
    // references meant to be absent must be set to -1 by the caller.
    std::memset(buffer, 0, static_cast<std::size_t>(m->nbuffer));
  }
  // Needs no second size check: nbuffer was just computed from these same sizes.
  walkModel(m, m, static_cast<char*>(buffer));
  kx_defaultOption(&m->opt);
  kx_defaultVisual(&m->vis);
  m->stat.meanmass = 1;
  m->stat.meansize = 0.2;
  m->stat.extent = 2;
  m->stat.center[0] = m->stat.center[1] = m->stat.center[2] = 0;
  return m;
}

// Accepts null. The array pointers all lie inside the buffer and must not be freed on their own.
void kx_deleteModel(kxModel* m) {
  if (!m) {
    return;
  }
  // The buffer goes first because its address is stored in the record freed next.
  kxu_free(m->buffer);
  kxu_free(m);
}
