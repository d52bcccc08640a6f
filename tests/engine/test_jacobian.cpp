// Jacobians of points, frames and axes against finite differences of the
// kinematics, the chain Jacobian against the full one, analytic cases, and
// the behaviour for invalid ids and chains.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/query_fixture.h"
#include "fixtures/model_builder.h"
#include "jacobian.h"
#include "kivaro.h"

namespace {

using kxtest::ModelBuilder;

using kxtest::randomConfig;
using kxtest::RecordingHandlers;
using kxtest::Sim;

// A frame that moves with a body: its global position and orientation in
// the current data, and its analytic Jacobians (3 x nv each).
struct Target {
  std::string name;
  int body;
  std::function<void(const kxData*, kxNum pos[3], kxNum mat[9])> frame;
  std::function<void(const kxData*, kxNum* jacp, kxNum* jacr)> jac;
};

void copyFrame(const kxNum* pos, const kxNum* mat, kxNum p[3], kxNum r[9]) {
  kxu_copy3(p, pos);
  kxu_copy(r, mat, 9);
}

// A point at a fixed offset in the frame of body b.
void offsetPoint(const kxData* d, int b, kxNum p[3]) {
  const kxNum local[3] = {0.15, -0.25, 0.35};
  kxu_rotVecMat(p, local, d->xmat + 9 * b);
  kxu_addTo3(p, d->xpos + 3 * b);
}

// Every body frame and centre of mass, geom and site, and a point off the
// body origin for kx_jac.
std::vector<Target> targets(const kxModel* m) {
  std::vector<Target> out;
  for (int b = 1; b < m->nbody; b++) {
    const std::string id = std::to_string(b);
    out.push_back({"body " + id, b,
                   [b](const kxData* d, kxNum* p, kxNum* r) {
                     copyFrame(d->xpos + 3 * b, d->xmat + 9 * b, p, r);
                   },
                   [m, b](const kxData* d, kxNum* jp, kxNum* jr) { kx_jacBody(m, d, jp, jr, b); }});
    out.push_back(
        {"body com " + id, b,
         [b](const kxData* d, kxNum* p, kxNum* r) {
           copyFrame(d->xipos + 3 * b, d->ximat + 9 * b, p, r);
         },
         [m, b](const kxData* d, kxNum* jp, kxNum* jr) { kx_jacBodyCom(m, d, jp, jr, b); }});
    out.push_back({"point " + id, b,
                   [b](const kxData* d, kxNum* p, kxNum* r) {
                     offsetPoint(d, b, p);
                     kxu_copy(r, d->xmat + 9 * b, 9);
                   },
                   [m, b](const kxData* d, kxNum* jp, kxNum* jr) {
                     kxNum p[3];
                     offsetPoint(d, b, p);
                     kx_jac(m, d, jp, jr, p, b);
                   }});
  }
  for (int g = 0; g < m->ngeom; g++) {
    out.push_back({"geom " + std::to_string(g), m->geom_bodyid[g],
                   [g](const kxData* d, kxNum* p, kxNum* r) {
                     copyFrame(d->geom_xpos + 3 * g, d->geom_xmat + 9 * g, p, r);
                   },
                   [m, g](const kxData* d, kxNum* jp, kxNum* jr) { kx_jacGeom(m, d, jp, jr, g); }});
  }
  for (int s = 0; s < m->nsite; s++) {
    out.push_back({"site " + std::to_string(s), m->site_bodyid[s],
                   [s](const kxData* d, kxNum* p, kxNum* r) {
                     copyFrame(d->site_xpos + 3 * s, d->site_xmat + 9 * s, p, r);
                   },
                   [m, s](const kxData* d, kxNum* jp, kxNum* jr) { kx_jacSite(m, d, jp, jr, s); }});
  }
  return out;
}

// Central differences with h = 1e-6: truncation ~h^2 = 1e-12 and rounding
// ~eps/h = 1e-10 for positions of order 1, so 1e-6 (relative above 1) has a
// wide margin while any wrong column is off by order 1.
constexpr kxNum kStep = 1e-6;
constexpr kxNum kFdTol = 1e-6;

kxNum fdTol(kxNum value) {
  return kFdTol * (1 + std::fabs(value));
}

// World rotation vector from orientation rm to rp, per unit of 2h.
void rotationRate(const kxNum rm[9], const kxNum rp[9], kxNum w[3]) {
  kxNum qm[4], qp[4], qmc[4], dq[4];
  kxu_mat2Quat(qm, rm);
  kxu_mat2Quat(qp, rp);
  kxu_negQuat(qmc, qm);
  kxu_mulQuat(dq, qp, qmc);
  kxu_quat2Vel(w, dq, 2 * kStep);
}

class JacobianFD : public ::testing::TestWithParam<int> {};

// Every dof is moved by -h and +h through kx_integratePos (local rotation
// vectors for balls and free rotations, as the dof axes are defined), the
// poses are recomputed, and each target's columns are compared: position,
// orientation, and a fixed direction in the target's frame.
TEST_P(JacobianFD, MatchesFiniteDifferencesOfKinematics) {
  const int seed = GetParam();
  for (kxModel* model : {kxtest::makeMixedTree(), kxtest::makeHumanoidTree()}) {
    Sim s(model);
    const kxModel* m = s.m;
    const int nv = m->nv;
    std::mt19937 gen(seed);
    std::vector<kxNum> q0(m->nq), dv(nv, 0);
    randomConfig(m, q0.data(), gen);

    const std::vector<Target> list = targets(m);
    const size_t nt = list.size();
    const kxNum axisLocal[3] = {0.36, 0.48, 0.8};
    // Per target: 3 x nv finite-difference columns of position, rotation, axis.
    std::vector<std::vector<kxNum>> fdp(nt), fdr(nt), fda(nt);
    for (size_t t = 0; t < nt; t++) {
      fdp[t].resize(3 * nv);
      fdr[t].resize(3 * nv);
      fda[t].resize(3 * nv);
    }
    for (int j = 0; j < nv; j++) {
      // pose[side][t]: position (3) then orientation (9) at -h and +h.
      std::vector<std::vector<kxNum>> pose[2];
      for (int side = 0; side < 2; side++) {
        std::copy(q0.begin(), q0.end(), s.d->qpos);
        dv[j] = side ? kStep : -kStep;
        kx_integratePos(m, s.d->qpos, dv.data(), 1);
        dv[j] = 0;
        s.positions();
        for (const Target& target : list) {
          std::vector<kxNum> f(12);
          target.frame(s.d, f.data(), f.data() + 3);
          pose[side].push_back(f);
        }
      }
      for (size_t t = 0; t < nt; t++) {
        const std::vector<kxNum>& lo = pose[0][t];
        const std::vector<kxNum>& hi = pose[1][t];
        kxNum w[3], alo[3], ahi[3];
        rotationRate(lo.data() + 3, hi.data() + 3, w);
        kxu_rotVecMat(alo, axisLocal, lo.data() + 3);
        kxu_rotVecMat(ahi, axisLocal, hi.data() + 3);
        for (int k = 0; k < 3; k++) {
          fdp[t][k * nv + j] = (hi[k] - lo[k]) / (2 * kStep);
          fdr[t][k * nv + j] = w[k];
          fda[t][k * nv + j] = (ahi[k] - alo[k]) / (2 * kStep);
        }
      }
    }

    std::copy(q0.begin(), q0.end(), s.d->qpos);
    s.positions();
    std::vector<kxNum> jacp(3 * nv), jacr(3 * nv), jpoint(3 * nv), jaxis(3 * nv);
    for (size_t t = 0; t < nt; t++) {
      SCOPED_TRACE(list[t].name + ", nv " + std::to_string(nv) + ", seed " + std::to_string(seed));
      list[t].jac(s.d, jacp.data(), jacr.data());
      kxNum p[3], r[9], axis[3];
      list[t].frame(s.d, p, r);
      kxu_rotVecMat(axis, axisLocal, r);
      kx_jacPointAxis(m, s.d, jpoint.data(), jaxis.data(), p, axis, list[t].body);
      EXPECT_EQ(s.d->pstack, 0);
      for (int e = 0; e < 3 * nv; e++) {
        EXPECT_NEAR(jacp[e], fdp[t][e], fdTol(fdp[t][e])) << "translational " << e;
        EXPECT_NEAR(jacr[e], fdr[t][e], fdTol(fdr[t][e])) << "rotational " << e;
        EXPECT_NEAR(jpoint[e], fdp[t][e], fdTol(fdp[t][e])) << "point " << e;
        EXPECT_NEAR(jaxis[e], fda[t][e], fdTol(fda[t][e])) << "axis " << e;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, JacobianFD, ::testing::Values(1, 2, 3));

//---------------------------------- chain Jacobian ----------------------------

// Same arithmetic on the same columns, so the chain Jacobian equals the
// corresponding columns of kx_jac exactly, for the body's own chain and for
// a longer list that holds every dof.
TEST(JacobianChain, EqualsColumnsOfFullJacobian) {
  Sim s(kxtest::makeHumanoidTree());
  const kxModel* m = s.m;
  const int nv = m->nv;
  std::mt19937 gen(7);
  randomConfig(m, s.d->qpos, gen);
  s.positions();

  std::vector<int> all(nv), own(nv);
  for (int i = 0; i < nv; i++) {
    all[i] = nv - 1 - i;
  }
  std::vector<kxNum> jacp(3 * nv), jacr(3 * nv), cp(3 * nv), cr(3 * nv);
  const kxNum point[3] = {0.3, -0.1, 0.8};
  for (int b = 0; b < m->nbody; b++) {
    SCOPED_TRACE("body " + std::to_string(b));
    kx_jac(m, s.d, jacp.data(), jacr.data(), point, b);
    const int n = kx_bodyChain(m, b, own.data());
    for (const std::vector<int>* chain : {&own, &all}) {
      const int len = chain == &own ? n : nv;
      kx_jacChain(m, s.d, cp.data(), cr.data(), point, b, len, chain->data());
      for (int i = 0; i < len; i++) {
        for (int k = 0; k < 3; k++) {
          EXPECT_EQ(cp[k * len + i], jacp[k * nv + (*chain)[i]]);
          EXPECT_EQ(cr[k * len + i], jacr[k * nv + (*chain)[i]]);
        }
      }
    }
  }
}

// The chain of a humanoid foot: its two ankle hinges, the knee, the ball
// hip, three abdomen hinges and the free torso; strictly decreasing, each dof
// on a body that is an ancestor of (or is) the foot.
TEST(JacobianChain, BodyChainListsAncestorDofsInDecreasingOrder) {
  Sim s(kxtest::makeHumanoidTree());
  const kxModel* m = s.m;
  std::vector<int> chain(m->nv);
  const int foot = 5;  // torso 1, pelvis 2, thigh 3, shin 4, foot 5
  ASSERT_EQ(m->body_parentid[foot], 4);
  const int n = kx_bodyChain(m, foot, chain.data());
  ASSERT_EQ(n, 2 + 1 + 3 + 3 + 6);
  for (int i = 0; i < n; i++) {
    if (i > 0) {
      EXPECT_LT(chain[i], chain[i - 1]);
    }
    int b = foot;
    while (b > 0 && b != m->dof_bodyid[chain[i]]) {
      b = m->body_parentid[b];
    }
    EXPECT_GT(b, 0) << "dof " << chain[i] << " is not on the foot's chain";
  }
  EXPECT_EQ(chain[n - 1], 0);
  EXPECT_EQ(kx_bodyChain(m, 0, chain.data()), 0);
  EXPECT_EQ(kx_bodyChain(m, m->nbody, chain.data()), 0);
}

// A list that lacks a dof of the body's chain is reported with that dof's
// index; the outputs are the only memory written.
TEST(JacobianChain, MissingDofIsReported) {
  Sim s(kxtest::makeHumanoidTree());
  const kxModel* m = s.m;
  s.positions();
  std::vector<int> chain(m->nv);
  const int n = kx_bodyChain(m, 5, chain.data());
  const int missing = chain[3];
  chain.erase(chain.begin() + 3);

  const int len = n - 1;
  const kxNum guard = 12345;
  std::vector<kxNum> jacp(3 * len + 8, guard), jacr(3 * len + 8, guard);
  const kxNum point[3] = {0, 0, 0};
  {
    RecordingHandlers errors;
    kx_jacChain(m, s.d, jacp.data(), jacr.data(), point, 5, len, chain.data());
    ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
    EXPECT_EQ(RecordingHandlers::errors()[0],
              "dof index " + std::to_string(missing) + " not found in chain");
  }
  for (int e = 3 * len; e < 3 * len + 8; e++) {
    EXPECT_EQ(jacp[e], guard);
    EXPECT_EQ(jacr[e], guard);
  }
}

//---------------------------------- analytic cases ----------------------------

// Body 1 hinges about the world z axis at the origin; body 2 is welded to
// the world, body 3 welded to body 2; body 4 slides along x.
kxModel* hingeAndWelded() {
  ModelBuilder b;
  int hinge = b.body(0, {0, 0, 0}, kxtest::kIdentity, 1, {0.1, 0.1, 0.1}, {0.2, 0.1, 0});
  b.joint(hinge, kxJNT_HINGE, {0, 0, 1});
  int welded = b.body(0, {1, 2, 3});
  b.body(welded, {0, 0, 1});
  int slider = b.body(0, {0, -1, 0});
  b.joint(slider, kxJNT_SLIDE, {1, 0, 0});
  return b.build();
}

TEST(JacobianAnalytic, HingeAboutZ) {
  Sim s(hingeAndWelded());
  s.positions();
  const kxModel* m = s.m;
  ASSERT_EQ(m->nv, 2);
  kxNum jacp[6], jacr[6];
  const kxNum point[3] = {1, 0, 0};
  kx_jac(m, s.d, jacp, jacr, point, 1);
  // Column 0 is the hinge, column 1 the slide of another body.
  const kxNum expectP[6] = {0, 0, 1, 0, 0, 0};
  const kxNum expectR[6] = {0, 0, 0, 0, 1, 0};
  for (int e = 0; e < 6; e++) {
    EXPECT_NEAR(jacp[e], expectP[e], 1e-15) << e;
    EXPECT_NEAR(jacr[e], expectR[e], 1e-15) << e;
  }

  // The hinge axis itself does not change direction; x turns towards y.
  kxNum jpa[6], jax[6];
  const kxNum zaxis[3] = {0, 0, 1}, xaxis[3] = {1, 0, 0};
  kx_jacPointAxis(s.m, s.d, jpa, jax, point, zaxis, 1);
  for (int e = 0; e < 6; e++) {
    EXPECT_NEAR(jpa[e], expectP[e], 1e-15) << e;
    EXPECT_EQ(jax[e], 0) << e;
  }
  kx_jacPointAxis(s.m, s.d, nullptr, jax, point, xaxis, 1);
  for (int e = 0; e < 6; e++) {
    EXPECT_NEAR(jax[e], expectP[e], 1e-15) << e;
  }
}

// The world and bodies welded to it have no dofs on their chain: every
// output is zero, whatever it held before.
TEST(JacobianAnalytic, WorldAndWeldedBodiesHaveZeroJacobians) {
  Sim s(hingeAndWelded());
  s.positions();
  const kxNum point[3] = {0.5, 0.5, 0.5}, axis[3] = {1, 0, 0};
  for (int body : {0, 2, 3}) {
    SCOPED_TRACE("body " + std::to_string(body));
    kxNum jacp[6], jacr[6];
    std::fill(jacp, jacp + 6, 7.0);
    std::fill(jacr, jacr + 6, 7.0);
    kx_jac(s.m, s.d, jacp, jacr, point, body);
    for (int e = 0; e < 6; e++) {
      EXPECT_EQ(jacp[e], 0);
      EXPECT_EQ(jacr[e], 0);
    }
    std::fill(jacp, jacp + 6, 7.0);
    std::fill(jacr, jacr + 6, 7.0);
    kx_jacPointAxis(s.m, s.d, jacp, jacr, point, axis, body);
    for (int e = 0; e < 6; e++) {
      EXPECT_EQ(jacp[e], 0);
      EXPECT_EQ(jacr[e], 0);
    }
  }
}

// Ids out of range zero the outputs without reading any object's pose.
TEST(JacobianAnalytic, InvalidIdsGiveZeroOutputs) {
  Sim s(kxtest::makeMixedTree());
  s.positions();
  const kxModel* m = s.m;
  kxData* d = s.d;
  const int nv = m->nv;
  const kxNum point[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  const std::vector<std::pair<std::string, std::function<void(kxNum*, kxNum*)>>> calls = {
      {"jac -1", [&](kxNum* p, kxNum* r) { kx_jac(m, d, p, r, point, -1); }},
      {"jac nbody", [&](kxNum* p, kxNum* r) { kx_jac(m, d, p, r, point, m->nbody); }},
      {"jacBody -1", [&](kxNum* p, kxNum* r) { kx_jacBody(m, d, p, r, -1); }},
      {"jacBody nbody", [&](kxNum* p, kxNum* r) { kx_jacBody(m, d, p, r, m->nbody); }},
      {"jacBodyCom nbody", [&](kxNum* p, kxNum* r) { kx_jacBodyCom(m, d, p, r, m->nbody); }},
      {"jacGeom -1", [&](kxNum* p, kxNum* r) { kx_jacGeom(m, d, p, r, -1); }},
      {"jacGeom ngeom", [&](kxNum* p, kxNum* r) { kx_jacGeom(m, d, p, r, m->ngeom); }},
      {"jacSite nsite", [&](kxNum* p, kxNum* r) { kx_jacSite(m, d, p, r, m->nsite); }},
      {"jacPointAxis nbody",
       [&](kxNum* p, kxNum* r) { kx_jacPointAxis(m, d, p, r, point, axis, m->nbody); }},
      {"jacPointAxis -7",
       [&](kxNum* p, kxNum* r) { kx_jacPointAxis(m, d, p, r, point, axis, -7); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    std::vector<kxNum> jacp(3 * nv, 7.0), jacr(3 * nv, 7.0);
    call.second(jacp.data(), jacr.data());
    for (int e = 0; e < 3 * nv; e++) {
      EXPECT_EQ(jacp[e], 0);
      EXPECT_EQ(jacr[e], 0);
    }
  }
  EXPECT_EQ(d->pstack, 0);
}

// Stack exhaustion in kx_jacPointAxis is reported; the stack is given back
// even when the error handler throws. The stack is filled up to 16 free
// numbers: the chain indices fit, its Jacobian columns do not.
TEST(JacobianAnalytic, PointAxisStackOverflow) {
  Sim s(kxtest::makeHumanoidTree());
  s.positions();
  const int nv = s.m->nv;
  std::vector<kxNum> jacp(3 * nv), jaxis(3 * nv);
  const kxNum point[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  const int used = s.d->nstack - 16;
  s.d->pstack = used;
  {
    RecordingHandlers errors;
    kx_jacPointAxis(s.m, s.d, jacp.data(), jaxis.data(), point, axis, 5);
    ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
    EXPECT_EQ(RecordingHandlers::errors()[0], "Stack overflow");
  }
  EXPECT_EQ(s.d->pstack, used);
  kxu_user_error = kxtest::throwEngineError;
  EXPECT_THROW(kx_jacPointAxis(s.m, s.d, jacp.data(), jaxis.data(), point, axis, 5),
               std::runtime_error);
  kxu_clearHandlers();
  EXPECT_EQ(s.d->pstack, used);
  s.d->pstack = 0;
}

//---------------------------------- applied forces ----------------------------

// xfrc_applied acts at each body's centre of mass: the sum over bodies of
// J(xipos)' (f, t), computed here with dense Jacobians. A zero row adds
// nothing, a NaN anywhere in a row reaches the result.
TEST(JacobianXfrc, AccumulatesAppliedForcesAtCentresOfMass) {
  Sim s(kxtest::makeHumanoidTree());
  const kxModel* m = s.m;
  kxData* d = s.d;
  const int nv = m->nv;
  std::mt19937 gen(11);
  std::uniform_real_distribution<kxNum> u(-2, 2);
  randomConfig(m, d->qpos, gen);
  s.positions();
  for (int b = 1; b < m->nbody; b++) {
    if (b == 4)
      continue;  // one body without applied force
    for (int k = 0; k < 6; k++)
      d->xfrc_applied[6 * b + k] = u(gen);
  }

  std::vector<kxNum> expect(nv), jacp(3 * nv), jacr(3 * nv);
  for (int v = 0; v < nv; v++)
    expect[v] = u(gen);
  std::vector<kxNum> qfrc = expect;
  for (int b = 1; b < m->nbody; b++) {
    kx_jacBodyCom(m, d, jacp.data(), jacr.data(), b);
    for (int v = 0; v < nv; v++) {
      for (int k = 0; k < 3; k++) {
        expect[v] += jacp[k * nv + v] * d->xfrc_applied[6 * b + k] +
                     jacr[k * nv + v] * d->xfrc_applied[6 * b + 3 + k];
      }
    }
  }
  kx_xfrcAccumulate(m, d, qfrc.data());
  EXPECT_EQ(d->pstack, 0);
  // Sums of a few dozen products of order 1: rounding ~1e-15, tolerance 1e-12.
  for (int v = 0; v < nv; v++) {
    EXPECT_NEAR(qfrc[v], expect[v], 1e-12) << v;
  }

  kxu_zero(d->xfrc_applied, 6 * m->nbody);
  d->xfrc_applied[6 * 5 + 4] = std::nan("");
  std::vector<int> chain(nv);
  const int n = kx_bodyChain(m, 5, chain.data());
  std::vector<kxNum> withNan(nv, 0);
  kx_xfrcAccumulate(m, d, withNan.data());
  int nanCount = 0;
  for (int v = 0; v < nv; v++)
    nanCount += std::isnan(withNan[v]);
  EXPECT_EQ(nanCount, n);
}

}  // namespace
