// The compilation pipeline and the element rules, on models built in code.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compiler/user_model.h"
#include "fixtures/handlers.h"
#include "model_check.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Used where a result has been through floating-point arithmetic; values that are expected to be
// copied unchanged are compared with EXPECT_EQ instead.
constexpr double kTol = 1e-12;

struct ModelDeleter {
  // Models come from the engine's allocator, so they go back through kx_deleteModel. Holding them
  // in a ModelPtr also frees them when a failing ASSERT leaves the test early.
  void operator()(kxModel* m) const { kx_deleteModel(m); }
};
using ModelPtr = std::unique_ptr<kxModel, ModelDeleter>;

// Compiles and checks the result's structure; null with the error kept.
ModelPtr compile(kxCModel& model) {
  // Ownership is taken at once, so the raw pointer cannot leak if a later check fails.
  ModelPtr m(model.Compile());
  if (m) {
    // The validator returns null for a well-formed model and a description otherwise. EXPECT is
    // needed here because gtest's fatal ASSERT macros only work in functions returning void.
    const char* bad = kx_validateModel(m.get());
    EXPECT_EQ(bad, nullptr) << bad;
  }
  return m;
}

std::string error(const kxCModel& model) {
  // Returned as a std::string so that the tests compare text and not pointers.
  return model.GetError().message;
}

// First line of the error: the text without the element part.
std::string errorText(const kxCModel& model) {
  std::string msg = error(model);
  // Without a newline find gives npos, and substr(0, npos) keeps the whole message, so one-line
  // errors pass through unchanged.
  return msg.substr(0, msg.find('\n'));
}

// A body at pos with one geom, so that its mass comes from the geom.
kxCBody* addBody(kxCBody* parent, const char* name, kxNum x, kxNum y, kxNum z,
                 int jointtype = kxJNT_HINGE) {
  kxCBody* b = parent->AddBody();
  b->name = name;
  // All three coordinates are written because a body whose position was left undefined is rejected
  // in local coordinates.
  b->pos[0] = x;
  b->pos[1] = y;
  b->pos[2] = z;
  kxCGeom* g = b->AddGeom();
  // Only the first size is set, which is enough for the default geom type, a sphere. Tests that
  // switch to another type must set the further sizes themselves.
  g->size[0] = 0.1;
  // A negative type adds no joint and so leaves the body fixed to its parent. The joint's other
  // fields keep their defaults, among them an axis along z.
  if (jointtype >= 0) {
    b->AddJoint()->type = jointtype;
  }
  return b;
}

// q and -q are the same rotation, so the sign of their dot product decides whether q is flipped
// first. For q = (-h, 0, 0, -h) against (h, 0, 0, h) with h = sqrt(0.5), the dot product is -1, s
// becomes -1 and the components match.
void expectQuat(const kxNum* q, kxNum w, kxNum x, kxNum y, kxNum z, kxNum tol = 1e-12) {
  // up to sign
  kxNum s = q[0] * w + q[1] * x + q[2] * y + q[3] * z < 0 ? -1 : 1;
  EXPECT_NEAR(s * q[0], w, tol);
  EXPECT_NEAR(s * q[1], x, tol);
  EXPECT_NEAR(s * q[2], y, tol);
  EXPECT_NEAR(s * q[3], z, tol);
}

//---------------------------------- sizes and numbering ------------------------

TEST(Compile, WorldOnlyModelSizes) {
  kxCModel model;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_EQ(m->nbody, 1);
  EXPECT_EQ(m->nq, 0);
  EXPECT_EQ(m->nv, 0);
  EXPECT_EQ(m->nM, 0);
  // Neither row count was set, so these are the defaults that the stack size below builds on.
  EXPECT_EQ(m->njmax, 500);
  EXPECT_EQ(m->nconmax, 100);
  // The stack rule is 5 P^2 + 20 S with P = njmax + nv = 500. S counts only the world body here,
  // which gives 1250020.
  EXPECT_EQ(m->nstack, 5 * 500 * 500 + 20 * 1);
  // Names are stored back to back with their terminators: 12 characters and a null for the model,
  // then "world" and its null, 19 in all.
  EXPECT_EQ(m->nnames, static_cast<int>(std::string("Kivaro Model").size() + 1 + 6));
  EXPECT_STREQ(m->names, "Kivaro Model");
  EXPECT_STREQ(m->names + m->name_bodyadr[0], "world");
  EXPECT_TRUE(model.compiled);
  EXPECT_FALSE(model.GetError().warning);

  // A user model compiles once. The second call returns null with an error but keeps the compiled
  // flag, unlike a first compilation that fails.
  EXPECT_EQ(model.Compile(), nullptr);
  EXPECT_EQ(error(model), "Error: model already compiled");
  EXPECT_TRUE(model.compiled);
}

TEST(Compile, AnyNegativeRowCountMeansTheDefault) {
  kxCModel model;
  // Two different values, neither of them -1, show that the sign alone selects the default.
  model.njmax = -7;
  model.nconmax = -100;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_EQ(m->njmax, 500);
  EXPECT_EQ(m->nconmax, 100);
}

TEST(Compile, ThreeHingeChain) {
  kxCModel model;
  kxCBody* b1 = addBody(model.GetWorld(), "b1", 0, 0, 1);
  kxCBody* b2 = addBody(b1, "b2", 0, 0, -0.5);
  addBody(b2, "b3", 0, 0, -0.5);
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_EQ(m->nbody, 4);
  EXPECT_EQ(m->nv, 3);
  // Row i of the sparse inertia matrix holds dof i and its ancestors. The rows have 1, 2 and 3
  // entries, so they start at 0, 1 and 3 and nM is 6.
  const int parent[] = {-1, 0, 1}, madr[] = {0, 1, 3};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(m->dof_parentid[i], parent[i]);
    EXPECT_EQ(m->dof_Madr[i], madr[i]);
    EXPECT_EQ(m->jnt_qposadr[i], i);
    EXPECT_EQ(m->body_parentid[i + 1], i);
    // The root is the topmost body below the world, so the whole chain shares body 1.
    EXPECT_EQ(m->body_rootid[i + 1], 1);
    // Each body has a joint of its own, so none is welded to its parent and each is its own weld
    // body.
    EXPECT_EQ(m->body_weldid[i + 1], i + 1);
    EXPECT_EQ(m->body_dofadr[i + 1], i);
    // The world has no geom and every other body has one, so geom i belongs to body i + 1.
    EXPECT_EQ(m->body_geomadr[i + 1], i);
  }
  EXPECT_EQ(m->nM, 6);
  // An address of -1 marks a body that owns no joints or geoms; 0 would point at the first element
  // of another body.
  EXPECT_EQ(m->body_jntadr[0], -1);
  EXPECT_EQ(m->body_geomadr[0], -1);
  // sphere of radius 0.1, density 1000, in every body
  kxNum mass = 4.0 / 3.0 * kPi * 1e-3 * 1000;
  EXPECT_NEAR(m->body_mass[1], mass, kTol);
  EXPECT_NEAR(m->body_subtreemass[1], 3 * mass, kTol);
  // The world adds no mass itself, so its subtree weighs the same as the chain.
  EXPECT_NEAR(m->body_subtreemass[0], 3 * mass, kTol);
  EXPECT_STREQ(m->names + m->name_bodyadr[2], "b2");
  // nstack: P = 500 + 3, S = nq + 2 nv + nbody + njnt + ngeom
  EXPECT_EQ(m->nstack, 5 * 503 * 503 + 20 * (3 + 6 + 4 + 3 + 3));
}

