// The sensor kinds in one table: what a model file writes for each, what it
// must be attached to and what it outputs. The compiler sets, the model
// check verifies and the model file reader and writer spell sensors by it.
#ifndef KIVARO_ENGINE_SENSOR_KINDS_H_
#define KIVARO_ENGINE_SENSOR_KINDS_H_

#include "kivaro.h"

// One row per sensor type, in kxSensorType order: the type (kxSENS_...),
// its element in a model file, how the file names the sensed object (OBJ:
// the attribute named next, for an object of the type after it; FRAME:
// objtype and objname; USER: those and the dim, datatype and stage of the
// output), then the output's dim, datatype and stage (those of a user sensor
// come from its file), and the joint types a joint sensor takes.
#define KX_SENSOR_KINDS(X)                                                \
  X(TOUCH, touch, OBJ, site, SITE, 1, REAL, ACC, ANY)                     \
  X(ACCELEROMETER, accelerometer, OBJ, site, SITE, 3, REAL, ACC, ANY)     \
  X(VELOCIMETER, velocimeter, OBJ, site, SITE, 3, REAL, VEL, ANY)         \
  X(GYRO, gyro, OBJ, site, SITE, 3, REAL, VEL, ANY)                       \
  X(FORCE, force, OBJ, site, SITE, 3, REAL, ACC, ANY)                     \
  X(TORQUE, torque, OBJ, site, SITE, 3, REAL, ACC, ANY)                   \
  X(MAGNETOMETER, magnetometer, OBJ, site, SITE, 3, REAL, POS, ANY)       \
  X(JOINTPOS, jointpos, OBJ, joint, JOINT, 1, REAL, POS, SLIDEHINGE)      \
  X(JOINTVEL, jointvel, OBJ, joint, JOINT, 1, REAL, VEL, SLIDEHINGE)      \
  X(TENDONPOS, tendonpos, OBJ, tendon, TENDON, 1, REAL, POS, ANY)         \
  X(TENDONVEL, tendonvel, OBJ, tendon, TENDON, 1, REAL, VEL, ANY)         \
  X(ACTUATORPOS, actuatorpos, OBJ, actuator, ACTUATOR, 1, REAL, POS, ANY) \
  X(ACTUATORVEL, actuatorvel, OBJ, actuator, ACTUATOR, 1, REAL, VEL, ANY) \
  X(ACTUATORFRC, actuatorfrc, OBJ, actuator, ACTUATOR, 1, REAL, ACC, ANY) \
  X(BALLQUAT, ballquat, OBJ, joint, JOINT, 4, QUAT, POS, BALL)            \
  X(BALLANGVEL, ballangvel, OBJ, joint, JOINT, 3, REAL, VEL, BALL)        \
  X(FRAMEPOS, framepos, FRAME, objname, UNKNOWN, 3, REAL, POS, ANY)       \
  X(FRAMEQUAT, framequat, FRAME, objname, UNKNOWN, 4, QUAT, POS, ANY)     \
  X(FRAMEXAXIS, framexaxis, FRAME, objname, UNKNOWN, 3, AXIS, POS, ANY)   \
  X(FRAMEYAXIS, frameyaxis, FRAME, objname, UNKNOWN, 3, AXIS, POS, ANY)   \
  X(FRAMEZAXIS, framezaxis, FRAME, objname, UNKNOWN, 3, AXIS, POS, ANY)   \
  X(FRAMELINVEL, framelinvel, FRAME, objname, UNKNOWN, 3, REAL, VEL, ANY) \
  X(FRAMEANGVEL, frameangvel, FRAME, objname, UNKNOWN, 3, REAL, VEL, ANY) \
  X(FRAMELINACC, framelinacc, FRAME, objname, UNKNOWN, 3, REAL, ACC, ANY) \
  X(FRAMEANGACC, frameangacc, FRAME, objname, UNKNOWN, 3, REAL, ACC, ANY) \
  X(SUBTREECOM, subtreecom, OBJ, body, BODY, 3, REAL, POS, ANY)           \
  X(SUBTREELINVEL, subtreelinvel, OBJ, body, BODY, 3, REAL, VEL, ANY)     \
  X(SUBTREEANGMOM, subtreeangmom, OBJ, body, BODY, 3, REAL, VEL, ANY)     \
  X(USER, user, USER, objname, UNKNOWN, 0, REAL, NONE, ANY)

enum kxSensorForm { kxSENSOR_OBJ, kxSENSOR_FRAME, kxSENSOR_USER };

#define KX_SENSOR_JOINTS_ANY 0u
#define KX_SENSOR_JOINTS_SLIDEHINGE ((1u << kxJNT_SLIDE) | (1u << kxJNT_HINGE))
#define KX_SENSOR_JOINTS_BALL (1u << kxJNT_BALL)

struct kxSensorKind {
  int type;               // kxSensorType
  const char* element;    // element name in a model file
  int form;               // kxSensorForm
  const char* attribute;  // the attribute naming the object of an OBJ sensor
  int objtype;            // the kxObjType an OBJ sensor is attached to
  int dim;                // output values
  int datatype;           // kxDataType of the output
  int stage;              // kxStage after which the output is known
  unsigned jnttypes;      // bits of the joint types a joint sensor takes; 0: any
};

inline constexpr kxSensorKind kxSensorKinds[] = {
#define KX_SENSOR_KIND_(type, element, form, attribute, objtype, dim, datatype, stage, joints) \
  {kxSENS_##type,                                                                              \
   #element,                                                                                   \
   kxSENSOR_##form,                                                                            \
   #attribute,                                                                                 \
   kxOBJ_##objtype,                                                                            \
   dim,                                                                                        \
   kxDATATYPE_##datatype,                                                                      \
   kxSTAGE_##stage,                                                                            \
   KX_SENSOR_JOINTS_##joints},
    KX_SENSOR_KINDS(KX_SENSOR_KIND_)
#undef KX_SENSOR_KIND_
};

constexpr bool kxSensorKindsInOrder() {
  int i = 0;
  for (const kxSensorKind& kind : kxSensorKinds) {
    if (kind.type != i++) {
      return false;
    }
  }
  return i == kxSENS_USER + 1;
}
static_assert(kxSensorKindsInOrder(), "a sensor kind per kxSensorType, in order");

// The kind of a sensor type; null when the type is none.
inline const kxSensorKind* kxSensorKindOf(int type) {
  return type >= 0 && type <= kxSENS_USER ? &kxSensorKinds[type] : nullptr;
}

#endif  // KIVARO_ENGINE_SENSOR_KINDS_H_
