// Perturbation: the reference pose from the selection, mouse moves of it,
// the spring-damper force against finite-difference velocities, the direct
// pose change checked through kinematics, and stale selections.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "fixtures/visual.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::ModelBuilder;
using kxtest::Sim;
using kxtest::Viz;

constexpr kxNum kPi = 3.14159265358979323846;

void expectVec(const kxNum* v, std::vector<kxNum> want, kxNum tol) {
  for (int k = 0; k < static_cast<int>(want.size()); k++)
    EXPECT_NEAR(v[k], want[k], tol) << "component " << k;
}

// Orientation of body b's inertial frame.
std::vector<kxNum> inertialQuat(const kxModel* m, const kxData* d, int b) {
  std::vector<kxNum> q(4);
  kxu_mulQuat(q.data(), d->xquat + 4 * b, m->body_iquat + 4 * b);
  kxu_normalize(q.data(), 4);
  return q;
}

// Rotation angle between two unit quaternions, in [0, pi].
kxNum angleBetween(const kxNum* a, const kxNum* b) {
  return 2 * std::acos(std::fmin(1, std::fabs(kxu_dot(a, b, 4))));
}

// A free root whose centre of mass is off its frame, a welded heavy body
// far to its side (so the tree's centre of mass is away from the root's),
// a hinge child, and a separate mocap body. Bodies: 1 root, 2 weld,
// 3 hinge child, 4 mocap.
kxModel* perturbModel() {
  ModelBuilder b;
  const kxNum c = std::cos(0.35), s = std::sin(0.35);
  int root =
      b.body(0, {0.2, -0.1, 1}, {c, s, 0, 0}, 1.5, {0.1, 0.2, 0.15}, {0.1, 0.05, 0}, {c, 0, 0, s});
  b.joint(root, kxJNT_FREE);
  b.body(root, {0.8, 0, 0}, kIdentity, 4, {0.05, 0.05, 0.05});
  int child =
      b.body(root, {0, 0.3, 0}, kIdentity, 0.5, {0.01, 0.01, 0.02}, {0, 0.1, 0}, {c, 0, s, 0});
  b.joint(child, kxJNT_HINGE, {1, 0, 0});
  int mocap = b.body(0, {1, 1, 1});
  b.mocap(mocap);
  kxModel* m = b.build();
  for (int i = 1; i < m->nbody; i++) {
    m->body_invweight0[2 * i] = 0.5;
    m->body_invweight0[2 * i + 1] = 2;
  }
  return m;
}

struct PerturbFixture {
  PerturbFixture() : s(perturbModel()) {
    kxtest::randomState(s.m, s.d, 5);
    stage();
    kxv_updateCamera(s.m, s.d, &v.cam, &v.scn);
  }
  void stage() {
    s.positions();
    kx_comVel(s.m, s.d);
  }
  Sim s;
  Viz v;
};

TEST(VisualPerturb, DefaultsAndInit) {
  kxvPerturb p;
  kxv_defaultPerturb(&p);
  EXPECT_EQ(p.select, 0);
  EXPECT_EQ(p.active, 0);
  expectVec(p.refquat, {1, 0, 0, 0}, 0);
  expectVec(p.refpos, {0, 0, 0}, 0);
  expectVec(p.localpos, {0, 0, 0}, 0);
  EXPECT_EQ(p.scale, 1);

  PerturbFixture f;
  kxvPerturb& pert = f.v.pert;
  pert.select = 3;
  kxv_initPerturb(f.s.m, f.s.d, &f.v.scn, &pert);
  const kxNum* xipos = f.s.d->xipos + 9;
  expectVec(pert.refpos, {xipos[0], xipos[1], xipos[2]}, 0);
  expectVec(pert.refquat, inertialQuat(f.s.m, f.s.d, 3), 1e-15);
  kxNum head[3], forward[3], dif[3];
  kxv_cameraInModel(head, forward, &f.v.scn);
  kxu_sub3(dif, xipos, head);
  EXPECT_NEAR(pert.scale, kxv_frustumHeight(&f.v.scn) * kxu_dot3(forward, dif), 1e-12);
}