TEST(Compile, FlatteningOrderAndWeldIds) {
  // world > a (no joint) > b (ball); world > c (free)
  kxCModel model;
  // A joint type of -1 makes a part of the fixed world while still giving it a body id.
  kxCBody* a = addBody(model.GetWorld(), "a", 1, 0, 0, -1);
  kxCBody* b = addBody(a, "b", 0, 1, 0, kxJNT_BALL);
  kxCBody* c = addBody(model.GetWorld(), "c", 0, 0, 2, kxJNT_FREE);
  c->quat[0] = 2;  // normalised by the body rule
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  // Numbering goes depth first: b, the child of a, gets its id before c, the second child of the
  // world, although both branches hang from the world.
  EXPECT_EQ(a->id, 1);
  EXPECT_EQ(b->id, 2);
  EXPECT_EQ(c->id, 3);
  // Without a joint, a cannot move against the world and takes weld id 0. The ball joint gives b
  // its own weld id, but its root is still a, the topmost body, fixed or not.
  EXPECT_EQ(m->body_weldid[1], 0);
  EXPECT_EQ(m->body_weldid[2], 2);
  EXPECT_EQ(m->body_rootid[2], 1);
  // A ball joint takes 4 position values and 3 dofs, a free joint 7 and 6, so qpos and qvel
  // addresses drift apart after the first ball.
  EXPECT_EQ(m->nq, 4 + 7);
  EXPECT_EQ(m->nv, 3 + 6);
  // ball: identity in qpos0; free: the body frame
  EXPECT_EQ(m->qpos0[0], 1);
  // Position first, then the quaternion. The free joint's values start at index 4, behind the
  // ball's quaternion, and the quaternion given as (2, 0, 0, 0) must arrive with unit length.
  const kxNum free0[7] = {0, 0, 2, 1, 0, 0, 0};
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(m->qpos0[4 + i], free0[i]);
    EXPECT_EQ(m->qpos_spring[4 + i], free0[i]);
  }
  // the free joint's dofs start a new tree
  EXPECT_EQ(m->dof_parentid[3], -1);
  // Dofs of one joint chain on each other, so dof 4 has dof 3 as its parent even though both
  // belong to the same body.
  EXPECT_EQ(m->dof_parentid[4], 3);
  // A chain of n dofs in its own tree needs n (n + 1) / 2 entries: 6 for the ball's 3 dofs and 21
  // for the free joint's 6.
  EXPECT_EQ(m->nM, 6 + 21);
}

//---------------------------------- geoms and bodies ---------------------------

struct PrimitiveCase {
  int type;
  // Radius first for round shapes, followed by the half length along z; half extents for the box
  // and semi-axes for the ellipsoid. Unused entries are 0.
  kxNum size[3];
  kxNum mass;
  // Principal moments about the geom's own axes, listed in decreasing order as the compiled body
  // stores them. The ellipsoid row, for example, scales 0.13, 0.10 and 0.05 by mass / 5. A new row
  // in another order would not match the body check.
  kxNum inertia[3];
  // Radius of the sphere around the geom's centre that encloses it, such as 0.2 + 0.3 = 0.5 for
  // the capsule and the half diagonal sqrt(0.14) for the box.
  kxNum rbound;
};

TEST(Compile, PrimitiveMassAndInertia) {
  // Has to equal the geoms' default density, since the cases set none.
  const kxNum rho = 1000;
  auto sphere = [&](kxNum r) { return rho * 4.0 / 3.0 * kPi * r * r * r; };
  kxNum mc = rho * kPi * 0.04 * (2 * 0.3 + 0.2);  // capsule r 0.2, h 0.3
  kxNum me = rho * 4.0 / 3.0 * kPi * 0.1 * 0.2 * 0.3;
  kxNum my = rho * kPi * 0.04 * 0.6;  // cylinder r 0.2, h 0.3
  kxNum mb = rho * 8 * 0.1 * 0.2 * 0.3;
  const PrimitiveCase cases[] = {
      {kxGEOM_SPHERE, {0.2, 0, 0}, sphere(0.2), {0, 0, 0}, 0.2},
      {kxGEOM_CAPSULE,
       {0.2, 0.3, 0},
       mc,
       {mc * (3 * 0.04 + 0.8 * 0.8) / 12, mc * (3 * 0.04 + 0.8 * 0.8) / 12, mc * 0.04 / 2},
       0.5},
      {kxGEOM_ELLIPSOID,
       {0.1, 0.2, 0.3},
       me,
       {me * (0.04 + 0.09) / 5, me * (0.01 + 0.09) / 5, me * (0.01 + 0.04) / 5},
       0.3},
      {kxGEOM_CYLINDER,
       {0.2, 0.3, 0},
       my,
       {my * (3 * 0.04 + 4 * 0.09) / 12, my * (3 * 0.04 + 4 * 0.09) / 12, my * 0.04 / 2},
       std::sqrt(0.04 + 0.09)},
      {kxGEOM_BOX,
       {0.1, 0.2, 0.3},
       mb,
       {mb * (0.04 + 0.09) / 3, mb * (0.01 + 0.09) / 3, mb * (0.01 + 0.04) / 3},
       std::sqrt(0.01 + 0.04 + 0.09)},
  };
  for (const PrimitiveCase& c : cases) {
    kxCModel model;
    kxCBody* body = addBody(model.GetWorld(), "b", 0, 0, 0);
    // Reuses the geom that addBody made; adding a second one would put its mass into the body as
    // well.
    kxCGeom* g = body->geoms[0];
    g->type = c.type;
    for (int i = 0; i < 3; i++) {
      g->size[i] = c.size[i];
    }
    ModelPtr m = compile(model);
    ASSERT_TRUE(m) << error(model);
    kxNum inertia[3] = {c.inertia[0], c.inertia[1], c.inertia[2]};
    // The sphere's row leaves its inertia at zero. It is filled in here from 2/5 m r^2 with r^2 =
    // 0.04.
    if (c.type == kxGEOM_SPHERE) {
      inertia[0] = inertia[1] = inertia[2] = 0.4 * c.mass * 0.04;
    }
    EXPECT_NEAR(g->mass_, c.mass, 1e-9) << c.type;
    EXPECT_NEAR(m->geom_rbound[0], c.rbound, kTol) << c.type;
    // The geom's own inertia is checked first, so that a failure of the body check below can be
    // told apart from a wrong geom formula.
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(g->inertia[i], inertia[i], 1e-9) << c.type;
    }
    // one geom: the body's inertial frame is the geom's, with its principal
    // inertia unchanged
    EXPECT_NEAR(m->body_mass[1], c.mass, 1e-9);
    // Entries 0 to 2 belong to the world body, so body 1 starts at index 3.
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(m->body_inertia[3 + i], inertia[i], 1e-9);
    }
  }
}

TEST(Compile, CapsuleMassAndGivenMass) {
  kxCModel model;
  kxCBody* body = addBody(model.GetWorld(), "b", 0, 0, 0);
  kxCGeom* capsule = body->geoms[0];
  capsule->type = kxGEOM_CAPSULE;
  capsule->size[0] = capsule->size[1] = 1;
  kxCGeom* box = body->AddGeom();
  box->type = kxGEOM_BOX;
  box->size[0] = box->size[1] = box->size[2] = 0.5;
  // A given mass takes the place of the one computed from density, and the density is then derived
  // from it.
  box->mass = 2;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_NEAR(capsule->mass_, 3000 * kPi, 1e-9);
  EXPECT_EQ(box->mass_, 2);
  // Half extents of 0.5 make a box of volume 1, so mass 2 gives density 2 / 1.
  EXPECT_EQ(box->density, 2);
  EXPECT_NEAR(m->body_mass[1], 3000 * kPi + 2, 1e-9);
}

TEST(Compile, InertiaFromGeomsUsesTheParallelAxisRule) {
  // two spheres of mass m at x = -d and x = +d
  kxCModel model;
  kxCBody* body = addBody(model.GetWorld(), "b", 0, 0, 0);
  body->geoms[0]->pos[0] = -0.5;
  kxCGeom* g2 = body->AddGeom();
  g2->size[0] = 0.1;
  g2->pos[0] = 0.5;
  // With radius 1 this sphere would weigh about 4189 against 4.19 for each small one, so counting
  // it by mistake could not go unnoticed.
  kxCGeom* skipped = body->AddGeom();  // outside the group range: no mass counted
  skipped->size[0] = 1;
  skipped->group = 5;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  kxNum mass = 4.0 / 3.0 * kPi * 1e-3 * 1000;
  // Inertia of one sphere about its own centre, 2/5 m r^2 with r^2 = 0.01.
  kxNum own = 0.4 * mass * 0.01;
  EXPECT_NEAR(m->body_mass[1], 2 * mass, kTol);
  // Equal masses on both sides of the origin put the centre of mass at 0.
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(m->body_ipos[3 + i], 0, kTol);
  }
  // principal values in decreasing order: y and z carry m d^2 each
  EXPECT_NEAR(m->body_inertia[3], 2 * (own + mass * 0.25), 1e-12);
  EXPECT_NEAR(m->body_inertia[4], 2 * (own + mass * 0.25), 1e-12);
  EXPECT_NEAR(m->body_inertia[5], 2 * own, 1e-12);
  // the smallest principal axis (third column) is the x axis
  kxNum R[9];
  kxu_quat2Mat(R, m->body_iquat + 4);
  // The matrix is stored by rows, so R[2] is the x component of the third column. The absolute
  // value is taken because a principal axis has no preferred direction.
  EXPECT_NEAR(std::fabs(R[2]), 1, 1e-9);
}

