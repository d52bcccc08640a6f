// Forward kinematics, centres of mass, cameras and lights: hand-computed
// poses, brute-force sums over subtrees, and the edge cases of free, mocap,
// massless and target-mode objects.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::ModelBuilder;
using kxtest::Quat;
using kxtest::Sim;
using kxtest::Vec3;

constexpr kxNum kPi = 3.14159265358979323846;

void expectVec(const kxNum* actual, std::vector<kxNum> expected, kxNum tol = 1e-12) {
  for (size_t k = 0; k < expected.size(); k++) {
    EXPECT_NEAR(actual[k], expected[k], tol) << "element " << k;
  }
}

// Rotation matrix of a quaternion (test's own copy of the formula).
std::vector<kxNum> matOf(const kxNum q[4]) {
  const kxNum w = q[0], x = q[1], y = q[2], z = q[3];
  return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
          2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
          2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

Quat axisAngle(Vec3 axis, kxNum angle) {
  return {std::cos(angle / 2), axis[0] * std::sin(angle / 2), axis[1] * std::sin(angle / 2),
          axis[2] * std::sin(angle / 2)};
}

bool isAncestorOrSelf(const kxModel* m, int a, int b) {
  while (b > 0 && b != a)
    b = m->body_parentid[b];
  return a == b;
}

//---------------------------------- poses --------------------------------------

TEST(Kinematics, FreeBodyTakesItsPoseFromNormalisedQpos) {
  ModelBuilder b;
  b.joint(b.body(0, {0, 0, 0}), kxJNT_FREE);
  Sim s(b.build());
  const kxNum q[7] = {1, 2, 3, 2, 0, 0, 0};
  for (int k = 0; k < 7; k++)
    s.d->qpos[k] = q[k];
  kx_kinematics(s.m, s.d);
  expectVec(s.d->qpos, {1, 2, 3, 1, 0, 0, 0}, 0);
  expectVec(s.d->xpos + 3, {1, 2, 3}, 0);
  expectVec(s.d->xquat + 4, {1, 0, 0, 0}, 0);
  expectVec(s.d->xmat + 9, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
  expectVec(s.d->xanchor, {1, 2, 3}, 0);
  expectVec(s.d->xaxis, {0, 0, 1}, 0);
  // The world is the global frame.
  expectVec(s.d->xpos, {0, 0, 0}, 0);
  expectVec(s.d->xquat, {1, 0, 0, 0}, 0);
  expectVec(s.d->ximat, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
}

TEST(Kinematics, ZeroQuaternionsBecomeTheIdentity) {
  ModelBuilder b;
  int free = b.body(0, {0, 0, 0});
  b.joint(free, kxJNT_FREE);
  b.joint(b.body(free, {0, 0, 1}), kxJNT_BALL);
  int mocap = b.body(0, {1, 0, 0});
  b.mocap(mocap);
  Sim s(b.build());
  for (int k = 0; k < 11; k++)
    s.d->qpos[k] = 0;
  for (int k = 0; k < 4; k++)
    s.d->mocap_quat[k] = 0;
  kx_kinematics(s.m, s.d);
  expectVec(s.d->qpos + 3, {1, 0, 0, 0}, 0);
  expectVec(s.d->qpos + 7, {1, 0, 0, 0}, 0);
  expectVec(s.d->mocap_quat, {1, 0, 0, 0}, 0);
}

TEST(Kinematics, HingeAtQpos0SitsAtTheModelOffset) {
  ModelBuilder b;
  const Quat tilt = axisAngle({0, 0, 1}, 0.4);
  int parent = b.body(0, {0.5, 0, 1}, tilt);
  b.joint(parent, kxJNT_HINGE, {0, 1, 0});
  int child = b.body(parent, {0, 0.3, 0});
  b.joint(child, kxJNT_HINGE, {1, 0, 0}, {0, 0.1, 0});
  Sim s(b.build());
  s.m->qpos0[0] = 0.7;  // the reference angle: qpos = qpos0 means no rotation
  s.d->qpos[0] = 0.7;
  kx_kinematics(s.m, s.d);
  expectVec(s.d->xpos + 3, {0.5, 0, 1});
  expectVec(s.d->xquat + 4, {tilt[0], tilt[1], tilt[2], tilt[3]});
  // The child sits at the parent's offset, rotated by the parent.
  expectVec(s.d->xpos + 6, {0.5 - 0.3 * std::sin(0.4), 0.3 * std::cos(0.4), 1});
}

// Hinge and slide angles and offsets count from qpos0: at qpos = qpos0 each
// body's frame is its parent's composed with body_pos and body_quat.
TEST(Kinematics, AtTheReferencePoseEveryBodySitsAtItsModelOffset) {
  for (int type : {kxJNT_HINGE, kxJNT_SLIDE}) {
    ModelBuilder b;
    int parent = b.body(0, {0.5, 0, 1}, axisAngle({0, 0, 1}, 0.4));
    b.joint(parent, type, {0, 1, 0});
    int child = b.body(parent, {0, 0.3, 0.2}, axisAngle({1, 0, 0}, -0.3));
    b.joint(child, type, {1, 0, 0}, {0, 0.1, 0});
    b.joint(child, type, {0, 0, 1});
    Sim s(b.build());
    for (int i = 0; i < s.m->nq; i++) {
      s.m->qpos0[i] = 0.7 - 0.5 * i;
      s.d->qpos[i] = s.m->qpos0[i];
    }
    kx_kinematics(s.m, s.d);
    for (int body = 1; body < s.m->nbody; body++) {
      const int p = s.m->body_parentid[body];
      kxNum pos[3], quat[4];
      kxu_mulMatVec(pos, s.d->xmat + 9 * p, s.m->body_pos + 3 * body, 3, 3);
      kxu_addTo3(pos, s.d->xpos + 3 * p);
      kxu_mulQuat(quat, s.d->xquat + 4 * p, s.m->body_quat + 4 * body);
      SCOPED_TRACE(testing::Message() << "joint type " << type << ", body " << body);
      expectVec(s.d->xpos + 3 * body, {pos[0], pos[1], pos[2]});
      expectVec(s.d->xquat + 4 * body, {quat[0], quat[1], quat[2], quat[3]});
    }
  }
}

TEST(Kinematics, HingeAboutAnOffsetAnchorKeepsTheAnchor) {
  ModelBuilder b;
  int body = b.body(0, {1, 2, 3});
  b.joint(body, kxJNT_HINGE, {0, 0, 1}, {0.5, 0, 0});
  b.site(body, {0.5, 0, 0});
  Sim s(b.build());
  kx_kinematics(s.m, s.d);
  expectVec(s.d->xanchor, {1.5, 2, 3});

  s.d->qpos[0] = kPi;
  kx_kinematics(s.m, s.d);
  expectVec(s.d->xanchor, {1.5, 2, 3});
  expectVec(s.d->xaxis, {0, 0, 1});
  // A half turn about the anchor: the body origin moves to the other side.
  expectVec(s.d->xpos + 3, {2, 2, 3});
  expectVec(s.d->xquat + 4, {std::cos(kPi / 2), 0, 0, 1});
  // The point of the anchor on the body stays on the anchor.
  expectVec(s.d->site_xpos, {1.5, 2, 3});
}

TEST(Kinematics, SlideMovesAlongItsGlobalAxis) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 1}, axisAngle({0, 0, 1}, kPi / 2));
  b.joint(body, kxJNT_SLIDE, {1, 0, 0});
  Sim s(b.build());
  s.d->qpos[0] = 0.25;
  kx_kinematics(s.m, s.d);
  expectVec(s.d->xaxis, {0, 1, 0});
  expectVec(s.d->xpos + 3, {0, 0.25, 1});
}

