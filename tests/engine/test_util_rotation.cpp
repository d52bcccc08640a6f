// Quaternions, rotation matrices, poses and spatial transforms, and the
// internal spatial algebra of the dynamics.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "kivaro.h"
#include "util_spatial.h"

namespace {

const kxNum kPi = 3.14159265358979323846;

// Random unit quaternion from a normalised Gaussian 4-vector.
void randomQuat(std::mt19937& gen, kxNum q[4]) {
  std::normal_distribution<kxNum> dist;
  for (int i = 0; i < 4; i++) {
    q[i] = dist(gen);
  }
  kxu_normalize(q, 4);
}

// Distance between two rotations given as quaternions, q and -q being equal.
kxNum quatDist(const kxNum a[4], const kxNum b[4]) {
  kxNum plus = 0, minus = 0;
  for (int i = 0; i < 4; i++) {
    plus = std::fmax(plus, std::fabs(a[i] - b[i]));
    minus = std::fmax(minus, std::fabs(a[i] + b[i]));
  }
  return std::fmin(plus, minus);
}

// Rotations of unit quaternions go through a handful of products and one
// square root: errors stay within a few eps; 1e-14 leaves a margin of ~50.
constexpr kxNum kRotTol = 1e-14;

//---------------------------------- quaternions and matrices ------------------

TEST(UtilRotation, QuatMatRoundTripInEveryBranch) {
  // Each case selects one branch of the matrix-to-quaternion conversion:
  // positive trace, then the largest diagonal entry x, y or z. Angles near pi
  // make the trace negative.
  struct Case {
    const char* name;
    kxNum axis[3];
    kxNum angle;
  };
  const Case cases[] = {
      {"trace", {0.48, 0.6, 0.64}, 0.9}, {"x", {0.96, 0.28, 0}, 3.0},
      {"y", {0.28, 0.96, 0}, 3.0},       {"z", {0, 0.6, 0.8}, 3.1},
      {"half turn x", {1, 0, 0}, kPi},   {"half turn z", {0, 0, 1}, kPi},
      {"identity", {1, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kxNum q[4], mat[9], back[4];
    kxu_axisAngle2Quat(q, c.axis, c.angle);
    kxu_quat2Mat(mat, q);
    kxu_mat2Quat(back, mat);
    EXPECT_LE(quatDist(q, back), kRotTol);
  }

  std::mt19937 gen(1);
  for (int trial = 0; trial < 200; trial++) {
    kxNum q[4], mat[9], back[4];
    randomQuat(gen, q);
    kxu_quat2Mat(mat, q);
    kxu_mat2Quat(back, mat);
    EXPECT_LE(quatDist(q, back), kRotTol) << "trial " << trial;
  }
}

TEST(UtilRotation, HalfTurnAboutYTakesItsBranch) {
  const kxNum mat[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
  kxNum q[4];
  kxu_mat2Quat(q, mat);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 1);
  EXPECT_EQ(q[3], 0);
}

// The product composes rotations: R(q1 q2) = R(q1) R(q2), and rotating by
// the matrix equals the sandwich q (0, v) q*.
TEST(UtilRotation, QuatProductComposesMatrices) {
  std::mt19937 gen(2);
  for (int trial = 0; trial < 20; trial++) {
    kxNum q1[4], q2[4], q12[4], m1[9], m2[9], m12[9], prod[9];
    randomQuat(gen, q1);
    randomQuat(gen, q2);
    kxu_mulQuat(q12, q1, q2);
    kxu_quat2Mat(m1, q1);
    kxu_quat2Mat(m2, q2);
    kxu_quat2Mat(m12, q12);
    kxu_mulMatMat(prod, m1, m2, 3, 3, 3);
    for (int i = 0; i < 9; i++) {
      EXPECT_NEAR(m12[i], prod[i], kRotTol);
    }

    const kxNum v[3] = {0.3, -1.2, 2.0};
    kxNum rotated[3], tmp[4], conj[4], sandwich[4];
    kxu_rotVecQuat(rotated, v, q1);
    kxu_mulQuatAxis(tmp, q1, v);
    kxu_negQuat(conj, q1);
    kxu_mulQuat(sandwich, tmp, conj);
    EXPECT_NEAR(sandwich[0], 0, 4 * kRotTol);  // |v| is about 2.4
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(rotated[i], sandwich[i + 1], 4 * kRotTol);
    }
  }
}

//---------------------------------- velocity and integration ------------------

TEST(UtilRotation, QuatIntegrateThenInverseReturnsStart) {
  std::mt19937 gen(4);
  std::uniform_real_distribution<kxNum> dist(-3, 3);
  for (int trial = 0; trial < 50; trial++) {
    kxNum q0[4], q[4], vel[3], neg[3];
    randomQuat(gen, q0);
    for (int i = 0; i < 3; i++) {
      vel[i] = dist(gen);
      neg[i] = -vel[i];
    }
    kxu_copy(q, q0, 4);
    kxu_quatIntegrate(q, vel, 0.3);
    kxu_quatIntegrate(q, neg, 0.3);
    // Two products, two normalisations and sin/cos of the same angle.
    EXPECT_LE(quatDist(q, q0), kRotTol) << "trial " << trial;
  }
}

// quat2Vel recovers the local velocity from the relative rotation q0* q1
// produced by integration, as long as |vel| dt is below pi.
TEST(UtilRotation, Quat2VelInvertsQuatIntegrate) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<kxNum> dist(-4, 4);
  const kxNum dt = 0.5;  // |vel| dt < 0.5 * 4 * sqrt(3) < pi
  for (int trial = 0; trial < 50; trial++) {
    kxNum q0[4], q1[4], conj[4], rel[4], vel[3], back[3];
    randomQuat(gen, q0);
    for (kxNum& v : vel) {
      v = dist(gen);
    }
    kxu_copy(q1, q0, 4);
    kxu_quatIntegrate(q1, vel, dt);
    kxu_negQuat(conj, q0);
    kxu_mulQuat(rel, conj, q1);
    kxu_quat2Vel(back, rel, dt);
    // Velocities up to 7 from an angle through atan2, divided by dt.
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(back[i], vel[i], 1e-13) << "trial " << trial;
    }
  }
}