TEST(Compile, BalanceInertia) {
  // A user model cannot be compiled twice, so each setting gets its own.
  for (bool balance : {false, true}) {
    kxCModel model;
    model.balanceinertia = balance;
    kxCBody* body = addBody(model.GetWorld(), "b", 0, 0, 0);
    // Defining the inertial position makes the mass and inertia given below count instead of those
    // of the geom.
    body->ipos[0] = 0;
    body->mass = 1;
    body->inertia[0] = body->inertia[1] = 1;
    // 1 + 1 is less than 3, which breaks the triangle rule that a real body's principal moments
    // obey.
    body->inertia[2] = 3;
    ModelPtr m = compile(model);
    if (!balance) {
      EXPECT_FALSE(m);
      // The whole message is compared here, including the second line with the object's name and
      // id that errorText cuts off.
      EXPECT_EQ(error(model),
                "Error: inertia must satisfy A + B >= C; use 'balanceinertia' to fix\n"
                "Object name = b, id = 1");
      continue;
    }
    ASSERT_TRUE(m) << error(model);
    for (int i = 0; i < 3; i++) {
      // Balancing replaces all three moments by their mean, (1 + 1 + 3) / 3.
      EXPECT_NEAR(m->body_inertia[3 + i], 5.0 / 3.0, kTol);
    }
  }
}

//---------------------------------- orientations and frames --------------------