TEST(VisualPerturb, ForceDampsTheVelocityOfTheBodysCentreOfMass) {
  // The reference is the current pose, so only the damping terms remain:
  // force = -(sqrt(k) / w) v, torque = -(sqrt(kr) / wr) omega, with v and
  // omega of the root's centre of mass from central differences of xipos
  // and xquat along qvel.
  PerturbFixture f;
  const kxModel* m = f.s.m;
  kxData* d = f.s.d;
  const int b = 1;
  const kxNum h = 1e-6;
  kxNum xip[2][3], xq[2][4];
  for (int k = 0; k < 2; k++) {
    kxtest::atAdvancedPositions(m, d, k ? h : -h, [&] {
      kx_kinematics(m, d);
      kxu_copy3(xip[k], d->xipos + 3 * b);
      kxu_copy(xq[k], d->xquat + 4 * b, 4);
    });
  }
  f.stage();
  kxNum v[3], omega[3], neg[4], rel[4];
  for (int k = 0; k < 3; k++)
    v[k] = (xip[1][k] - xip[0][k]) / (2 * h);
  kxu_negQuat(neg, xq[0]);
  kxu_mulQuat(rel, xq[1], neg);  // global rotation over 2h
  kxu_quat2Vel(omega, rel, 2 * h);
  // The test is only sharp if the shift to the body's centre of mass
  // matters: the velocity at the tree's centre of mass is far from v.
  kxNum naive[3];
  kxu_sub3(naive, d->cvel + 6 * b + 3, v);
  ASSERT_GT(kxu_norm3(naive), 0.1);

  kxvPerturb& pert = f.v.pert;
  pert.select = b;
  pert.active = kxPERT_TRANSLATE | kxPERT_ROTATE;
  kxv_initPerturb(m, d, &f.v.scn, &pert);
  kxv_applyPerturbForce(m, d, &pert);
  const kxNum k = m->vis.map.stiffness, kr = m->vis.map.stiffnessrot;
  const kxNum* frc = d->xfrc_applied + 6 * b;
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(frc[i], -std::sqrt(k) / 0.5 * v[i], 1e-6) << i;
    EXPECT_NEAR(frc[3 + i], -std::sqrt(kr) / 2 * omega[i], 1e-6) << i;
  }
}

TEST(VisualPerturb, SpringTermsAndActiveParts) {
  // At rest, 0.1 off along x and 0.3 rad off about z.
  struct Case {
    int active;
    bool force, torque;
  };
  for (const Case& c : {Case{kxPERT_TRANSLATE, true, false}, Case{kxPERT_ROTATE, false, true},
                        Case{kxPERT_TRANSLATE | kxPERT_ROTATE, true, true}}) {
    PerturbFixture f;
    const kxModel* m = f.s.m;
    kxData* d = f.s.d;
    for (int i = 0; i < m->nv; i++)
      d->qvel[i] = 0;
    f.stage();
    kxvPerturb& pert = f.v.pert;
    pert.select = 3;
    kxv_initPerturb(m, d, &f.v.scn, &pert);
    pert.refpos[0] += 0.1;
    kxNum turn[4], q[4];
    const kxNum z[3] = {0, 0, 1};
    kxu_axisAngle2Quat(turn, z, 0.3);
    kxu_mulQuat(q, turn, pert.refquat);
    kxu_copy(pert.refquat, q, 4);
    pert.active = c.active;
    kxv_applyPerturbForce(m, d, &pert);
    const kxNum fk = m->vis.map.stiffness / 0.5, tk = m->vis.map.stiffnessrot / 2;
    const kxNum* frc = d->xfrc_applied + 18;
    expectVec(frc, {c.force ? 0.1 * fk : 0, 0, 0}, 1e-10);
    expectVec(frc + 3, {0, 0, c.torque ? 0.3 * tk : 0}, 1e-10);
    if (!c.force) {
      EXPECT_TRUE(kxu_isZero(frc, 3));
    }
  }
}