TEST(Kinematics, BallTakesTheAbsoluteQuaternion) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 1}, axisAngle({1, 0, 0}, 0.3));
  b.joint(body, kxJNT_BALL, {0, 0, 1}, {0, 0, 0.2});
  Sim s(b.build());
  const Quat q = axisAngle({0, 1, 0}, 0.5);
  for (int k = 0; k < 4; k++)
    s.d->qpos[k] = 3 * q[k];  // normalised on the way
  kx_kinematics(s.m, s.d);
  kxNum expected[4];
  const Quat tilt = axisAngle({1, 0, 0}, 0.3);
  kxu_mulQuat(expected, tilt.data(), q.data());
  expectVec(s.d->xquat + 4, {expected[0], expected[1], expected[2], expected[3]});
  expectVec(s.d->qpos, {q[0], q[1], q[2], q[3]}, 1e-15);
  // The anchor stays fixed: xpos + xmat jnt_pos is the same as at identity.
  kxNum anchor[3];
  kxu_rotVecMat(anchor, s.m->jnt_pos, s.d->xmat + 9);
  kxu_addTo3(anchor, s.d->xpos + 3);
  expectVec(anchor, {s.d->xanchor[0], s.d->xanchor[1], s.d->xanchor[2]});
  expectVec(s.d->xanchor, {0, -0.2 * std::sin(0.3), 1 + 0.2 * std::cos(0.3)});
}