TEST(Compile, OrientationAlternatives) {
  // Cosine and sine of 45 degrees: a quarter turn about a unit axis u is the quaternion (h, h u).
  const kxNum h = std::sqrt(0.5);
  struct Case {
    std::function<void(kxCOrientation&)> set;
    kxNum quat[4];
  };
  // Vectors are given with lengths other than 1 on purpose, as in the z axis (3, 0, 0), since the
  // conversion has to normalise them. Angles are in degrees, the model's default.
  const Case cases[] = {
      {[](kxCOrientation& o) { o.euler[0] = 90, o.euler[1] = 0, o.euler[2] = 0; }, {h, h, 0, 0}},
      {[](kxCOrientation& o) {
         // Axis first, angle last. The axis has length 2 and must not change the angle.
         o.axisangle[0] = 0, o.axisangle[1] = 0, o.axisangle[2] = 2, o.axisangle[3] = 90;
       },
       {h, 0, 0, h}},
      // x axis to y, y axis to -x: a quarter turn about z
      {[](kxCOrientation& o) {
         // The second vector is not perpendicular to the first: its part along y, 0.5, has to be
         // removed, which leaves -x.
         const kxNum v[6] = {0, 2, 0, -1, 0.5, 0};
         for (int i = 0; i < 6; i++)
           o.xyaxes[i] = v[i];
       },
       {h, 0, 0, h}},
      // z to x: a quarter turn about y
      {[](kxCOrientation& o) { o.zaxis[0] = 3, o.zaxis[1] = 0, o.zaxis[2] = 0; }, {h, 0, h, 0}},
      // z to -z: half turn about x
      {[](kxCOrientation& o) { o.zaxis[0] = 0, o.zaxis[1] = 0, o.zaxis[2] = -1; }, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    kxCModel model;
    kxCBody* body = addBody(model.GetWorld(), "b", 0, 0, 0);
    c.set(body->alt);
    ModelPtr m = compile(model);
    ASSERT_TRUE(m) << error(model);
    // Skips the world's quaternion, which takes the first four values.
    expectQuat(m->body_quat + 4, c.quat[0], c.quat[1], c.quat[2], c.quat[3]);
  }
  // the Euler angles are converted in place
  kxCModel model;
  kxCBody* body = addBody(model.GetWorld(), "b", 0, 0, 0);
  body->alt.euler[0] = 90;
  body->alt.euler[1] = body->alt.euler[2] = 0;
  ASSERT_TRUE(compile(model)) << error(model);
  // Compiling writes radians back into the user's own element, so the 90 given above is no longer
  // there afterwards.
  EXPECT_NEAR(body->alt.euler[0], kPi / 2, kTol);
}

TEST(Compile, FullInertiaGivesPrincipalAxes) {
  // the largest moment is about y, the smallest about z
  kxCModel model;
  kxCBody* body = addBody(model.GetWorld(), "b", 0, 0, 0);
  body->ipos[0] = body->ipos[1] = body->ipos[2] = 0;
  body->mass = 1;
  // The first three numbers are the moments about x, y and z. Without off-diagonal terms the axes
  // stay those of the body and only their order changes, from 2, 3, 1 to 3, 2, 1.
  const kxNum full[6] = {2, 3, 1, 0, 0, 0};
  for (int i = 0; i < 6; i++) {
    body->ialt.fullinertia[i] = full[i];
  }
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_NEAR(m->body_inertia[3], 3, kTol);
  EXPECT_NEAR(m->body_inertia[4], 2, kTol);
  EXPECT_NEAR(m->body_inertia[5], 1, kTol);
  kxNum R[9];
  kxu_quat2Mat(R, m->body_iquat + 4);
  // Columns of the row-major matrix are the principal axes: R[3] is the y component of the first
  // and R[8] the z component of the third.
  EXPECT_NEAR(std::fabs(R[3]), 1, kTol);  // first principal axis along y
  EXPECT_NEAR(std::fabs(R[8]), 1, kTol);  // third along z

  kxCModel bad;
  kxCBody* b = addBody(bad.GetWorld(), "b", 0, 0, 0);
  // Setting the first entry alone is enough to select this alternative. The moments 1, 0, 0 then
  // fail because zero is not positive.
  b->ialt.fullinertia[0] = 1;  // the other moments stay 0
  EXPECT_FALSE(compile(bad));
  EXPECT_EQ(errorText(bad),
            "Error: error 'inertia must have positive eigenvalues' in inertia alternative");
}

TEST(Compile, EulerMovingAxesEqualReversedFixedAxes) {
  // q = rx(a) ry(b) rz(c) either way
  kxNum quats[2][4];
  // Lower-case letters turn about the moving axes and append each rotation on the right;
  // upper-case letters use the fixed axes and put it on the left. Reversing both letters and
  // angles therefore yields the same product.
  const char* seq[2] = {"xyz", "ZYX"};
  const kxNum angles[2][3] = {{0.3, -0.7, 1.1}, {1.1, -0.7, 0.3}};
  for (int k = 0; k < 2; k++) {
    kxCOrientation o;
    for (int i = 0; i < 3; i++) {
      o.euler[i] = angles[k][i];
    }
    kxNum q[4] = {1, 0, 0, 0};
    // Set returns null on success and a message otherwise. The false says that the angles are
    // already in radians.
    ASSERT_EQ(o.Set(q, nullptr, false, seq[k]), nullptr);
    for (int i = 0; i < 4; i++) {
      quats[k][i] = q[i];
    }
  }
  expectQuat(quats[0], quats[1][0], quats[1][1], quats[1][2], quats[1][3]);
  // against the product of axis rotations
  kxNum rx[4], ry[4], rz[4], t[4], q[4];
  const kxNum X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, Z[3] = {0, 0, 1};
  kxu_axisAngle2Quat(rx, X, 0.3);
  kxu_axisAngle2Quat(ry, Y, -0.7);
  kxu_axisAngle2Quat(rz, Z, 1.1);
  // The product is built in two steps through t, in the order of the moving-axes sequence.
  kxu_mulQuat(t, rx, ry);
  kxu_mulQuat(q, t, rz);
  expectQuat(quats[0], q[0], q[1], q[2], q[3]);

  kxCOrientation bad;
  bad.euler[0] = 1;
  kxNum q2[4] = {1, 0, 0, 0};
  EXPECT_STREQ(bad.Set(q2, nullptr, false, "xqz"),
               "euler sequence can only contain x, y, z, X, Y, Z");
  // The Euler angle set above is still defined, so the same object now has two alternatives. The
  // sequence is valid this time, which leaves that conflict as the error.
  bad.zaxis[0] = 1;
  EXPECT_STREQ(bad.Set(q2, nullptr, false, "xyz"), "too many alternative definitions");
}

TEST(Compile, FromtoCapsule) {
  kxCModel model;
  kxCBody* body = addBody(model.GetWorld(), "b", 0, 0, 0);
  kxCGeom* g = body->geoms[0];
  g->type = kxGEOM_CAPSULE;
  // The two end points, start first. Their midpoint (0, 0, 1) becomes the position and half their
  // distance, 1, becomes size[1]; the radius in size[0] is left alone.
  const kxNum ft[6] = {0, 0, 0, 0, 0, 2};
  for (int i = 0; i < 6; i++) {
    g->fromto[i] = ft[i];
  }
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_NEAR(m->geom_pos[2], 1, kTol);
  EXPECT_NEAR(m->geom_size[1], 1, kTol);
  EXPECT_EQ(m->geom_size[0], 0.1);
  kxNum z[3];
  const kxNum z0[3] = {0, 0, 1};
  kxu_rotVecQuat(z, z0, m->geom_quat);
  // The geom's z axis points from the end back to the start, so it comes out as -z here. A capsule
  // looks the same either way, but its frame does not.
  EXPECT_NEAR(z[2], -1, kTol);
}

TEST(Compile, GlobalCoordinatesBecomeRelativeFrames) {
  // parent at (1, 0, 0) turned a quarter about z; child at (1, 2, 0) global
  kxCModel model;
  // Every pose below is then given in world coordinates, and the compiler has to express each one
  // in the frame of its parent or owning body.
  model.global = true;
  kxCBody* a = addBody(model.GetWorld(), "a", 1, 0, 0);
  a->alt.axisangle[0] = 0;
  a->alt.axisangle[2] = 1;
  a->alt.axisangle[3] = 90;
  kxCBody* b = addBody(a, "b", 1, 2, 0);
  b->quat[0] = b->quat[3] = std::sqrt(0.5);  // turned like a, given as a quaternion
  // The joint sits at the body's global origin, so its position relative to the body must come out
  // as zero.
  b->joints[0]->pos[0] = 1;
  b->joints[0]->pos[1] = 2;
  b->joints[0]->axis[0] = 0;
  b->joints[0]->axis[1] = 1;  // global y is the parent's x
  b->joints[0]->axis[2] = 0;
  b->geoms[0]->pos[0] = 1;
  b->geoms[0]->pos[1] = 3;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  // child relative to parent: R(-90 deg about z) (0, 2, 0) = (2, 0, 0), no turn
  EXPECT_NEAR(m->body_pos[6], 2, kTol);
  EXPECT_NEAR(m->body_pos[7], 0, kTol);
  expectQuat(m->body_quat + 8, 1, 0, 0, 0);
  // joint and geom relative to the child body, which is turned like a
  EXPECT_NEAR(m->jnt_pos[3], 0, kTol);
  EXPECT_NEAR(m->jnt_axis[3], 1, kTol);
  // The geom lies one unit along global y from the body origin, which is the body's own x after
  // the quarter turn.
  EXPECT_NEAR(m->geom_pos[3], 1, kTol);
  EXPECT_NEAR(m->geom_pos[4], 0, kTol);
}

TEST(Compile, DegreesAreConvertedForHingesAndBalls) {
  kxCModel model;
  kxCBody* b = addBody(model.GetWorld(), "b", 0, 0, 0);
  kxCJoint* hinge = b->joints[0];
  hinge->limited = true;
  hinge->range[0] = -90;
  hinge->range[1] = 45;
  // A hinge's reference is an angle like its range, so it is converted too: 180 becomes pi.
  hinge->ref = 180;
  kxCJoint* slide = b->AddJoint();
  // A slide's range and reference are lengths. They must pass unchanged although the model is in
  // degrees.
  slide->type = kxJNT_SLIDE;
  slide->limited = true;
  slide->range[0] = -90;
  slide->range[1] = 90;
  slide->ref = 3;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_NEAR(m->jnt_range[0], -kPi / 2, kTol);
  EXPECT_NEAR(m->jnt_range[1], kPi / 4, kTol);
  EXPECT_NEAR(m->qpos0[0], kPi, kTol);
  // Values of the second joint: its range starts at index 2, its reference position at index 1.
  EXPECT_EQ(m->jnt_range[2], -90);
  EXPECT_EQ(m->qpos0[1], 3);
}

//---------------------------------- other elements -----------------------------

TEST(Compile, PairsAreSwappedAndSorted) {
  kxCModel model;
  kxCBody* a = addBody(model.GetWorld(), "a", 0, 0, 0);
  kxCBody* b = addBody(model.GetWorld(), "b", 1, 0, 0);
  kxCBody* c = addBody(model.GetWorld(), "c", 2, 0, 0);
  a->geoms[0]->name = "ga";
  b->geoms[0]->name = "gb";
  c->geoms[0]->name = "gc";
  kxCPair* p0 = model.AddPair();
  // Named in the wrong order and added first. Once the geoms are in id order the pair is (1, 2),
  // which sorts behind the (0, 1) of the other pair.
  p0->geom1 = "gc";
  p0->geom2 = "gb";
  kxCPair* p1 = model.AddPair();
  p1->geom1 = "gb";
  p1->geom2 = "ga";
  kxCExclude* e = model.AddExclude();
  e->body1 = "c";
  e->body2 = "a";
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  ASSERT_EQ(m->npair, 2);
  EXPECT_EQ(m->pair_geom1[0], 0);
  EXPECT_EQ(m->pair_geom2[0], 1);
  EXPECT_EQ(m->pair_geom1[1], 1);
  EXPECT_EQ(m->pair_geom2[1], 2);
  // A signature packs two body ids, each raised by one: (1 + 1) * 65536 + (2 + 1) = 131075. The
  // ids are those of the bodies, not of the geoms.
  EXPECT_EQ(m->pair_signature[0], 1 * 65536 + 2 + 65537);
  // Sorting renumbers the user elements but keeps the pointers to them usable, so the pair added
  // first now reports id 1.
  EXPECT_EQ(p0->id, 1);
  // The names are swapped together with the ids, so the element still describes the compiled pair.
  EXPECT_EQ(p0->geom1, "gb");
  // Excludes use the same packing with the lower body first: bodies 1 and 3 give 2 * 65536 + 4.
  EXPECT_EQ(m->exclude_signature[0], 1 * 65536 + 3 + 65537);
}

TEST(Compile, PairsTakeUndefinedValuesFromTheirGeoms) {
  kxCModel model;
  kxCGeom* g1 = addBody(model.GetWorld(), "a", 0, 0, 0)->geoms[0];
  kxCGeom* g2 = addBody(model.GetWorld(), "b", 1, 0, 0)->geoms[0];
  g1->name = "g1";
  g2->name = "g2";
  g1->solref[0] = 0.04;
  g1->margin = 0.1;
  g2->gap = 0.05;
  g1->friction[0] = 0.5;
  g2->friction[0] = 2;
  // The third friction value counts for rolling, so it should show up in both rolling entries of
  // the pair.
  g1->friction[2] = 0.01;
  kxCPair* p = model.AddPair();
  p->geom1 = "g1";
  p->geom2 = "g2";
  // The first element marks a whole array as undefined, so setting that one makes the pair take
  // all of the array from its geoms.
  p->solref[0] = p->solimp[0] = p->margin = p->gap = p->friction[0] = kxCUndefined;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  // Solver references are averaged: 0.04 from g1 and the default 0.02 from g2 give 0.03.
  EXPECT_NEAR(m->pair_solref[0], 0.03, kTol);
  EXPECT_NEAR(m->pair_solref[1], 1, kTol);
  EXPECT_NEAR(m->pair_solimp[0], 0.9, kTol);
  // Margin and gap are not averaged; the larger of the two geoms' values wins.
  EXPECT_EQ(m->pair_margin[0], 0.1);
  EXPECT_EQ(m->pair_gap[0], 0.05);
  // The three geom coefficients spread over five: the first is used twice, the second once and the
  // third twice. Each is the larger of the two geoms', so 0.5 and 2 give 2.
  const kxNum friction[5] = {2, 2, 0.005, 0.01, 0.01};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(m->pair_friction[i], friction[i]);
  }
}