TEST(VisualPerturb, RotationNeverLeadsByMoreThanAQuarterTurn) {
  PerturbFixture f;
  const kxModel* m = f.s.m;
  kxvPerturb& pert = f.v.pert;
  pert.select = 3;
  kxv_initPerturb(m, f.s.d, &f.v.scn, &pert);
  const std::vector<kxNum> body = inertialQuat(m, f.s.d, 3);
  // A small move turns by pi |v| = 0.1 pi.
  kxv_movePerturb(m, f.s.d, kxMOUSE_ROTATE_V, 0.1, 0, &f.v.scn, &pert);
  EXPECT_NEAR(angleBetween(pert.refquat, body.data()), 0.1 * kPi, 1e-9);
  for (int i = 0; i < 20; i++) {
    kxv_movePerturb(m, f.s.d, i % 3 ? kxMOUSE_ROTATE_V : kxMOUSE_ROTATE_H, 0.13, -0.07, &f.v.scn,
                    &pert);
    EXPECT_LE(angleBetween(pert.refquat, body.data()), 0.5 * kPi + 1e-9) << i;
    EXPECT_NEAR(kxu_norm(pert.refquat, 4), 1, 1e-12);
  }
  // A large move from the body's orientation stops at exactly a quarter turn.
  kxu_copy(pert.refquat, body.data(), 4);
  kxv_movePerturb(m, f.s.d, kxMOUSE_ROTATE_H, 0.9, 0, &f.v.scn, &pert);
  EXPECT_NEAR(angleBetween(pert.refquat, body.data()), 0.5 * kPi, 1e-9);
}

TEST(VisualPerturb, MoveShiftsTheReferenceByScale) {
  PerturbFixture f;
  kxvPerturb& pert = f.v.pert;
  pert.select = 1;
  pert.scale = 2;
  // The default camera's horizontal forward is +y, its right +x.
  kxv_movePerturb(f.s.m, f.s.d, kxMOUSE_MOVE_V, 0.1, 0.2, &f.v.scn, &pert);
  expectVec(pert.refpos, {0.2, 0, -0.4}, 1e-6);
  kxv_movePerturb(f.s.m, f.s.d, kxMOUSE_MOVE_H, 0, 0.1, &f.v.scn, &pert);
  expectVec(pert.refpos, {0.2, -0.2, -0.4}, 1e-6);
  kxv_movePerturb(f.s.m, f.s.d, kxMOUSE_ZOOM, 0.5, 0.5, &f.v.scn, &pert);
  expectVec(pert.refpos, {0.2, -0.2, -0.4}, 1e-6);
}

// After the pose change and kinematics, the selected body's inertial frame
// sits at the reference.
void expectAtReference(const kxModel* m, kxData* d, const kxvPerturb& pert) {
  kx_kinematics(m, d);
  const int b = pert.select;
  expectVec(d->xipos + 3 * b, {pert.refpos[0], pert.refpos[1], pert.refpos[2]}, 1e-10);
  std::vector<kxNum> q = inertialQuat(m, d, b);
  EXPECT_NEAR(angleBetween(q.data(), pert.refquat), 0, 1e-7);
}