// derivQuat is the time derivative of quatIntegrate: a forward difference
// with step h has error about h |vel|^2 / 8 per component.
TEST(UtilRotation, DerivQuatMatchesIntegrationStep) {
  kxNum q0[4] = {0.5, -0.5, 0.5, 0.5}, q[4], deriv[4];
  const kxNum vel[3] = {1.0, -2.0, 0.5};
  const kxNum h = 1e-7;
  kxu_copy(q, q0, 4);
  kxu_quatIntegrate(q, vel, h);
  kxu_derivQuat(deriv, q0, vel);
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR((q[i] - q0[i]) / h, deriv[i], 1e-6);
  }
}

TEST(UtilRotation, Quat2VelCases) {
  struct Case {
    const char* name;
    kxNum quat[4];
    kxNum dt;
    kxNum vel[3];
  };
  const Case cases[] = {
      {"about x", {std::cos(0.6), std::sin(0.6), 0, 0}, 2, {0.6, 0, 0}},
      // A turn of 4 rad about x (w < 0) is the turn of 4 - 2 pi rad.
      {"long turn", {std::cos(2.0), std::sin(2.0), 0, 0}, 1, {4 - 2 * kPi, 0, 0}},
      // The same rotation with the other sign of the quaternion.
      {"negated", {-std::cos(2.0), -std::sin(2.0), 0, 0}, 1, {4 - 2 * kPi, 0, 0}},
      {"identity", {1, 0, 0, 0}, 0.1, {0, 0, 0}},
      {"negated identity", {-1, 0, 0, 0}, 0.1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    kxNum res[3];
    kxu_quat2Vel(res, c.quat, c.dt);
    for (int i = 0; i < 3; i++) {
      // atan2 of sine and cosine of the angle: exact to a few eps.
      EXPECT_NEAR(res[i], c.vel[i], 1e-15 * 8) << c.name << " component " << i;
    }
  }
}

TEST(UtilRotation, QuatZ2VecCases) {
  struct Case {
    const char* name;
    kxNum vec[3];
    kxNum quat[4];
  };
  const kxNum h = std::sqrt(0.5);
  const Case cases[] = {
      {"down", {0, 0, -5}, {0, 1, 0, 0}},   {"up", {0, 0, 3}, {1, 0, 0, 0}},
      {"zero", {0, 0, 0}, {1, 0, 0, 0}},    {"tiny", {1e-15, 0, 0}, {1, 0, 0, 0}},
      {"x axis", {2, 0, 0}, {h, 0, h, 0}},   // quarter turn about y
      {"y axis", {0, 1, 0}, {h, -h, 0, 0}},  // quarter turn about -x
  };
  for (const auto& c : cases) {
    kxNum q[4];
    kxu_quatZ2Vec(q, c.vec);
    for (int i = 0; i < 4; i++) {
      EXPECT_NEAR(q[i], c.quat[i], 1e-15) << c.name << " component " << i;
    }
  }

  // General directions: z is carried onto the direction, by a rotation
  // about an axis perpendicular to z (no twist about z).
  std::mt19937 gen(6);
  std::normal_distribution<kxNum> dist;
  for (int trial = 0; trial < 50; trial++) {
    kxNum vec[3] = {dist(gen), dist(gen), dist(gen)}, q[4], z[3], dir[3];
    const kxNum ez[3] = {0, 0, 1};
    kxu_quatZ2Vec(q, vec);
    kxu_rotVecQuat(z, ez, q);
    kxu_copy3(dir, vec);
    kxu_normalize3(dir);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(z[i], dir[i], kRotTol);
    }
    EXPECT_EQ(q[3], 0);
  }
}