TEST(Compile, GlobalConnectAnchorMovesIntoTheBodyFrame) {
  kxCModel model;
  model.global = true;
  kxCBody* b = addBody(model.GetWorld(), "b", 1, 2, 3);
  b->alt.zaxis[0] = 1;  // body z along global x
  b->alt.zaxis[1] = b->alt.zaxis[2] = 0;
  kxCEquality* e = model.AddEquality();
  // The second name stays empty, which ties the body to the world; this is why eq_obj2id is 0
  // below.
  e->name1 = "b";
  e->data[0] = 1;
  e->data[1] = 2;
  e->data[2] = 4;  // one unit along global z from the body origin
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_EQ(m->eq_obj2id[0], 0);
  // global z is the body's -x after a quarter turn about y
  EXPECT_NEAR(m->eq_data[0], -1, kTol);
  EXPECT_NEAR(m->eq_data[1], 0, kTol);
  EXPECT_NEAR(m->eq_data[2], 0, kTol);
  // A connect constraint holds three coordinates together, so it counts for three rows.
  EXPECT_EQ(m->nemax, 3);
}

TEST(Compile, KeysFillFromTheModel) {
  kxCModel model;
  // No key is added by hand. The compiler creates the missing ones and gives them the reference
  // position and zero velocity.
  model.nkey = 2;
  kxCBody* b = addBody(model.GetWorld(), "b", 0, 0, 0);
  b->joints[0]->ref = 10;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  ASSERT_EQ(m->nkey, 2);
  for (int k = 0; k < 2; k++) {
    // The copied value is the converted reference, 10 degrees in radians, and not the number given
    // by the user.
    EXPECT_NEAR(m->key_qpos[k], 10 * kPi / 180, kTol);
    EXPECT_EQ(m->key_qvel[k], 0);
  }
}

TEST(Compile, CustomDataAndNames) {
  kxCModel model;
  kxCNumeric* n = model.AddNumeric();
  n->name = "gains";
  n->data = {1, 2};
  // Larger than the two values given, so the rest has to be filled with zeros.
  n->size = 4;
  kxCText* t = model.AddText();
  t->name = "note";
  t->data = "hello";
  kxCTuple* tu = model.AddTuple();
  tu->name = "set";
  // The three lists run in parallel: entry i of each together describes one tuple member.
  tu->objtype = {kxOBJ_BODY, kxOBJ_NUMERIC};
  tu->objname = {"world", "gains"};
  tu->objprm = {0.5, 1.5};
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_EQ(m->numeric_size[0], 4);
  const kxNum values[4] = {1, 2, 0, 0};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(m->numeric_data[i], values[i]);
  }
  // The size includes the terminating null.
  EXPECT_EQ(m->text_size[0], 6);
  EXPECT_STREQ(m->text_data, "hello");
  // Both ids are 0 because ids count separately for each object type: world is body 0 and gains is
  // numeric 0.
  EXPECT_EQ(m->tuple_objid[0], 0);
  EXPECT_EQ(m->tuple_objid[1], 0);
  EXPECT_EQ(m->tuple_objprm[1], 1.5);
  EXPECT_EQ(kx_name2id(m.get(), kxOBJ_NUMERIC, "gains"), 0);
  EXPECT_EQ(kx_name2id(m.get(), kxOBJ_TUPLE, "set"), 0);
  EXPECT_EQ(kx_name2id(m.get(), kxOBJ_TEXT, "note"), 0);
}

TEST(Compile, TendonsActuatorsAndSensors) {
  kxCModel model;
  kxCBody* b = addBody(model.GetWorld(), "b", 0, 0, 1);
  b->joints[0]->name = "hinge";
  kxCSite* s0 = model.GetWorld()->AddSite();
  s0->name = "anchor";
  s0->size[0] = 0.01;
  kxCSite* s1 = b->AddSite();
  s1->name = "tip";
  s1->size[0] = 0.01;
  b->geoms[0]->name = "ball";

  kxCTendon* fixed = model.AddTendon();
  // The second argument is the joint's coefficient, which ends up in wrap_prm.
  fixed->WrapJoint("hinge", 2);
  kxCTendon* spatial = model.AddTendon();
  // Spatial tendons with no width are refused; the fixed one above needs none.
  spatial->width = 0.01;
  spatial->WrapSite("anchor");
  // The second name is the side site, which is stored as an id in wrap_prm.
  spatial->WrapGeom("ball", "tip");
  spatial->WrapSite("tip");

  // Actuators without activation must be added before those with one, so the motor comes first.
  kxCActuator* motor = model.AddActuator();
  motor->trntype = kxTRN_JOINT;
  motor->target = "hinge";
  kxCActuator* filter = model.AddActuator();
  filter->trntype = kxTRN_TENDON;
  // One chained assignment names the tendon and makes it the target, so the two strings cannot
  // differ.
  filter->target = spatial->name = "rope";
  filter->dyntype = kxDYN_FILTER;

  kxCSensor* jp = model.AddSensor();
  jp->type = kxSENS_JOINTPOS;
  jp->objtype = kxOBJ_JOINT;
  jp->objname = "hinge";
  kxCSensor* fq = model.AddSensor();
  fq->type = kxSENS_FRAMEQUAT;
  fq->objtype = kxOBJ_SITE;
  fq->objname = "tip";

  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  // One entry for the fixed tendon and three for the spatial path, which therefore begins at
  // address 1.
  EXPECT_EQ(m->nwrap, 4);
  EXPECT_EQ(m->tendon_adr[1], 1);
  EXPECT_EQ(m->wrap_type[0], kxWRAP_JOINT);
  EXPECT_EQ(m->wrap_prm[0], 2);
  // The wrap type follows the geom's shape, and addBody's default geom is a sphere.
  EXPECT_EQ(m->wrap_type[2], kxWRAP_SPHERE);
  EXPECT_EQ(m->wrap_objid[2], 0);
  // The anchor in the world is site 0, so the tip on the body is site 1.
  EXPECT_EQ(m->wrap_prm[2], 1);  // side site id
  EXPECT_EQ(m->nu, 2);
  // Only the filter has an activation state.
  EXPECT_EQ(m->na, 1);
  EXPECT_EQ(m->actuator_trnid[0], 0);
  // Each actuator has two target ids, so the second one's start at index 2. The value 1 is the id
  // of the spatial tendon.
  EXPECT_EQ(m->actuator_trnid[2], 1);
  // One value for the joint position and four for the quaternion, which thus starts at address 1.
  EXPECT_EQ(m->nsensordata, 5);
  EXPECT_EQ(m->sensor_adr[1], 1);
  EXPECT_EQ(m->sensor_datatype[1], kxDATATYPE_QUAT);
  EXPECT_EQ(m->sensor_needstage[0], kxSTAGE_POS);
}