TEST(Kinematics, MocapBodyFollowsMocapUnlessDisabled) {
  ModelBuilder b;
  int body = b.body(0, {1, 0, 0}, axisAngle({0, 0, 1}, 0.2));
  b.mocap(body);
  b.geom(body, kxGEOM_SPHERE, {0, 0.1, 0});
  Sim s(b.build());
  const Quat q = axisAngle({1, 0, 0}, 0.6);
  s.d->mocap_pos[0] = 4;
  s.d->mocap_pos[1] = 5;
  s.d->mocap_pos[2] = 6;
  for (int k = 0; k < 4; k++)
    s.d->mocap_quat[k] = 2 * q[k];
  kx_kinematics(s.m, s.d);
  expectVec(s.d->mocap_quat, {q[0], q[1], q[2], q[3]}, 1e-15);
  expectVec(s.d->xpos + 3, {4, 5, 6});
  expectVec(s.d->xquat + 4, {q[0], q[1], q[2], q[3]});
  expectVec(s.d->geom_xpos, {4, 5 + 0.1 * std::cos(0.6), 6 + 0.1 * std::sin(0.6)});

  s.m->opt.disableflags |= kxDSBL_MOCAP;
  kx_kinematics(s.m, s.d);
  expectVec(s.d->xpos + 3, {1, 0, 0});
  expectVec(s.d->xquat + 4, {std::cos(0.1), 0, 0, std::sin(0.1)});
}

// Inertial frames, geoms and sites: xpos[b] + xmat[b] p and R(xquat[b] q).
TEST(Kinematics, AttachedFramesComposeWithTheirBody) {
  Sim s(kxtest::makeMixedTree());
  kxtest::randomState(s.m, s.d, 31);
  kx_kinematics(s.m, s.d);
  auto check = [&](int body, const kxNum* lpos, const kxNum* lquat, const kxNum* xpos,
                   const kxNum* xmat) {
    kxNum q[4], p[3];
    kxu_mulQuat(q, s.d->xquat + 4 * body, lquat);
    std::vector<kxNum> mat = matOf(q);
    kxu_rotVecQuat(p, lpos, s.d->xquat + 4 * body);
    kxu_addTo3(p, s.d->xpos + 3 * body);
    expectVec(xpos, {p[0], p[1], p[2]});
    expectVec(xmat, mat);
  };
  for (int i = 1; i < s.m->nbody; i++) {
    check(i, s.m->body_ipos + 3 * i, s.m->body_iquat + 4 * i, s.d->xipos + 3 * i,
          s.d->ximat + 9 * i);
    // Body orientations are unit quaternions and xmat their matrices.
    EXPECT_NEAR(kxu_norm(s.d->xquat + 4 * i, 4), 1, 1e-15);
    expectVec(s.d->xmat + 9 * i, matOf(s.d->xquat + 4 * i));
  }
  ASSERT_GT(s.m->ngeom, 0);
  ASSERT_GT(s.m->nsite, 0);
  for (int g = 0; g < s.m->ngeom; g++) {
    check(s.m->geom_bodyid[g], s.m->geom_pos + 3 * g, s.m->geom_quat + 4 * g,
          s.d->geom_xpos + 3 * g, s.d->geom_xmat + 9 * g);
  }
  for (int i = 0; i < s.m->nsite; i++) {
    check(s.m->site_bodyid[i], s.m->site_pos + 3 * i, s.m->site_quat + 4 * i,
          s.d->site_xpos + 3 * i, s.d->site_xmat + 9 * i);
  }
}