//---------------------------------- poses -------------------------------------

TEST(UtilRotation, PoseTimesInverseIsIdentity) {
  std::mt19937 gen(8);
  std::uniform_real_distribution<kxNum> dist(-2, 2);
  for (int trial = 0; trial < 20; trial++) {
    kxNum pos[3] = {dist(gen), dist(gen), dist(gen)}, quat[4];
    randomQuat(gen, quat);
    kxNum ipos[3], iquat[4], rpos[3], rquat[4];
    kxu_negPose(ipos, iquat, pos, quat);
    const kxNum identity[4] = {1, 0, 0, 0};
    for (int order = 0; order < 2; order++) {
      if (order == 0) {
        kxu_mulPose(rpos, rquat, pos, quat, ipos, iquat);
      } else {
        kxu_mulPose(rpos, rquat, ipos, iquat, pos, quat);
      }
      EXPECT_LE(quatDist(rquat, identity), kRotTol);
      for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(rpos[i], 0, 4 * kRotTol);  // positions up to 2*sqrt(3)
      }
    }
  }
}

// A point mapped by the product pose equals the point mapped by pose 2 and
// then by pose 1.
TEST(UtilRotation, MulPoseComposesPointTransforms) {
  std::mt19937 gen(10);
  std::uniform_real_distribution<kxNum> dist(-2, 2);
  kxNum p1[3] = {dist(gen), dist(gen), dist(gen)}, p2[3] = {dist(gen), dist(gen), dist(gen)};
  kxNum q1[4], q2[4], p12[3], q12[4];
  randomQuat(gen, q1);
  randomQuat(gen, q2);
  kxu_mulPose(p12, q12, p1, q1, p2, q2);
  const kxNum v[3] = {0.7, -0.1, 1.3};
  kxNum direct[3], inner[3], twice[3];
  kxu_trnVecPose(direct, p12, q12, v);
  kxu_trnVecPose(inner, p2, q2, v);
  kxu_trnVecPose(twice, p1, q1, inner);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(direct[i], twice[i], 8 * kRotTol);
  }
}

//---------------------------------- spatial transform -------------------------