TEST(Compile, SpringDampersFromTimeConstantAndDampingRatio) {
  // unit inertia about the hinge axis through the centre of mass, so that
  // the effective mass n / sum(dof_invweight0) is 1
  kxCModel model;
  kxCBody* b = addBody(model.GetWorld(), "b", 0, 0, 0);
  // With an explicit inertial frame the geom's own mass plays no part, so the effective mass is
  // known exactly.
  b->ipos[0] = b->ipos[1] = b->ipos[2] = 0;
  b->mass = 1;
  b->inertia[0] = b->inertia[1] = b->inertia[2] = 1;
  // The time constant, followed by the damping ratio.
  b->joints[0]->springdamper[0] = 0.2;
  b->joints[0]->springdamper[1] = 0.5;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  // A precondition of the numbers below, so the test stops here if it does not hold.
  ASSERT_NEAR(m->dof_invweight0[0], 1, 1e-9);
  // Stiffness is the effective mass over (time constant * damping ratio)^2: 0.2 * 0.5 = 0.1, which
  // gives 100. Damping is twice the mass over the time constant, 10.
  EXPECT_NEAR(m->jnt_stiffness[0], 1 / (0.1 * 0.1), 1e-9);
  EXPECT_NEAR(m->dof_damping[0], 2 / 0.2, 1e-9);

  kxCModel bad;
  // Only the ratio is given. Once one of the two values is defined both must be positive, so the
  // time constant left at its default is an error.
  addBody(bad.GetWorld(), "b", 0, 0, 0)->joints[0]->springdamper[1] = 1;
  EXPECT_FALSE(compile(bad));
  EXPECT_EQ(errorText(bad),
            "Error: when defined, springdamper values must be positive in joint '' (id = 0)");
}

TEST(Compile, SignaturesNeedFewerThan32768Bodies) {
  kxCModel model;
  // Together with the world this makes 32769 bodies. They carry neither joints nor geoms, since
  // fixed bodies need no mass.
  for (int i = 0; i < 32768; i++) {
    kxCBody* b = model.GetWorld()->AddBody();
    b->pos[0] = b->pos[1] = b->pos[2] = 0;
  }
  model.GetWorld()->bodies[0]->name = "first";
  // A large body count is allowed by itself; the limit matters because a signature packs two ids
  // raised by one. An id of 32767 in the upper half would give 32768 * 65536 = 2^31, too much for
  // a signed 32-bit number.
  kxCExclude* e = model.AddExclude();
  e->body1 = "world";
  e->body2 = "first";
  EXPECT_FALSE(compile(model));
  EXPECT_EQ(errorText(model),
            "Error: too many bodies for pair and exclude signatures: 32769 (at most 32767)");
}

//---------------------------------- errors -------------------------------------

struct ErrorCase {
  const char* text;  // first line of the message
  // Puts the fault into a fresh model. A model should contain only that fault, because compilation
  // reports one error and a second could hide the one expected.
  std::function<void(kxCModel&)> build;
};

