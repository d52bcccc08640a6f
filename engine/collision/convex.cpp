// General convex collision: support functions of every convex geom type and
// the penetration query by Minkowski portal refinement, plus a plane against
// an ellipsoid or a mesh by the support point opposite to the plane normal.
#include <cmath>

#include "collision/collision.h"
#include "constants.h"

namespace {

// Mesh vertex closest to being farthest along dir: steepest ascent on the
// hull graph when there is one, else a scan of every vertex.
bool meshSupport(const kxModel* m, int mesh, const kxNum dir[3], kxNum res[3]) {
  const float* vert = m->mesh_vert + 3 * m->mesh_vertadr[mesh];
  auto dot = [&](int v) {
    const float* p = vert + 3 * v;
    return dir[0] * p[0] + dir[1] * p[1] + dir[2] * p[2];
  };
  int best = -1;
  if (m->mesh_graphadr[mesh] >= 0) {
    const int* graph = m->mesh_graph + m->mesh_graphadr[mesh];
    const int numvert = graph[0];
    const int* edgeadr = graph + 2;
    const int* vertid = graph + 2 + numvert;
    const int* edges = graph + 2 + 2 * numvert;
    int cur = 0;
    kxNum curdot = dot(vertid[0]);
    for (bool improved = true; improved;) {
      improved = false;
      for (const int* e = edges + edgeadr[cur]; *e >= 0; e++) {
        const kxNum v = dot(vertid[*e]);
        if (v > curdot) {
          curdot = v;
          cur = *e;
          improved = true;
        }
      }
    }
    best = vertid[cur];
  } else {
    kxNum bestdot = -1e10;
    for (int v = 0; v < m->mesh_vertnum[mesh]; v++) {
      const kxNum dv = dot(v);
      if (dv > bestdot) {
        bestdot = dv;
        best = v;
      }
    }
  }
  if (best < 0) {
    return false;
  }
  for (int i = 0; i < 3; i++) {
    res[i] = vert[3 * best + i];
  }
  return true;
}

kxNum sgn(kxNum x) {
  return x > 0 ? 1 : (x < 0 ? -1 : 0);
}

}  // namespace

void kx_geomSupport(const kxModel* m, int g, const kxNum dir[3], kxNum res[3]) {
  const kxNum* s = m->geom_size + 3 * g;
  switch (m->geom_type[g]) {
    case kxGEOM_SPHERE:
      kxu_scl3(res, dir, s[0]);
      return;
    case kxGEOM_CAPSULE:
      kxu_scl3(res, dir, s[0]);
      res[2] += sgn(dir[2]) * s[1];
      return;
    case kxGEOM_ELLIPSOID: {
      kxNum u[3] = {s[0] * dir[0], s[1] * dir[1], s[2] * dir[2]};
      kxu_normalize3(u);
      for (int i = 0; i < 3; i++) {
        res[i] = s[i] * u[i];
      }
      return;
    }
    case kxGEOM_CYLINDER: {
      const kxNum len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1]);
      const kxNum scl = len > kxMINVAL ? s[0] / len : 0;
      res[0] = dir[0] * scl;
      res[1] = dir[1] * scl;
      res[2] = sgn(dir[2]) * s[1];
      return;
    }
    case kxGEOM_BOX:
      for (int i = 0; i < 3; i++) {
        res[i] = sgn(dir[i]) * s[i];
      }
      return;
    case kxGEOM_MESH:
      if (!meshSupport(m, m->geom_dataid[g], dir, res)) {
        kxu_warning("kxccd_support could not find support vertex");
        kxu_zero3(res);
      }
      return;
    default:
      kxu_zero3(res);
      kxu_error_i("ccd support function is undefined for geom type %d", m->geom_type[g]);
      return;
  }
}

void kx_ccdObject(kxccdObject* obj, const kxModel* m, const kxData* d, int g, kxNum margin) {
  obj->m = m;
  obj->geom = g;
  obj->margin = margin;
  kxu_copy3(obj->pos, d->geom_xpos + 3 * g);
  kxu_copy(obj->mat, d->geom_xmat + 9 * g, 9);
}

