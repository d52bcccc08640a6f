// Internal interface of the collision stage: the pairwise colliders reached
// through kxCOLLISIONFUNC, the narrow phase for one geom pair, the broad
// phase and the support objects of the convex collider.
#ifndef KIVARO_ENGINE_COLLISION_COLLISION_H_
#define KIVARO_ENGINE_COLLISION_COLLISION_H_

#include <ccd/ccd.h>

#include <cstdint>

#include "kivaro.h"

// Writes one contact (normal n, tangent row 1 zero) at con[n] unless the
// buffer of kxMAXPAIRCON is full; returns the new count.
inline int kx_putContact(kxContact* con, int n, kxNum dist, const kxNum pos[3],
                         const kxNum normal[3]) {
  if (n >= kxMAXPAIRCON) {
    return n;
  }
  kxContact* c = con + n;
  c->dist = dist;
  for (int i = 0; i < 3; i++) {
    c->pos[i] = pos[i];
    c->frame[i] = normal[i];
    c->frame[3 + i] = 0;
  }
  return n + 1;
}

// Analytic colliders (collider signature of kxfCollision).
int kx_collidePlaneSphere(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                          kxNum margin);
int kx_collidePlaneCapsule(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                           kxNum margin);
int kx_collidePlaneCylinder(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                            kxNum margin);
int kx_collidePlaneBox(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                       kxNum margin);
int kx_collideSphereSphere(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                           kxNum margin);
int kx_collideSphereCapsule(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                            kxNum margin);
int kx_collideCapsuleCapsule(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                             kxNum margin);
int kx_collideSphereBox(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                        kxNum margin);
int kx_collideCapsuleBox(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                         kxNum margin);
int kx_collideBoxBox(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                     kxNum margin);

// Support-function colliders.
int kx_collideConvex(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                     kxNum margin);
int kx_collidePlaneConvex(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                          kxNum margin);
int kx_collideHField(const kxModel* m, const kxData* d, kxContact* con, int g1, int g2,
                     kxNum margin);

// A geom as a convex support object: its own copy of the pose, so that a
// collider can express the geom in another frame without touching the data.
struct kxccdObject {
  const kxModel* m;
  int geom;
  kxNum margin;  // the support point is pushed out by margin/2
  kxNum pos[3];  // centre
  kxNum mat[9];  // orientation, local to frame of the query
};

// Support object of geom g at its world pose.
void kx_ccdObject(kxccdObject* obj, const kxModel* m, const kxData* d, int g, kxNum margin);

// Support point (frame of the object's pose) farthest along dir.
void kxccd_support(const void* obj, const ccd_vec3_t* dir, ccd_vec3_t* res);
void kxccd_center(const void* obj, ccd_vec3_t* res);

// MPR penetration query of obj1 (any support and centre functions) against
// the support object obj2; 1 with the depth, the unit direction from obj1
// to obj2 and the contact position, 0 when they do not intersect or only
// touch.
int kx_mprPenetration(const kxModel* m, const void* obj1, const void* obj2, ccd_support_fn support1,
                      ccd_center_fn center1, ccd_first_dir_fn firstdir, kxNum* depth, kxNum dir[3],
                      kxNum pos[3]);

// Local support point of geom g (margin 0) along the local direction dir.
void kx_geomSupport(const kxModel* m, int g, const kxNum dir[3], kxNum res[3]);

// Narrow phase for one geom pair; g2 < 0: g1 is an explicit pair.
void kx_collideGeoms(const kxModel* m, kxData* d, int g1, int g2, int forcemargin, kxNum margin);

// Sorted candidate body pairs, each (b1 << 32) + b2 with b1 < b2; returns
// their number, or -1 when more than maxpairs were found.
int kx_broadphase(const kxModel* m, kxData* d, int64_t* pairs, int maxpairs);

// The same, also leaving the sweep frame E (9, rows are its axes, the sweep
// axis first) and the boxes of the bodies in that frame (nbody x 6: lower,
// upper per axis) for the narrow phase; the caller owns both arrays.
int kx_broadphaseBoxes(const kxModel* m, kxData* d, int64_t* pairs, int maxpairs, kxNum* E,
                       kxNum* boxes);

// Stack space (in kxNum) that kx_broadphaseBoxes takes for its work arrays.
size_t kx_broadphaseWork(const kxModel* m);

// Box of geom g in the sweep frame E (lower, upper per axis): its bounding
// sphere grown by the largest margin an automatic pair of g can use;
// unbounded for geoms without a bounding radius (planes, height fields).
void kx_geomBox(const kxModel* m, const kxData* d, int g, const kxNum E[9], kxNum box[6]);

// True when two boxes overlap on every axis.
inline bool kx_boxesOverlap(const kxNum a[6], const kxNum b[6]) {
  for (int k = 0; k < 3; k++) {
    if (a[2 * k] > b[2 * k + 1] || b[2 * k] > a[2 * k + 1]) {
      return false;
    }
  }
  return true;
}

#endif  // KIVARO_ENGINE_COLLISION_COLLISION_H_