TEST(VisualPerturb, PoseMovesAFreeBodyOrItsTreeWhenPaused) {
  const kxNum c = std::cos(0.4), s = std::sin(0.4);
  const kxNum target[4] = {c, 0, s * 0.6, s * 0.8};
  for (int select : {1, 3}) {
    PerturbFixture f;
    kxvPerturb& pert = f.v.pert;
    pert.select = select;
    pert.active = kxPERT_TRANSLATE;
    kxv_initPerturb(f.s.m, f.s.d, &f.v.scn, &pert);
    pert.refpos[0] += 0.3;
    pert.refpos[2] -= 0.2;
    kxu_copy(pert.refquat, target, 4);
    const std::vector<kxNum> before(f.s.d->qpos, f.s.d->qpos + f.s.m->nq);
    kxv_applyPerturbPose(f.s.m, f.s.d, &pert, 0);
    EXPECT_EQ(std::vector<kxNum>(f.s.d->qpos, f.s.d->qpos + f.s.m->nq), before);
    kxv_applyPerturbPose(f.s.m, f.s.d, &pert, 1);
    SCOPED_TRACE(select);
    expectAtReference(f.s.m, f.s.d, pert);
    // The hinge of the child is untouched: the tree moved rigidly.
    EXPECT_EQ(f.s.d->qpos[7], before[7]);
  }
}

TEST(VisualPerturb, PoseMovesAMocapBodyEvenWhenRunning) {
  PerturbFixture f;
  kxvPerturb& pert = f.v.pert;
  pert.select = 4;
  pert.active = kxPERT_ROTATE;
  kxv_initPerturb(f.s.m, f.s.d, &f.v.scn, &pert);
  pert.refpos[1] += 0.5;
  const kxNum half = std::sqrt(0.5);
  const kxNum target[4] = {half, half, 0, 0};
  kxu_copy(pert.refquat, target, 4);
  kxv_applyPerturbPose(f.s.m, f.s.d, &pert, 0);
  expectVec(f.s.d->mocap_pos, {1, 1.5, 1}, 1e-12);
  expectVec(f.s.d->mocap_quat, {half, half, 0, 0}, 1e-12);
  expectAtReference(f.s.m, f.s.d, pert);
}

TEST(VisualPerturb, PoseLeavesABodyOutsideAFreeTreeAlone) {
  Sim s(kxtest::makeHingeChain(3));
  kxtest::randomState(s.m, s.d, 2);
  s.positions();
  Viz v;
  v.pert.select = 2;
  v.pert.active = kxPERT_TRANSLATE;
  v.pert.refpos[0] = 5;
  const std::vector<kxNum> before(s.d->qpos, s.d->qpos + s.m->nq);
  kxv_applyPerturbPose(s.m, s.d, &v.pert, 1);
  EXPECT_EQ(std::vector<kxNum>(s.d->qpos, s.d->qpos + s.m->nq), before);
}

TEST(VisualPerturb, StaleSelectionsAreIgnored) {
  PerturbFixture f;
  const kxModel* m = f.s.m;
  kxData* d = f.s.d;
  for (int select : {m->nbody, m->nbody + 100, -1}) {
    kxtest::RecordingHandlers handlers;
    kxvPerturb& pert = f.v.pert;
    kxv_defaultPerturb(&pert);
    pert.select = select;
    pert.active = kxPERT_TRANSLATE | kxPERT_ROTATE;
    pert.refpos[0] = 9;
    const kxvPerturb copy = pert;
    const std::vector<kxNum> qpos(d->qpos, d->qpos + m->nq);
    kxv_initPerturb(m, d, &f.v.scn, &pert);
    kxv_movePerturb(m, d, kxMOUSE_ROTATE_V, 0.9, 0.9, &f.v.scn, &pert);
    kxv_movePerturb(m, d, kxMOUSE_MOVE_V, 0.1, 0.1, &f.v.scn, &pert);
    kxv_applyPerturbPose(m, d, &pert, 1);
    kxv_applyPerturbForce(m, d, &pert);
    EXPECT_EQ(std::vector<kxNum>(d->qpos, d->qpos + m->nq), qpos);
    EXPECT_TRUE(kxu_isZero(d->xfrc_applied, 6 * m->nbody));
    EXPECT_EQ(pert.select, copy.select);
    EXPECT_TRUE(handlers.errors().empty());
  }
}

}  // namespace