TEST(Kinematics, UnknownJointTypeIsFatal) {
  kxtest::RecordingHandlers rec;
  ModelBuilder b;
  int body = b.body(0, {0, 0, 1});
  b.joint(body, kxJNT_HINGE);
  b.joint(body, kxJNT_HINGE);
  Sim s(b.build());
  // A free joint is valid only alone in its body: the compiler refuses this
  // model, a host's edit is met by the kinematics before anything is read.
  s.m->jnt_type[1] = kxJNT_FREE;
  kx_kinematics(s.m, s.d);
  ASSERT_EQ(rec.errors().size(), 1u);
  EXPECT_EQ(rec.errors()[0], "Unknown joint type 0");

  Sim bad(kxtest::makeHingeChain(2));
  bad.m->jnt_type[1] = 7;
  kx_kinematics(bad.m, bad.d);
  ASSERT_EQ(rec.errors().size(), 2u);
  EXPECT_EQ(rec.errors()[1], "Unknown joint type 7");
}

//---------------------------------- centres of mass ----------------------------

TEST(Kinematics, SubtreeCentresOfMassAreMassWeightedSums) {
  Sim s(kxtest::makeHumanoidTree());
  kxtest::randomState(s.m, s.d, 41);
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);
  EXPECT_EQ(s.d->pstack, 0);
  for (int b = 0; b < s.m->nbody; b++) {
    kxNum mass = 0, com[3] = {0, 0, 0};
    for (int c = 0; c < s.m->nbody; c++) {
      if (isAncestorOrSelf(s.m, b, c) || b == 0) {
        mass += s.m->body_mass[c];
        kxu_addToScl3(com, s.d->xipos + 3 * c, s.m->body_mass[c]);
      }
    }
    kxu_scl3(com, com, 1 / mass);
    expectVec(s.d->subtree_com + 3 * b, {com[0], com[1], com[2]});
  }
}

TEST(Kinematics, MasslessSubtreeIsCentredOnItsOwnCentreOfMass) {
  ModelBuilder b;
  int heavy = b.body(0, {0, 0, 1}, kIdentity, 2);
  b.joint(heavy, kxJNT_HINGE, {0, 1, 0});
  int light = b.body(heavy, {0.5, 0, 0}, kIdentity, 0, {0, 0, 0}, {0.1, 0.2, 0.3});
  b.joint(light, kxJNT_HINGE, {0, 1, 0});
  int lighter = b.body(light, {0.5, 0, 0}, kIdentity, 0, {0, 0, 0}, {0, 0, 0.4});
  b.joint(lighter, kxJNT_HINGE, {0, 1, 0});
  Sim s(b.build());
  kxtest::randomState(s.m, s.d, 43);
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);
  for (int i : {light, lighter}) {
    expectVec(s.d->subtree_com + 3 * i,
              {s.d->xipos[3 * i], s.d->xipos[3 * i + 1], s.d->xipos[3 * i + 2]}, 0);
  }
  expectVec(s.d->subtree_com + 3 * heavy, {s.d->xipos[3], s.d->xipos[4], s.d->xipos[5]});
}