TEST(Compile, ErrorMessages) {
  // Gives a model that is valid as it stands, for each case to spoil in one place.
  auto body = [](kxCModel& c) { return addBody(c.GetWorld(), "b", 0, 0, 0); };
  // A sensor of the given type on a hinge joint.
  auto wrongSensor = [&](kxCModel& c, int type) {
    // The joint exists and is found by name, so the type of the attached object is what fails.
    body(c)->joints[0]->name = "j";
    kxCSensor* s = c.AddSensor();
    s->type = type;
    s->objtype = kxOBJ_JOINT;
    s->objname = "j";
  };
  const ErrorCase cases[] = {
      {"Error: repeated name in body array, position 2",
       [](kxCModel& c) {
         // The world is at position 0, so the second twin is at position 2.
         addBody(c.GetWorld(), "twin", 0, 0, 0);
         addBody(c.GetWorld(), "twin", 1, 0, 0);
       }},
      {"Error: incompatible id in joint array, position 0",
       [&](kxCModel& c) { body(c)->joints[0]->id = 4; }},
      {"Error: joint found in world body", [](kxCModel& c) { c.GetWorld()->AddJoint(); }},
      {"Error: body pos must be explicit when using local coordinates",
       [](kxCModel& c) { c.GetWorld()->AddBody(); }},
      {"Error: sizes must be positive in object '' (id = 0)",
       [](kxCModel& c) { c.GetWorld()->AddSite(); }},
      {"Error: parent-targeting in camera 'eye' (id = 0)",
       [&](kxCModel& c) {
         // The camera sits in the very body that it targets.
         kxCCamera* cam = body(c)->AddCamera();
         cam->name = "eye";
         cam->target = "b";
       }},
      {"Error: unknown target body in caamera '' (id = 0)",
       [&](kxCModel& c) { body(c)->AddCamera()->target = "nobody"; }},
      {"Error: sensor dim must be positive: sensor 'u' (id = 0)",
       [&](kxCModel& c) {
         // The sensor's dimension stays at its default, which is not positive, while its body
         // reference is valid.
         body(c);
         kxCSensor* s = c.AddSensor();
         s->name = "u";
         s->type = kxSENS_USER;
         s->objtype = kxOBJ_BODY;
         s->objname = "b";
       }},
      {"Error: 2nd-order actuators must come before 3rd-order",
       [&](kxCModel& c) {
         // The integrator has an activation state and comes first, so the plain actuator added
         // after it breaks the order.
         body(c)->joints[0]->name = "j";
         kxCActuator* a = c.AddActuator();
         a->trntype = kxTRN_JOINT;
         a->target = "j";
         a->dyntype = kxDYN_INTEGRATOR;
         kxCActuator* b = c.AddActuator();
         b->trntype = kxTRN_JOINT;
         b->target = "j";
       }},
      // a free joint with any other joint has more than 6 dofs
      {"Error: more than 6 dofs in body 'b'",
       [&](kxCModel& c) { body(c)->AddJoint()->type = kxJNT_FREE; }},
      {"Error: free joint can only be used on top level",
       [&](kxCModel& c) { addBody(body(c), "inner", 0, 0, 0, kxJNT_FREE); }},
      {"Error: mass and inertia of moving bodies must be positive",
       [&](kxCModel& c) { body(c)->geoms[0]->group = 9; }},
      {"Error: ball followed by rotation in body 'b'",
       [&](kxCModel& c) {
         // The second joint is a hinge by default, a rotation that the ball already covers.
         kxCBody* b = body(c);
         b->joints[0]->type = kxJNT_BALL;
         b->AddJoint();
       }},
      {"Error: range[0] should be smaller than range[1] in joint '' (id = 0)",
       [&](kxCModel& c) { body(c)->joints[0]->limited = true; }},
      {"Error: material 'paint' not found in geom 0",
       [&](kxCModel& c) { body(c)->geoms[0]->material = "paint"; }},
      {"Error: invalid condim in geom '' (id = 0)",
       [&](kxCModel& c) { body(c)->geoms[0]->condim = 2; }},
      {"Error: plane and hfield only allowed in worldbody: geom '' (id = 0)",
       [&](kxCModel& c) { body(c)->geoms[0]->type = kxGEOM_PLANE; }},
      {"Error: fromto requires capsule or cylinder in geom '' (id = 0)",
       [&](kxCModel& c) { body(c)->geoms[0]->fromto[0] = 1; }},
      {"Error: alternative specification error 'too many alternative definitions' in geom 0",
       [&](kxCModel& c) {
         // One element of each alternative is enough for both to count as given.
         kxCGeom* g = body(c)->geoms[0];
         g->alt.zaxis[0] = 1;
         g->alt.euler[0] = 1;
       }},
      {"Error: geom 'x' not found in collision 0", [](kxCModel& c) { c.AddPair()->geom1 = "x"; }},
      {"Error: unknown element '' in equality constraint 0", [](kxCModel& c) { c.AddEquality(); }},
      {"Error: tendon '' (id = 0): path cannot be empty", [](kxCModel& c) { c.AddTendon(); }},
      {"Error: tendon '' (id = 0) must have positive width",
       [](kxCModel& c) {
         // No sites called "a" and "b" exist, yet the width is reported: it is checked before the
         // names are looked up.
         kxCTendon* t = c.AddTendon();
         t->WrapSite("a");
         t->WrapSite("b");
       }},
      {"Error: missing transmission target for actuator '' (id = 0)",
       [](kxCModel& c) { c.AddActuator(); }},
      {"Error: numeric 'n' (id = 0): size cannot be zero",
       [](kxCModel& c) { c.AddNumeric()->name = "n"; }},
      {"Error: empty name in material", [](kxCModel& c) { c.AddMaterial(); }},
      {"Error: key 0: invalid qvel size", [](kxCModel& c) { c.AddKey()->qvel = {1}; }},
      // paths, sensors and constraints keep their exact texts, typos included
      {"Error: tendon '' (id = 0): consequtive pulleys (pos 3)",
       [](kxCModel& c) {
         // Two sites, so that the path up to the first pulley is in order. Path positions count
         // from 0, which puts the second pulley at 3.
         for (const char* name : {"s", "s2"}) {
           kxCSite* s = c.GetWorld()->AddSite();
           s->name = name;
           s->size[0] = 1;
         }
         kxCTendon* t = c.AddTendon();
         t->width = 1;
         t->WrapSite("s");
         t->WrapSite("s2");
         t->WrapPulley(1);
         t->WrapPulley(1);
         t->WrapSite("s");
       }},
      {"Error: tendon ' (id = 0)': joint wrap found in spatial path at pos 1",
       [&](kxCModel& c) {
         // The path opens with a site and is thereby spatial; the joint that follows it does not
         // fit.
         kxCBody* b = body(c);
         b->joints[0]->name = "j";
         kxCSite* s = b->AddSite();
         s->name = "s";
         s->size[0] = 1;
         kxCTendon* t = c.AddTendon();
         t->width = 1;
         t->WrapSite("s");
         t->WrapJoint("j", 1);
       }},
      {"Error: geom 'b' in tendon 0, wrap 1 is not sphere or cylinder",
       [&](kxCModel& c) {
         // Sharing the name "b" with the body is no clash, because names need to be unique only
         // within one type.
         kxCGeom* g = body(c)->geoms[0];
         g->name = "b";
         g->type = kxGEOM_BOX;
         // All three box sizes must be positive, or the size check would fail before the tendon is
         // examined.
         g->size[1] = g->size[2] = 0.1;
         kxCSite* x = c.GetWorld()->AddSite();
         x->name = "x";
         x->size[0] = 1;
         kxCTendon* t = c.AddTendon();
         t->width = 1;
         t->WrapSite("x");
         t->WrapGeom("b", "");
       }},
      {"Error: touch sensor site must be box or ellipsoid in sensor '' (id = 0)",
       [](kxCModel& c) {
         // The sensor's type is left alone, as touch is the default. The site keeps its default
         // shape, which is neither a box nor an ellipsoid.
         kxCSite* site = c.GetWorld()->AddSite();
         site->name = "pad";
         site->size[0] = 1;
         kxCSensor* s = c.AddSensor();
         s->objtype = kxOBJ_SITE;
         s->objname = "pad";
       }},
      {"Error: joint must be slide or hinge in sensor '' (id = 0)",
       [&](kxCModel& c) {
         // The joint is of the right object type but has four position values, while this sensor
         // reads a single number.
         kxCJoint* j = body(c)->joints[0];
         j->name = "j";
         j->type = kxJNT_BALL;
         kxCSensor* s = c.AddSensor();
         s->type = kxSENS_JOINTPOS;
         s->objtype = kxOBJ_JOINT;
         s->objname = "j";
       }},
      // Each sensor kind names the object type it must be attached to.
      {"Error: sensor must be attached to site: sensor '' (id = 0)",
       [&](kxCModel& c) { wrongSensor(c, kxSENS_GYRO); }},
      {"Error: sensor must be attached to tendon: sensor '' (id = 0)",
       [&](kxCModel& c) { wrongSensor(c, kxSENS_TENDONVEL); }},
      {"Error: sensor must be attached to actuator: sensor '' (id = 0)",
       [&](kxCModel& c) { wrongSensor(c, kxSENS_ACTUATORFRC); }},
      {"Error: sensor must be attached to body: sensor '' (id = 0)",
       [&](kxCModel& c) { wrongSensor(c, kxSENS_SUBTREEANGMOM); }},
      {"Error: sensor must be attached to (x)body, geom, site or camera: sensor '' (id = 0)",
       [&](kxCModel& c) { wrongSensor(c, kxSENS_FRAMELINACC); }},
      {"Error: touch sensor must be attached to site: sensor '' (id = 0)",
       [&](kxCModel& c) { wrongSensor(c, kxSENS_TOUCH); }},
      {"Error: sensor must be attached to joint: sensor '' (id = 0)",
       [&](kxCModel& c) {
         // The reverse of wrongSensor: a joint sensor attached to a valid site.
         kxCSite* site = c.GetWorld()->AddSite();
         site->name = "pad";
         site->size[0] = 1;
         kxCSensor* s = c.AddSensor();
         s->type = kxSENS_BALLANGVEL;
         s->objtype = kxOBJ_SITE;
         s->objname = "pad";
       }},
      {"Error: only HINGE and SLIDE joint allowed in constraint '' (id = 0)",
       [&](kxCModel& c) {
         // A ball joint has no single position value that a joint constraint could couple.
         kxCJoint* j = body(c)->joints[0];
         j->name = "j";
         j->type = kxJNT_BALL;
         kxCEquality* e = c.AddEquality();
         e->type = kxEQ_JOINT;
         e->name1 = "j";
       }},
      {"Error: both geom are required in equality constraint '' (id = 0)",
       [&](kxCModel& c) {
         // The second geom is missing. Unlike connect, a distance constraint does not fall back on
         // the world.
         body(c)->geoms[0]->name = "g";
         kxCEquality* e = c.AddEquality();
         e->type = kxEQ_DISTANCE;
         e->name1 = "g";
       }},
      {"Error: element 'b' is repeated in equality constraint 0",
       [&](kxCModel& c) {
         body(c);
         kxCEquality* e = c.AddEquality();
         e->type = kxEQ_WELD;
         e->name1 = e->name2 = "b";
       }},
      {"Error: invalid transmission type in actuator '' (id = 0)",
       [](kxCModel& c) { c.AddActuator()->target = "j"; }},
      {"Error: crank length must be positive in actuator '' (id = 0)",
       [](kxCModel& c) {
         // Both site names resolve, so only the crank length, left at its default, can be refused.
         kxCSite* s = c.GetWorld()->AddSite();
         s->name = "s";
         s->size[0] = 1;
         kxCActuator* a = c.AddActuator();
         a->trntype = kxTRN_SLIDERCRANK;
         a->target = "s";
         a->slidersite = "s";
       }},
      // hostile sizes are rejected before anything is allocated
      {"Error: size njmax = 2000000000 is out of range (at most 1000000)",
       [](kxCModel& c) { c.njmax = 2000000000; }},
      {"Error: size nkey = 2147483647 is out of range (at most 100000)",
       [](kxCModel& c) { c.nkey = 2147483647; }},
      {"Error: size nuser_geom = -3 is out of range (0 to 10000)",
       [](kxCModel& c) { c.nuser_geom = -3; }},
      {"Error: size nstack is too large (more than 268435455); set a smaller njmax or an explicit "
       "nstack",
       [](kxCModel& c) { c.njmax = 1000000; }},
      {"Error: sensor dim 2000000000 is too large (at most 1000000)",
       [&](kxCModel& c) {
         // The reference is valid, so the oversized dimension is what gets reported.
         body(c);
         kxCSensor* s = c.AddSensor();
         s->type = kxSENS_USER;
         s->objtype = kxOBJ_BODY;
         s->objname = "b";
         s->dim = 2000000000;
       }},
  };
  for (const ErrorCase& c : cases) {
    // A fresh model per case, so no error or element carries over to the next.
    kxCModel model;
    c.build(model);
    ModelPtr m = compile(model);
    EXPECT_FALSE(m) << c.text;
    EXPECT_EQ(errorText(model), c.text);
    // a failed compile leaves the lists at the world body alone
    EXPECT_FALSE(model.compiled);
    // Raw element pointers taken while building must not be used after a failure, as their
    // elements are no longer in the lists.
    EXPECT_EQ(model.bodies.size(), 1u);
    EXPECT_TRUE(model.joints.empty());
  }
}