TEST(UtilSpatial, TransformMovesRigidMotionAndForce) {
  const kxNum oldpos[3] = {1, 2, 3}, newpos[3] = {-1, 0.5, 2};
  const kxNum motion[6] = {0.3, -0.2, 0.5, 1, 2, -1};   // (w, v at oldpos)
  const kxNum force[6] = {0.1, 0.4, -0.3, 2, -1, 0.5};  // (torque about oldpos, f)
  kxNum r[3];                                           // oldpos - newpos
  kxu_sub3(r, oldpos, newpos);

  // Velocity of the rigid body at newpos: v + w x (newpos - oldpos), which
  // is v + (oldpos - newpos) x w.
  kxNum m[6], expect[3];
  kxu_transformSpatial(m, motion, 0, newpos, oldpos, nullptr);
  kxu_cross(expect, r, motion);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(m[i], motion[i]);
    EXPECT_NEAR(m[3 + i], motion[3 + i] + expect[i], 1e-15 * 16);
  }

  // Torque about newpos: torque + (oldpos - newpos) x f.
  kxNum f[6];
  kxu_transformSpatial(f, force, 1, newpos, oldpos, nullptr);
  kxu_cross(expect, r, force + 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(f[i], force[i] + expect[i], 1e-15 * 16);
    EXPECT_EQ(f[3 + i], force[3 + i]);
  }

  // Power is frame independent: the same with a rotation to the new frame.
  kxNum quat[4] = {0.5, 0.5, -0.5, 0.5}, rot[9];
  kxu_quat2Mat(rot, quat);
  kxu_transformSpatial(m, motion, 0, newpos, oldpos, rot);
  kxu_transformSpatial(f, force, 1, newpos, oldpos, rot);
  EXPECT_NEAR(kxu_dot(m, f, 6), kxu_dot(motion, force, 6), 1e-14);
}

// Duality of the two cross products: (v x* f) . m = -f . (v x m).
TEST(UtilSpatial, ForceCrossIsDualOfMotionCross) {
  std::mt19937 gen(12);
  std::uniform_real_distribution<kxNum> dist(-1, 1);
  kxNum v[6], f[6], m[6], vf[6], vm[6];
  for (int i = 0; i < 6; i++) {
    v[i] = dist(gen);
    f[i] = dist(gen);
    m[i] = dist(gen);
  }
  kxu_forceCross(vf, v, f);
  kxu_motionCross(vm, v, m);
  EXPECT_NEAR(kxu_dot(vf, m, 6), -kxu_dot(f, vm, 6), 1e-15 * 16);

  // v x v = 0 for motions.
  kxu_motionCross(vm, v, v);
  for (kxNum x : vm) {
    EXPECT_NEAR(x, 0, 1e-15 * 4);
  }
}

// A body with principal inertia (frame mat) and mass, its centre of mass at
// dif from the reference point, moving with angular velocity w and
// reference-point velocity v: the com velocity is v + w x dif, the momentum
// m v_com, and the kinetic energy 0.5 m |v_com|^2 + 0.5 w' I_com w.
TEST(UtilSpatial, ComInertiaGivesMomentumAndEnergy) {
  const kxNum inert[3] = {0.2, 0.5, 0.9}, dif[3] = {0.3, -0.4, 1.2}, mass = 2.5;
  kxNum quat[4] = {0.8, 0.36, 0.48, 0}, mat[9];
  kxu_quat2Mat(mat, quat);
  kxNum cinert[10];
  kxu_comInertia(cinert, inert, mat, dif, mass);
  EXPECT_EQ(cinert[9], mass);
  EXPECT_EQ(cinert[6], mass * dif[0]);

  const kxNum vel[6] = {0.7, -1.1, 0.4, 0.2, 0.9, -0.6};
  kxNum res[6];
  kxu_mulComInertia(res, cinert, vel);

  kxNum vcom[3], tmp[3];
  kxu_cross(tmp, vel, dif);
  kxu_add3(vcom, vel + 3, tmp);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(res[3 + i], mass * vcom[i], 1e-14);
  }

  // w' I_com w in the principal frame.
  kxNum wloc[3];
  kxu_rotVecMatT(wloc, vel, mat);
  kxNum rot =
      inert[0] * wloc[0] * wloc[0] + inert[1] * wloc[1] * wloc[1] + inert[2] * wloc[2] * wloc[2];
  kxNum energy = 0.5 * mass * kxu_dot3(vcom, vcom) + 0.5 * rot;
  EXPECT_NEAR(0.5 * kxu_dot(vel, res, 6), energy, 1e-14);
}

}  // namespace