// cinert about the tree's centre of mass r: R diag(I) R' + m (|d|^2 E - d d'),
// m d and m, with d = xipos - r.
TEST(Kinematics, BodyInertiasAreAboutTheTreeCentreOfMass) {
  Sim s(kxtest::makeMixedTree());
  kxtest::randomState(s.m, s.d, 45);
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);
  for (int i = 1; i < s.m->nbody; i++) {
    const kxNum* R = s.d->ximat + 9 * i;
    const kxNum* I = s.m->body_inertia + 3 * i;
    const kxNum mass = s.m->body_mass[i];
    kxNum dif[3];
    kxu_sub3(dif, s.d->xipos + 3 * i, s.d->subtree_com + 3 * s.m->body_rootid[i]);
    kxNum full[9];
    for (int a = 0; a < 3; a++) {
      for (int c = 0; c < 3; c++) {
        full[3 * a + c] = 0;
        for (int k = 0; k < 3; k++)
          full[3 * a + c] += R[3 * a + k] * I[k] * R[3 * c + k];
        full[3 * a + c] += mass * ((a == c ? kxu_dot3(dif, dif) : 0) - dif[a] * dif[c]);
      }
    }
    expectVec(s.d->cinert + 10 * i, {full[0], full[4], full[8], full[1], full[2], full[5],
                                     mass * dif[0], mass * dif[1], mass * dif[2], mass});
  }
}

// Two separate trees far from the origin: each dof axis is taken about the
// centre of mass of its own tree, never about the world origin.
TEST(Kinematics, MotionAxesAreAboutEachTreesCentreOfMass) {
  ModelBuilder b;
  int a1 = b.body(0, {10, 0, 0}, kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0, -0.2});
  b.joint(a1, kxJNT_HINGE, {0, 1, 0}, {0, 0, 0.1});
  int a2 = b.body(a1, {0, 0, -0.5}, kIdentity, 2);
  b.joint(a2, kxJNT_SLIDE, {0, 0, 1});
  int f = b.body(0, {-5, 3, 1}, axisAngle({0, 0, 1}, 0.5), 3, {0.1, 0.1, 0.1}, {0.1, 0, 0});
  b.joint(f, kxJNT_FREE);
  int ball = b.body(f, {0.4, 0, 0}, kIdentity, 1);
  b.joint(ball, kxJNT_BALL, {0, 0, 1}, {-0.1, 0, 0});
  Sim s(b.build());
  kxtest::randomState(s.m, s.d, 47);
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);

  const kxNum* r1 = s.d->subtree_com + 3 * a1;
  const kxNum* r2 = s.d->subtree_com + 3 * f;
  EXPECT_GT(std::fabs(r1[0]), 5);
  EXPECT_GT(std::fabs(r2[0] - r1[0]), 5);
  kxNum off[3], lin[3];
  // Hinge: (axis, axis x (r - anchor)).
  kxu_sub3(off, r1, s.d->xanchor);
  kxu_cross(lin, s.d->xaxis, off);
  expectVec(s.d->cdof, {s.d->xaxis[0], s.d->xaxis[1], s.d->xaxis[2], lin[0], lin[1], lin[2]});
  // Slide: (0, axis).
  expectVec(s.d->cdof + 6, {0, 0, 0, s.d->xaxis[3], s.d->xaxis[4], s.d->xaxis[5]});
  // Free: global translations, then the body's own axes about the second tree's com.
  for (int k = 0; k < 3; k++) {
    std::vector<kxNum> e(6, 0);
    e[3 + k] = 1;
    expectVec(s.d->cdof + 6 * (2 + k), e, 0);
  }
  for (int joint : {2, 3}) {
    const int body = s.m->jnt_bodyid[joint];
    const int dof = s.m->jnt_dofadr[joint] + (joint == 2 ? 3 : 0);
    kxu_sub3(off, r2, s.d->xanchor + 3 * joint);
    for (int k = 0; k < 3; k++) {
      const kxNum* xm = s.d->xmat + 9 * body;
      const kxNum c[3] = {xm[k], xm[3 + k], xm[6 + k]};
      kxu_cross(lin, c, off);
      expectVec(s.d->cdof + 6 * (dof + k), {c[0], c[1], c[2], lin[0], lin[1], lin[2]});
    }
  }
}

