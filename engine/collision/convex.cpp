// General convex collision: support functions of every convex geom type and
// the penetration query by Minkowski portal refinement, plus a plane against
// an ellipsoid or a mesh by the support point opposite to the plane normal.
#include <cmath>

#include "collision/collision.h"
#include "constants.h"
#include "util_inline.h"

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
      kxi::scl3(res, dir, s[0]);
      return;
    case kxGEOM_CAPSULE:
      kxi::scl3(res, dir, s[0]);
      res[2] += sgn(dir[2]) * s[1];
      return;
    case kxGEOM_ELLIPSOID: {
      kxNum u[3] = {s[0] * dir[0], s[1] * dir[1], s[2] * dir[2]};
      kxi::normalize3(u);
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
        kxi::zero3(res);
      }
      return;
    default:
      kxi::zero3(res);
      kxu_error_i("ccd support function is undefined for geom type %d", m->geom_type[g]);
      return;
  }
}

void kx_ccdObject(kxccdObject* obj, const kxModel* m, const kxData* d, int g, kxNum margin) {
  obj->m = m;
  obj->geom = g;
  obj->margin = margin;
  kxi::copy3(obj->pos, d->geom_xpos + 3 * g);
  kxi::copy(obj->mat, d->geom_xmat + 9 * g, 9);
}

void kxccd_support(const void* object, const ccd_vec3_t* dir, ccd_vec3_t* res) {
  const kxccdObject* obj = static_cast<const kxccdObject*>(object);
  const kxNum world[3] = {dir->v[0], dir->v[1], dir->v[2]};
  kxNum local[3], point[3], out[3];
  kxi::rotVecMatT(local, world, obj->mat);
  kx_geomSupport(obj->m, obj->geom, local, point);
  kxi::addToScl3(point, local, obj->margin / 2);
  kxi::rotVecMat(out, point, obj->mat);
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

namespace {

// libccd's portal discovery and refinement loop until a tolerance is met and
// ignore ccd_t.max_iterations, so a pair whose support points never settle
// (a geom frame that is no rotation, sizes near the range of a double) keeps
// them looping for ever. Every support query of a call goes through one
// counter; past the budget, or once a support point is not finite, each query
// answers the point opposite its direction. The Minkowski point then lies
// behind every portal plane, libccd gives up and the pair has no contact.
// Well-conditioned pairs use a few dozen queries.
constexpr int kMprSupportBudget = 10000;

struct MprObject {
  const void* obj;
  ccd_support_fn support;
  ccd_center_fn center;
  ccd_first_dir_fn firstdir;
  int* queries;
};

bool finite3(const ccd_vec3_t* v) {
  return std::isfinite(v->v[0]) && std::isfinite(v->v[1]) && std::isfinite(v->v[2]);
}

void budgetSupport(const void* object, const ccd_vec3_t* dir, ccd_vec3_t* res) {
  const MprObject* w = static_cast<const MprObject*>(object);
  if (*w->queries < kMprSupportBudget) {
    (*w->queries)++;
    w->support(w->obj, dir, res);
    if (finite3(res)) {
      return;
    }
  }
  *w->queries = kMprSupportBudget + 1;
  for (int i = 0; i < 3; i++) {
    res->v[i] = -dir->v[i];
  }
}

void budgetCenter(const void* object, ccd_vec3_t* res) {
  const MprObject* w = static_cast<const MprObject*>(object);
  w->center(w->obj, res);
}

void budgetFirstDir(const void* object1, const void* object2, ccd_vec3_t* dir) {
  const MprObject* w1 = static_cast<const MprObject*>(object1);
  const MprObject* w2 = static_cast<const MprObject*>(object2);
  w1->firstdir(w1->obj, w2->obj, dir);
}

}  // namespace

int kx_mprPenetration(const kxModel* m, const void* obj1, const void* obj2, ccd_support_fn support1,
                      ccd_center_fn center1, ccd_first_dir_fn firstdir, kxNum* depth, kxNum dir[3],
                      kxNum pos[3]) {
  // A centre that is not finite makes every portal direction NaN, and no
  // support answer can end libccd's loops then.
  ccd_vec3_t c1, c2;
  center1(obj1, &c1);
  kxccd_center(obj2, &c2);
  if (!finite3(&c1) || !finite3(&c2)) {
    return 0;
  }
  int queries = 0;
  const MprObject w1 = {obj1, support1, center1, firstdir, &queries};
  const MprObject w2 = {obj2, kxccd_support, kxccd_center, firstdir, &queries};

  ccd_t ccd;
  ccd.first_dir = budgetFirstDir;
  ccd.support1 = budgetSupport;
  ccd.support2 = budgetSupport;
  ccd.center1 = budgetCenter;
  ccd.center2 = budgetCenter;
  ccd.max_iterations =
      static_cast<unsigned long>(m->opt.mpr_iterations > 0 ? m->opt.mpr_iterations : 0);
  ccd.epa_tolerance = 0;
  ccd.mpr_tolerance = m->opt.mpr_tolerance;
  ccd.dist_tolerance = 0;

  ccd_real_t cdepth = 0;
  ccd_vec3_t cdir, cpos;
  if (ccdMPRPenetration(&w1, &w2, &ccd, &cdepth, &cdir, &cpos) != 0 ||
      queries > kMprSupportBudget) {
    return 0;
  }
  for (int i = 0; i < 3; i++) {
    dir[i] = cdir.v[i];
    pos[i] = cpos.v[i];
  }
  *depth = cdepth;
  // Exactly touching objects come back with depth 0 and no direction: there
  // is no normal to give such a contact, so it is dropped.
  const kxNum len = kxi::norm3(dir);
  if (!(len > 0.5) || !std::isfinite(cdepth)) {
    return 0;
  }
  kxi::scl3(dir, dir, 1 / len);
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
  kxi::sub3(diff, point, d->geom_xpos + 3 * g1);
  const kxNum h = kxi::dot3(diff, normal);
  if (h > margin) {
    return 0;
  }
  kxNum pos[3];
  kxi::addScl3(pos, point, normal, -h / 2);
  return kx_putContact(con, 0, h, pos, normal);
}
