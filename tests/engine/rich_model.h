// A model with every kind of constraint row, for the constraint tests: a
// free body with a sphere above a plane, a hinge - ball - slide chain
// hanging from the world, a second hinge and two fixed tendons; connect,
// weld, joint and tendon equalities; limits on every limited kind; friction
// loss on a dof and a tendon; contacts sphere-plane and sphere-sphere.
#ifndef KIVARO_TESTS_ENGINE_RICH_MODEL_H_
#define KIVARO_TESTS_ENGINE_RICH_MODEL_H_

#include <algorithm>
#include <cmath>
#include <vector>

#include "fixtures/constraint.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace kxtest {

// Tendon coefficients per joint of the rich model (free, hinge, ball,
// slide, hinge).
inline const std::vector<std::vector<kxNum>> kTendons = {{0, 0.7, 0, 0.3, 0}, {0, 0, 0, 0.5, -0.4}};

// Body and geom ids of the rich model.
struct Rich {
  int free, hinge, ball, slide, hinge2;  // bodies
  int plane, sphere, ballGeom;           // geoms
};

inline kxModel* makeRich(Rich* r, int solver) {
  ModelBuilder b;
  r->free = b.body(0, {0, 0, 0.5}, {std::cos(0.2), 0, std::sin(0.2), 0}, 1.2, {0.02, 0.03, 0.04},
                   {0.01, 0, 0});
  b.joint(r->free, kxJNT_FREE);
  r->hinge = b.body(0, {1, 0, 1}, kxtest::kIdentity, 0.8, {0.01, 0.02, 0.01}, {0, 0, -0.2});
  b.joint(r->hinge, kxJNT_HINGE, {0, 1, 0});
  r->ball =
      b.body(r->hinge, {0, 0, -0.4}, kxtest::kIdentity, 0.6, {0.01, 0.01, 0.02}, {0.05, 0, -0.1});
  b.joint(r->ball, kxJNT_BALL);
  r->slide = b.body(r->ball, {0, 0.1, -0.3}, kxtest::kIdentity, 0.4, {0.005, 0.005, 0.005});
  b.joint(r->slide, kxJNT_SLIDE, {0.6, 0, 0.8});
  r->hinge2 = b.body(0, {-1, 0, 1}, kxtest::kIdentity, 0.5, {0.01, 0.01, 0.01}, {0, 0.1, 0});
  b.joint(r->hinge2, kxJNT_HINGE, {1, 0, 0});
  r->plane = b.geom(0, kxGEOM_PLANE);
  r->sphere = b.geom(r->free, kxGEOM_SPHERE);
  r->ballGeom = b.geom(r->ball, kxGEOM_SPHERE);
  kxModel* m = kxtest::extendModel(b.build(), 4, 2, 100, 20, 10);
  m->opt.solver = solver;

  // Sorted geoms: plane 0 on the world, then by body.
  kxtest::setEquality(m, 0, kxEQ_CONNECT, r->free, r->slide, {0.1, 0.05, 0, 0, 0.02, -0.03, 0});
  kxtest::setEquality(m, 1, kxEQ_WELD, r->ball, r->free,
                      {0.2, -0.1, 0.3, std::cos(0.4), std::sin(0.4), 0, 0});
  kxtest::setEquality(m, 2, kxEQ_JOINT, 1, 4, {0.1, 0.5, -0.3, 0.2, 0.1, 0, 0});
  kxtest::setEquality(m, 3, kxEQ_TENDON, 0, 1, {0.05, 0.8, 0.2, -0.1, 0.05, 0, 0});

  // Limits that stay violated near the test state: wide margins.
  for (int j : {1, 2, 3}) {
    m->jnt_limited[j] = 1;
    m->jnt_margin[j] = 0.5;
  }
  m->jnt_range[2 * 1] = -0.1;
  m->jnt_range[2 * 1 + 1] = 0.1;
  m->jnt_range[2 * 2 + 1] = 0.2;
  m->jnt_range[2 * 3] = -0.05;
  m->jnt_range[2 * 3 + 1] = 0.3;
  m->tendon_limited[0] = 1;
  m->tendon_margin[0] = 1;
  m->tendon_range[0] = -0.1;
  m->tendon_range[1] = 0.1;
  m->dof_frictional[7] = 1;
  m->dof_frictionloss[7] = 0.5;
  m->tendon_frictional[1] = 1;
  m->tendon_frictionloss[1] = 0.3;
  m->tendon_invweight0[0] = 0.7;
  m->tendon_invweight0[1] = 0.4;
  return m;
}

// Positions, tendons and contacts of the rich model at the current qpos:
// the sphere touches the plane below it, and the two spheres touch along
// the line between their centres.
inline void richPositions(const kxModel* m, kxData* d, const Rich& r, int dim) {
  kxtest::positionStage(m, d);
  kxtest::fixedTendons(m, d, kTendons);
  d->ncon = 0;
  const kxNum* c1 = d->geom_xpos + 3 * r.sphere;
  kxtest::addContact(m, d, r.plane, r.sphere, c1[2] - 0.1, {c1[0], c1[1], 0.5 * (c1[2] - 0.1)},
                     {0, 0, 1}, dim);
  const kxNum* c2 = d->geom_xpos + 3 * r.ballGeom;
  kxNum n[3], mid[3];
  kxu_sub3(n, c2, c1);
  const kxNum dist = kxu_normalize3(n) - 0.2;
  kxu_add3(mid, c1, c2);
  kxu_scl3(mid, mid, 0.5);
  kxtest::addContact(m, d, r.sphere, r.ballGeom, dist, {mid[0], mid[1], mid[2]}, {n[0], n[1], n[2]},
                     dim);
}

inline void richState(const kxModel* m, kxData* d) {
  const kxNum q[] = {0.1, -0.05, 0.5,  std::cos(0.15), 0,  std::sin(0.15), 0, 0.12, 0.97,
                     0.1, 0.2,   -0.1, 0.08,           0.3};
  std::copy(q, q + m->nq, d->qpos);
  kxu_normalize(d->qpos + 3, 4);
  kxu_normalize(d->qpos + 8, 4);
  const std::vector<kxNum> v = kxtest::randomVector(m->nv, 11);
  std::copy(v.begin(), v.end(), d->qvel);
}

}  // namespace kxtest

#endif  // KIVARO_TESTS_ENGINE_RICH_MODEL_H_
