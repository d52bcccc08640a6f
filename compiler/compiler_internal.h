// Helpers shared by the element rules and the pipeline.
#ifndef KIVARO_COMPILER_COMPILER_INTERNAL_H_
#define KIVARO_COMPILER_COMPILER_INTERNAL_H_

#include <string>
#include <vector>

#include "compiler/asset_file.h"
#include "compiler/user_model.h"
#include "constants.h"

// The elements with user data: the user model's list, and the compiled
// model's numbers per element and array.
#define KX_C_USER_DATA(X)                     \
  X(bodies, nuser_body, body_user)            \
  X(joints, nuser_jnt, jnt_user)              \
  X(geoms, nuser_geom, geom_user)             \
  X(sites, nuser_site, site_user)             \
  X(tendons, nuser_tendon, tendon_user)       \
  X(actuators, nuser_actuator, actuator_user) \
  X(sensors, nuser_sensor, sensor_user)

// Degrees to radians.
constexpr kxNum kxCDeg2Rad = kxPI / 180.0;

// Throw a compile error about obj (may be null); see kxCError for the format.
[[noreturn]] void kxCThrow(const kxCBase* obj, const char* msg, const char* str = nullptr,
                           int pos1 = 0, int pos2 = 0, int pos3 = 0);

// Normalise vec of length n unless it is too small (sum of squares below
// kxMINVAL); returns whether it was
// large enough.
bool kxCNormalize(kxNum* vec, int n);

// Shortest rotation taking (0, 0, 1) to the unit vector z: about z0 x z
// (x when that is too small) by atan2(|z0 x z|, z[2]).
void kxCQuatZ2Vec(kxNum quat[4], const kxNum z[3]);

// Position and orientation of a frame relative to its parent frame: with
// global coordinates pos and quat are global and the parent's frame is
// removed; otherwise they are already relative.
void kxCFrameRel(kxNum relpos[3], kxNum relquat[4], const kxNum pos[3], const kxNum quat[4],
                 const kxNum parentpos[3], const kxNum parentquat[4], bool global);

// A direction in the parent frame (only rotated).
void kxCDirRel(kxNum reldir[3], const kxNum dir[3], const kxNum parentquat[4], bool global);

// userdata resized to n with zeros.
void kxCResize(std::vector<kxNum>& userdata, int n);

// File name without extension (text before the last '.').
std::string kxCStripExt(const std::string& filename);

// Number of sizes that must be positive for a geom or site type.
int kxCNumPositiveSizes(int type);

#endif  // KIVARO_COMPILER_COMPILER_INTERNAL_H_