//---------------------------------- cameras and lights -------------------------

TEST(Kinematics, TargetCameraAboveItsTargetLooksStraightDown) {
  ModelBuilder b;
  int target = b.body(0, {1, 2, 0});
  b.joint(target, kxJNT_FREE);
  // Each camera has its own orientation in the body; the target mode
  // overrides it the same way for both.
  const int c0 = b.camera(0, kxCAMLIGHT_TARGETBODY, {1, 2, 5}, kIdentity, target);
  const int c1 = b.camera(0, kxCAMLIGHT_TARGETBODY, {1, 2, 5}, axisAngle({1, 0, 0}, 0.7), target);
  Sim s(b.build());
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);
  kx_camlight(s.m, s.d);
  for (int c : {c0, c1}) {
    const kxNum* mat = s.d->cam_xmat + 9 * c;
    // The camera's z axis (third column) points up: it looks along -z, down.
    expectVec(s.d->cam_xpos + 3 * c, {1, 2, 5});
    EXPECT_NEAR(mat[2], 0, 1e-12) << c;
    EXPECT_NEAR(mat[5], 0, 1e-12) << c;
    EXPECT_NEAR(mat[8], 1, 1e-12) << c;
  }
  // With the first camera's frame equal to the world, the turn is the identity.
  expectVec(s.d->cam_xmat, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // The second camera's matrix, R(cam_quat * turn), is still a rotation.
  kxNum prod[9];
  kxu_mulMatMatT(prod, s.d->cam_xmat + 9, s.d->cam_xmat + 9, 3, 3, 3);
  expectVec(prod, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

TEST(Kinematics, TargetCameraPointsAtTheTargetFromAnywhere) {
  ModelBuilder b;
  int target = b.body(0, {0, 0, 0}, kIdentity, 1, {0.1, 0.1, 0.1}, {0.3, 0, 0});
  b.joint(target, kxJNT_FREE);
  int holder = b.body(0, {2, -1, 3}, axisAngle({0, 1, 0}, 0.3));
  b.joint(holder, kxJNT_HINGE, {0, 0, 1});
  b.camera(holder, kxCAMLIGHT_TARGETBODY, {0.1, 0.2, 0}, axisAngle({0, 0, 1}, 1.0), target);
  b.camera(holder, kxCAMLIGHT_TARGETBODYCOM, {0.1, 0.2, 0}, kIdentity, target);
  b.camera(holder, kxCAMLIGHT_TARGETBODY, {0.1, 0.2, 0}, kIdentity, -1);  // no target: fixed
  Sim s(b.build());
  kxtest::randomState(s.m, s.d, 51);
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);
  kx_camlight(s.m, s.d);
  for (int c = 0; c < 2; c++) {
    const kxNum* p = c == 0 ? s.d->xpos + 3 * target : s.d->subtree_com + 3 * target;
    kxNum v[3];
    kxu_sub3(v, s.d->cam_xpos + 3 * c, p);
    kxu_normalize3(v);
    const kxNum* mat = s.d->cam_xmat + 9 * c;
    expectVec(v, {mat[2], mat[5], mat[8]});
  }
  kxNum xmat[9], xpos[3];
  kx_local2Global(s.d, xpos, xmat, s.m->cam_pos + 6, s.m->cam_quat + 8, holder);
  expectVec(s.d->cam_xmat + 18, std::vector<kxNum>(xmat, xmat + 9), 0);
  expectVec(s.d->cam_xpos + 6, {xpos[0], xpos[1], xpos[2]}, 0);
}

TEST(Kinematics, TrackingCamerasFollowPositionKeepOrientation) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 1}, kIdentity, 1, {0.1, 0.1, 0.1}, {0.2, 0, 0});
  b.joint(body, kxJNT_FREE);
  b.camera(body, kxCAMLIGHT_TRACK, {0, 0, 0});
  b.camera(body, kxCAMLIGHT_TRACKCOM, {0, 0, 0});
  b.light(body, kxCAMLIGHT_TRACK, {0, 0, 0});
  b.light(body, kxCAMLIGHT_TRACKCOM, {0, 0, 0});
  Sim s(b.build());
  const kxNum pos0[3] = {1, 2, 3}, poscom0[3] = {-1, 0, 2};
  const kxNum mat0[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 3; k++) {
    s.m->cam_pos0[k] = s.m->light_pos0[k] = pos0[k];
    s.m->cam_poscom0[3 + k] = s.m->light_poscom0[3 + k] = poscom0[k];
  }
  for (int k = 0; k < 9; k++)
    s.m->cam_mat0[k] = s.m->cam_mat0[9 + k] = mat0[k];
  for (int l = 0; l < 2; l++) {
    s.m->light_dir0[3 * l] = 0;
    s.m->light_dir0[3 * l + 1] = 3;
    s.m->light_dir0[3 * l + 2] = 4;
  }
  kxtest::randomState(s.m, s.d, 53);
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);
  kx_camlight(s.m, s.d);
  const kxNum* xpos = s.d->xpos + 3;
  const kxNum* com = s.d->subtree_com + 3;
  expectVec(s.d->cam_xpos, {xpos[0] + 1, xpos[1] + 2, xpos[2] + 3});
  expectVec(s.d->cam_xpos + 3, {com[0] - 1, com[1], com[2] + 2});
  expectVec(s.d->cam_xmat, std::vector<kxNum>(mat0, mat0 + 9), 0);
  expectVec(s.d->cam_xmat + 9, std::vector<kxNum>(mat0, mat0 + 9), 0);
  expectVec(s.d->light_xpos, {xpos[0] + 1, xpos[1] + 2, xpos[2] + 3});
  expectVec(s.d->light_xpos + 3, {com[0] - 1, com[1], com[2] + 2});
  expectVec(s.d->light_xdir, {0, 0.6, 0.8});
  expectVec(s.d->light_xdir + 3, {0, 0.6, 0.8});
}