TEST(Compile, ErrorsNameTheElementAndItsPosition) {
  kxCModel model;
  kxCBody* b = addBody(model.GetWorld(), "b", 0, 0, 0);
  b->joints[0]->name = "knee";
  // The default axis lies along z, so clearing that component leaves a zero vector.
  b->joints[0]->axis[2] = 0;
  // Line first, then column. They appear in the message only if set; the balance test above shows
  // the text without them.
  b->joints[0]->xmlpos[0] = 7;
  b->joints[0]->xmlpos[1] = 3;
  EXPECT_FALSE(compile(model));
  EXPECT_EQ(error(model),
            "Error: axis too small in joint 'knee' (id = 0)\n"
            "Object name = knee, id = 0, line = 7, column = 3");
}

TEST(Compile, UnnamedElementsNeverClash) {
  kxCModel model;
  // Empty names are left out of the check for repeated names, so two bodies without one can
  // coexist.
  addBody(model.GetWorld(), "", 0, 0, 0);
  addBody(model.GetWorld(), "", 1, 0, 0);
  EXPECT_TRUE(compile(model)) << error(model);
}

//---------------------------------- copy back ----------------------------------

TEST(Compile, CopyBackRoundTrip) {
  kxCModel model;
  kxCBody* b = addBody(model.GetWorld(), "b", 0, 0, 1);
  b->joints[0]->ref = 0;
  kxCActuator* a = model.AddActuator();
  a->trntype = kxTRN_JOINT;
  a->target = b->joints[0]->name = "j";
  // One key has to exist on the user side to receive the values copied back below.
  model.nkey = 1;

  // The model has not been compiled yet either, but the null pointer is tested first and is what
  // the error names.
  EXPECT_FALSE(model.CopyBack(nullptr));
  EXPECT_EQ(error(model), "Error: kxModel pointer is null in CopyBack");

  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  // From here the compiled model is edited as a user of the engine would do it, one value from
  // each kind of element, so each copied group is covered.
  m->geom_size[0] = 0.25;
  m->body_mass[1] = 3;
  m->qpos0[0] = 0.5;
  m->actuator_gear[0] = 4;
  m->dof_damping[0] = 1.5;
  m->key_qpos[0] = -0.25;
  m->opt.timestep = 0.001;
  ASSERT_TRUE(model.CopyBack(m.get())) << error(model);
  EXPECT_EQ(b->geoms[0]->size[0], 0.25);
  EXPECT_EQ(b->mass, 3);
  // The reference comes back as the engine stores it, 0.5 radians, without a conversion to
  // degrees.
  EXPECT_EQ(b->joints[0]->ref, 0.5);
  EXPECT_EQ(a->gear[0], 4);
  EXPECT_EQ(b->joints[0]->damping, 1.5);
  EXPECT_EQ(model.keys[0]->qpos[0], -0.25);
  EXPECT_EQ(model.option.timestep, 0.001);
  EXPECT_EQ(model.qpos0[0], 0.5);

  kxCModel other;
  // A world-only model differs in its sizes, so its arrays cannot be matched to the elements and
  // nothing should be copied.
  ModelPtr world = compile(other);
  ASSERT_TRUE(world);
  EXPECT_FALSE(model.CopyBack(world.get()));
  EXPECT_EQ(error(model), "Error: incompatible models in CopyBack");

  // The source is a valid model this time; the fault is that the receiver was never compiled.
  kxCModel fresh;
  EXPECT_FALSE(fresh.CopyBack(m.get()));
  EXPECT_EQ(error(fresh), "Error: kxCModel has not been compiled in CopyBack");
}

//---------------------------------- engine errors and handlers -----------------

TEST(Compile, EngineErrorsBecomeCompileErrorsAndHandlersComeBack) {
  // Records whatever reaches the process-wide handlers, so an error escaping from the compiler
  // would show up in its list.
  kxtest::RecordingHandlers recording;
  kxCModel model;
  addBody(model.GetWorld(), "b", 0, 0, 0);
  // Makes the engine's allocations fail. The hook is global to the process.
  kxu_user_malloc = [](std::size_t) -> void* { return nullptr; };
  ModelPtr m = compile(model);
  // Cleared before the checks, so that no later allocation in this process fails.
  kxu_user_malloc = nullptr;
  EXPECT_FALSE(m);
  EXPECT_EQ(error(model), "Error: engine error: Could not allocate memory");
  // the process-wide handlers never saw the compiler's error and are unchanged
  EXPECT_TRUE(kxtest::RecordingHandlers::errors().empty());
  EXPECT_NE(kxu_user_error, nullptr);
  // Raised outside a compilation, this error has to reach the recorder again, which shows that the
  // handler still works and is not merely non-null.
  kxu_error("later");
  ASSERT_EQ(kxtest::RecordingHandlers::errors().size(), 1u);
  EXPECT_EQ(kxtest::RecordingHandlers::errors()[0], "later");
}

TEST(Compile, AWarningOfTheTestStepIsKeptInTheErrorRecord) {
  kxtest::RecordingHandlers recording;
  kxCModel model;
  // Keeps the spring reference as it is; in degrees it would first be scaled by pi / 180.
  model.degree = false;
  // the model constants leave the data at qpos_spring, where the step starts
  addBody(model.GetWorld(), "b", 0, 0, 0)->joints[0]->springref = 1e11;
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  // A warning does not fail the compilation: the model is returned, and the error record holds the
  // text with its warning flag set.
  EXPECT_TRUE(model.GetError().warning);
  EXPECT_EQ(error(model),
            "Error: Nan, Inf or huge value in QPOS at DOF 0. The simulation is unstable. "
            "Time = 0.0000.");
  EXPECT_TRUE(kxtest::RecordingHandlers::warnings().empty());
}

TEST(Compile, CompilationsOnSeveralThreadsKeepTheirOwnErrors) {
  kxtest::RecordingHandlers recording;
  // Each thread writes only its own element, and the vector is not resized while they run, so no
  // lock is needed.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // The index is captured by value because the loop goes on changing it; the results outlive the
    // threads, which are joined below.
    threads.emplace_back([t, &results] {
      // Repeated so that failing and successful compilations have a good chance to overlap. The
      // result of the last round is the one kept.
      for (int round = 0; round < 20; round++) {
        kxCModel model;
        kxCBody* b = addBody(model.GetWorld(), "b", 0, 0, 0);
        if (t % 2) {
          b->joints[0]->axis[2] = 0;  // fails
        }
        // Calls Compile directly instead of the helper, which keeps gtest expectations off the
        // worker threads.
        ModelPtr m(model.Compile());
        results[static_cast<std::size_t>(t)] = m ? "ok" : errorText(model);
      }
    });
  }
  // All threads must have finished before the results are read.
  for (std::thread& th : threads) {
    th.join();
  }
  for (int t = 0; t < 4; t++) {
    // Odd threads must see their own error and even ones none, whatever the others were doing at
    // the time.
    EXPECT_EQ(results[static_cast<std::size_t>(t)],
              t % 2 ? "Error: axis too small in joint '' (id = 0)" : "ok");
  }
  // Errors of failing compilations stay with their models, even with several in progress at once.
  EXPECT_TRUE(kxtest::RecordingHandlers::errors().empty());
}

TEST(Compile, DeepTreesNeedNoDeepCallStack) {
  kxCModel model;
  kxCBody* body = model.GetWorld();
  // Deep enough that one recursive call per level could exhaust the stack in compiling, searching
  // or destroying the tree.
  const int n = 50000;
  for (int i = 0; i < n; i++) {
    // No joints: with a hinge in each body the inertia matrix alone would need n (n + 1) / 2,
    // about 1.25 billion, entries.
    body = addBody(body, "", 0, 0, 0.01, -1);
  }
  ModelPtr m = compile(model);
  ASSERT_TRUE(m) << error(model);
  EXPECT_EQ(m->nbody, n + 1);
  EXPECT_EQ(m->body_parentid[n], n - 1);
  EXPECT_EQ(m->body_rootid[n], 1);
  // A name that does not exist makes the search go through the whole tree, which also has to work
  // at this depth.
  EXPECT_EQ(model.GetWorld()->FindObject(kxOBJ_SITE, "none"), nullptr);
}

}  // namespace
