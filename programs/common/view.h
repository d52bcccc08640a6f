// What the snapshot program and the viewer share besides loading: strict
// number parsing for their options, the camera they start with, a ground
// plane drawn for models without one, and the test whether any body of the
// model is in view.
#ifndef KIVARO_PROGRAMS_COMMON_VIEW_H_
#define KIVARO_PROGRAMS_COMMON_VIEW_H_

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kivaro.h"

namespace kxprog {

// A finite number that is the whole of s ("abc", "1x", "" and "nan" fail).
inline bool parseNumber(const char* s, double* v) {
  char* end = nullptr;
  errno = 0;
  const double x = std::strtod(s, &end);
  if (end == s || *end != 0 || errno == ERANGE || !std::isfinite(x)) {
    return false;
  }
  *v = x;
  return true;
}

// A decimal integer in [lo, hi] that is the whole of s.
inline bool parseInt(const char* s, long lo, long hi, long* v) {
  char* end = nullptr;
  errno = 0;
  const long x = std::strtol(s, &end, 10);
  if (end == s || *end != 0 || errno == ERANGE || x < lo || x > hi) {
    return false;
  }
  *v = x;
  return true;
}

// The free camera both programs start with: on the model's centre, at twice
// its extent, looking 20 degrees down.
inline void defaultFreeCamera(const kxModel* m, kxvCamera* cam) {
  kxv_defaultCamera(cam);
  for (int k = 0; k < 3; k++) {
    cam->lookat[k] = m->stat.center[k];
  }
  cam->distance = 2 * m->stat.extent;
  cam->elevation = -20;
}

inline bool hasPlane(const kxModel* m) {
  for (int g = 0; g < m->ngeom; g++) {
    if (m->geom_type[g] == kxGEOM_PLANE) {
      return true;
    }
  }
  return false;
}

// Appends a ground plane at height z under the model's centre, for drawing
// only: it is decoration (not selectable) and nothing collides with it.
// It reaches the far clipping plane, so that no edge shows before the
// horizon, and glows a little: a model without lights has only the
// headlight, which grazes a floor seen from a low camera.
inline void addGround(const kxModel* m, kxvScene* scn, double z) {
  if (scn->ngeom >= scn->maxgeom) {
    return;
  }
  kxvGeom& g = scn->geoms[scn->ngeom++];
  std::memset(&g, 0, sizeof(g));
  g.type = kxGEOM_PLANE;
  g.dataid = -1;
  g.texid = -1;
  g.objtype = kxOBJ_UNKNOWN;
  g.objid = -1;
  g.category = kxCAT_DECOR;
  const double extent = m->stat.extent > 0 ? m->stat.extent : 1;
  const float half = static_cast<float>(extent * (m->vis.map.zfar > 0 ? m->vis.map.zfar : 50));
  g.size[0] = g.size[1] = half;
  g.pos[0] = static_cast<float>(m->stat.center[0]);
  g.pos[1] = static_cast<float>(m->stat.center[1]);
  g.pos[2] = static_cast<float>(z);
  g.mat[0] = g.mat[4] = g.mat[8] = 1;
  const float rgba[4] = {0.50f, 0.52f, 0.56f, 1};
  std::memcpy(g.rgba, rgba, sizeof(rgba));
  g.emission = 0.5f;
  g.specular = 0.1f;
  g.shininess = 0.3f;
}

// Whether the bounding sphere of some geom of a body other than the world
// meets the view frustum of the scene's mono camera (the mean of the two
// eyes) for a viewport of the given aspect ratio. A model whose only body
// is the world has nothing that could leave the view: true.
inline bool bodyInView(const kxModel* m, const kxvScene* scn, double aspect) {
  if (m->nbody <= 1) {
    return true;
  }
  const kxvGLCamera* c = scn->camera;
  double pos[3], fwd[3], up[3];
  for (int k = 0; k < 3; k++) {
    pos[k] = (c[0].pos[k] + c[1].pos[k]) / 2.0;
    fwd[k] = c[0].forward[k] + c[1].forward[k];
    up[k] = c[0].up[k] + c[1].up[k];
  }
  const double fn = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
  const double fu = (up[0] * fwd[0] + up[1] * fwd[1] + up[2] * fwd[2]) / (fn * fn);
  for (int k = 0; k < 3; k++) {
    fwd[k] /= fn;
    up[k] -= fu * fn * fwd[k];
  }
  const double un = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
  for (int k = 0; k < 3; k++) {
    up[k] /= un;
  }
  const double right[3] = {fwd[1] * up[2] - fwd[2] * up[1], fwd[2] * up[0] - fwd[0] * up[2],
                           fwd[0] * up[1] - fwd[1] * up[0]};
  const double znear = (c[0].frustum_near + c[1].frustum_near) / 2.0;
  const double zfar = (c[0].frustum_far + c[1].frustum_far) / 2.0;
  const double bottom = (c[0].frustum_bottom + c[1].frustum_bottom) / 2.0;
  const double top = (c[0].frustum_top + c[1].frustum_top) / 2.0;
  const double center = (c[0].frustum_center + c[1].frustum_center) / 2.0;
  const double halfw = (top - bottom) / 2 * aspect;
  // Signed distance to a side plane through the eye whose edge on the near
  // plane lies at coordinate e (in the direction of the axis a): outside is
  // positive, sign s = +1 for the upper or right limit, -1 for the other.
  auto outside = [znear](double a, double z, double e, double s) {
    return s * (a * znear - z * e) / std::sqrt(znear * znear + e * e);
  };
  for (int i = 0; i < scn->ngeom; i++) {
    const kxvGeom& g = scn->geoms[i];
    if (g.objtype != kxOBJ_GEOM || g.objid < 0 || g.objid >= m->ngeom ||
        m->geom_bodyid[g.objid] <= 0) {
      continue;
    }
    double v[3];
    for (int k = 0; k < 3; k++) {
      v[k] = g.pos[k] - pos[k];
    }
    const double z = v[0] * fwd[0] + v[1] * fwd[1] + v[2] * fwd[2];
    const double y = v[0] * up[0] + v[1] * up[1] + v[2] * up[2];
    const double x = v[0] * right[0] + v[1] * right[1] + v[2] * right[2];
    const double r = g.rbound > 0 ? g.rbound : 0;
    if (z + r > znear && z - r < zfar && outside(y, z, top, 1) < r &&
        outside(y, z, bottom, -1) < r && outside(x, z, center + halfw, 1) < r &&
        outside(x, z, center - halfw, -1) < r) {
      return true;
    }
  }
  return false;
}

}  // namespace kxprog

#endif  // KIVARO_PROGRAMS_COMMON_VIEW_H_