TEST(Kinematics, LightDirectionsAreUnitAndPointAtTheirTarget) {
  ModelBuilder b;
  int target = b.body(0, {3, 4, 0}, kIdentity, 1, {0.1, 0.1, 0.1}, {0, 0, 1});
  b.joint(target, kxJNT_FREE);
  int holder = b.body(0, {0, 0, 2}, axisAngle({0, 0, 1}, kPi / 2));
  b.light(holder, kxCAMLIGHT_FIXED, {1, 0, 0}, {2, 0, 0});
  b.light(holder, kxCAMLIGHT_TARGETBODY, {0, 0, 0}, {0, 0, -1}, target);
  b.light(holder, kxCAMLIGHT_TARGETBODYCOM, {0, 0, 0}, {0, 0, -1}, target);
  b.light(holder, kxCAMLIGHT_FIXED, {0, 0, 0}, {0, 0, -1});
  Sim s(b.build());
  kxu_zero3(s.m->light_dir + 9);  // a host's edit: the compiler refuses a zero direction
  kx_kinematics(s.m, s.d);
  kx_comPos(s.m, s.d);
  kx_camlight(s.m, s.d);
  // Fixed: rotated with the body (a quarter turn about z), made unit.
  expectVec(s.d->light_xpos, {0, 1, 2});
  expectVec(s.d->light_xdir, {0, 1, 0});
  // Target body: from the light at (0, 0, 2) towards (3, 4, 0).
  const kxNum n = std::sqrt(9 + 16 + 4);
  expectVec(s.d->light_xdir + 3, {3 / n, 4 / n, -2 / n});
  // Target com (3, 4, 1).
  const kxNum nc = std::sqrt(9 + 16 + 1);
  expectVec(s.d->light_xdir + 6, {3 / nc, 4 / nc, -1 / nc});
  // A zero direction becomes (1, 0, 0).
  expectVec(s.d->light_xdir + 9, {1, 0, 0}, 0);
}

}  // namespace