void kxccd_support(const void* object, const ccd_vec3_t* dir, ccd_vec3_t* res) {
  const kxccdObject* obj = static_cast<const kxccdObject*>(object);
  const kxNum world[3] = {dir->v[0], dir->v[1], dir->v[2]};
  kxNum local[3], point[3], out[3];
  kxu_rotVecMatT(local, world, obj->mat);
  kx_geomSupport(obj->m, obj->geom, local, point);
  kxu_addToScl3(point, local, obj->margin / 2);
  kxu_rotVecMat(out, point, obj->mat);
  for (int i = 0; i < 3; i++) {
    res->v[i] = out[i] + obj->pos[i];
  }
}

void kxccd_center(const void* object, ccd_vec3_t* res) {
  const kxccdObject* obj = static_cast<const kxccdObject*>(object);
  for (int i = 0; i < 3; i++) {
    res->v[i] = obj->pos[i];
  }
}

int kx_mprPenetration(const kxModel* m, const void* obj1, const void* obj2, ccd_support_fn support1,
                      ccd_center_fn center1, ccd_first_dir_fn firstdir, kxNum* depth, kxNum dir[3],
                      kxNum pos[3]) {
  ccd_t ccd;
  ccd.first_dir = firstdir;
  ccd.support1 = support1;
  ccd.support2 = kxccd_support;
  ccd.center1 = center1;
  ccd.center2 = kxccd_center;
  ccd.max_iterations =
      static_cast<unsigned long>(m->opt.mpr_iterations > 0 ? m->opt.mpr_iterations : 0);
  ccd.epa_tolerance = 0;
  ccd.mpr_tolerance = m->opt.mpr_tolerance;
  ccd.dist_tolerance = 0;

  ccd_real_t cdepth = 0;
  ccd_vec3_t cdir, cpos;
  if (ccdMPRPenetration(obj1, obj2, &ccd, &cdepth, &cdir, &cpos) != 0) {
    return 0;
  }
  for (int i = 0; i < 3; i++) {
    dir[i] = cdir.v[i];
    pos[i] = cpos.v[i];
  }
  *depth = cdepth;
  // Exactly touching objects come back with depth 0 and no direction: there
  // is no normal to give such a contact, so it is dropped.
  const kxNum len = kxu_norm3(dir);
  if (!(len > 0.5) || !std::isfinite(cdepth)) {
    return 0;
  }
  kxu_scl3(dir, dir, 1 / len);
  return 1;
}

namespace {

void firstDirX(const void*, const void*, ccd_vec3_t* dir) {
  dir->v[0] = 1;
  dir->v[1] = 0;
  dir->v[2] = 0;
}

}  // namespace

int kx_collideConvex(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                     kxNum margin) {
  kxccdObject o1, o2;
  kx_ccdObject(&o1, m, d, g1, margin);
  kx_ccdObject(&o2, m, d, g2, margin);
  kxNum depth, dir[3], pos[3];
  if (!kx_mprPenetration(m, &o1, &o2, kxccd_support, kxccd_center, firstDirX, &depth, dir, pos)) {
    return 0;
  }
  return kx_putContact(con, 0, margin - depth, pos, dir);
}

int kx_collidePlaneConvex(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                          kxNum margin) {
  const kxNum* R = d->geom_xmat + 9 * g1;
  const kxNum normal[3] = {R[2], R[5], R[8]};
  kxccdObject obj;
  kx_ccdObject(&obj, m, d, g2, 0);
  ccd_vec3_t dir, p;
  for (int i = 0; i < 3; i++) {
    dir.v[i] = -normal[i];
  }
  kxccd_support(&obj, &dir, &p);
  const kxNum point[3] = {p.v[0], p.v[1], p.v[2]};
  kxNum diff[3];
  kxu_sub3(diff, point, d->geom_xpos + 3 * g1);
  const kxNum h = kxu_dot3(diff, normal);
  if (h > margin) {
    return 0;
  }
  kxNum pos[3];
  kxu_addScl3(pos, point, normal, -h / 2);
  return kx_putContact(con, 0, h, pos, normal);
}
