// Constraint rows: every row's J qvel against the finite-difference rate of
// what the row measures, sparse rows against dense rows, the products with J
// and J', the dof chains, the approximate diagonal and solver parameters,
// the edge cases of each builder and the buffer limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "constraint/constraint.h"
#include "engine/rich_model.h"
#include "fixtures/constraint.h"
#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "jacobian.h"
#include "kivaro.h"

namespace {

using kxtest::makeRich;
using kxtest::ModelBuilder;
using kxtest::RecordingHandlers;
using kxtest::Rich;
using kxtest::richPositions;
using kxtest::richState;
using kxtest::Sim;

// Global velocity (linear at a global point, angular) of body b by central
// differences of its pose along qvel.
void pointRate(const kxModel* m, kxData* d, int b, const kxNum p[3], kxNum lin[3], kxNum ang[3]) {
  const kxNum h = 1e-6;
  kxNum local[3], tmp[3];
  kxu_sub3(tmp, p, d->xpos + 3 * b);
  kxu_rotVecMatT(local, tmp, d->xmat + 9 * b);
  kxNum pp[2][3], qq[2][4];
  for (int s = 0; s < 2; s++) {
    kxtest::atAdvancedPositions(m, d, s ? h : -h, [&] {
      kx_kinematics(m, d);
      kxu_rotVecMat(pp[s], local, d->xmat + 9 * b);
      kxu_addTo3(pp[s], d->xpos + 3 * b);
      std::copy(d->xquat + 4 * b, d->xquat + 4 * b + 4, qq[s]);
    });
  }
  kx_kinematics(m, d);
  for (int k = 0; k < 3; k++)
    lin[k] = (pp[1][k] - pp[0][k]) / (2 * h);
  kxNum inv[4], dq[4];
  kxu_negQuat(inv, qq[0]);
  kxu_mulQuat(dq, qq[1], inv);
  kxu_quat2Vel(ang, dq, 2 * h);
  if (b == 0) {
    kxu_zero3(lin);
    kxu_zero3(ang);
  }
}

// efc_J qvel = d(efc_pos)/dt for equality and limit rows, and F (v2 - v1)
// at the contact point (F (w2 - w1) for rotational rows) for contact rows.
class RowRates : public ::testing::TestWithParam<int> {};

TEST_P(RowRates, JacobianTimesVelocityIsTheRateOfEachRow) {
  Rich r;
  Sim s(makeRich(&r, GetParam()));
  const kxModel* m = s.m;
  kxData* d = s.d;
  richState(m, d);
  richPositions(m, d, r, 6);
  kx_makeConstraint(m, d);
  const int nefc = d->nefc;
  ASSERT_GT(nefc, 0);
  std::vector<kxNum> Jv(nefc);
  kx_mulJacVec(m, d, Jv.data(), d->qvel);

  // Row kinds present: connect (3), weld (6), joint, tendon, 1 dof + 1
  // tendon friction, hinge, ball, slide and tendon limits, two contacts.
  std::vector<int> count(8, 0);
  for (int i = 0; i < nefc; i++)
    count[d->efc_type[i]]++;
  EXPECT_EQ(count[kxCNSTR_EQUALITY], 11);
  EXPECT_EQ(count[kxCNSTR_FRICTION_DOF], 1);
  EXPECT_EQ(count[kxCNSTR_FRICTION_TENDON], 1);
  EXPECT_GE(count[kxCNSTR_LIMIT_JOINT], 3);
  EXPECT_GE(count[kxCNSTR_LIMIT_TENDON], 1);

  // Finite differences of efc_pos for the rows that have a position.
  const kxNum h = 1e-6;
  std::vector<kxNum> pos[2], len[2];
  for (int sgn = 0; sgn < 2; sgn++) {
    kxtest::atAdvancedPositions(m, d, sgn ? h : -h, [&] {
      richPositions(m, d, r, 6);
      kx_makeConstraint(m, d);
      pos[sgn].assign(d->efc_pos, d->efc_pos + d->nefc);
      len[sgn].assign(d->ten_length, d->ten_length + m->ntendon);
    });
  }
  richPositions(m, d, r, 6);
  kx_makeConstraint(m, d);
  ASSERT_EQ(pos[0].size(), static_cast<size_t>(nefc));
  ASSERT_EQ(pos[1].size(), static_cast<size_t>(nefc));
  for (int i = 0; i < nefc; i++) {
    const int t = d->efc_type[i];
    // Friction loss acts on the dof velocity and on the tendon's length rate.
    if (t == kxCNSTR_FRICTION_DOF) {
      EXPECT_EQ(Jv[i], d->qvel[d->efc_id[i]]);
      continue;
    }
    if (t == kxCNSTR_FRICTION_TENDON) {
      const int id = d->efc_id[i];
      EXPECT_NEAR(Jv[i], (len[1][id] - len[0][id]) / (2 * h), 1e-6);
      continue;
    }
    if (t >= kxCNSTR_CONTACT_FRICTIONLESS) {
      continue;
    }
    const kxNum rate = (pos[1][i] - pos[0][i]) / (2 * h);
    EXPECT_NEAR(Jv[i], rate, 1e-6) << "row " << i << " type " << t << " id " << d->efc_id[i];
  }

  // Contact rows against the relative velocity of the contact point.
  for (int c = 0; c < d->ncon; c++) {
    const kxContact* con = d->contact + c;
    const int b1 = m->geom_bodyid[con->geom1], b2 = m->geom_bodyid[con->geom2];
    kxNum v1[3], w1[3], v2[3], w2[3], dv[3], dw[3];
    pointRate(m, d, b1, con->pos, v1, w1);
    pointRate(m, d, b2, con->pos, v2, w2);
    kxu_sub3(dv, v2, v1);
    kxu_sub3(dw, w2, w1);
    const int adr = con->efc_address;
    ASSERT_GE(adr, 0);
    std::vector<kxNum> expect(6);
    for (int k = 0; k < 6; k++)
      expect[k] = kxu_dot3(con->frame + 3 * (k % 3), k < 3 ? dv : dw);
    if (kx_isPyramid(m)) {
      for (int j = 1; j < 6; j++) {
        const kxNum mu = con->friction[j - 1];
        EXPECT_NEAR(Jv[adr + 2 * j - 2], expect[0] + mu * expect[j], 1e-6);
        EXPECT_NEAR(Jv[adr + 2 * j - 1], expect[0] - mu * expect[j], 1e-6);
      }
    } else {
      for (int k = 0; k < 6; k++)
        EXPECT_NEAR(Jv[adr + k], expect[k], 1e-6) << "contact " << c << " row " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, RowRates,
                         ::testing::Values(kxSOL_PGS, kxSOL_ELLIPTIC, kxSOL_CG, kxSOL_CGELLIPTIC),
                         [](const auto& info) { return std::to_string(info.param); });

// Rows of tendons computed by the tendon stage (spatial tendons through
// sites and wraps, a fixed tendon): equality, both limit sides and friction.
TEST(ConstraintRows, TendonRowsFromTheTendonStageFollowTheLengthRates) {
  for (int solver : {kxSOL_PGS, kxSOL_CG}) {
    kxModel* base = kxtest::makeTendonArm(1);
    const int nt = base->ntendon;
    ASSERT_GE(nt, 3);
    Sim s(kxtest::extendModel(base, 1, nt, 60, 4, 0));
    kxModel* m = s.m;
    kxData* d = s.d;
    m->opt.solver = solver;
    kxtest::setEquality(m, 0, kxEQ_TENDON, 0, 1, {0.01, 0.7, 0.3, -0.2, 0.1, 0, 0});
    kxtest::randomState(m, d, 17);
    auto positions = [&] {
      kxtest::positionStage(m, d);
      kx_tendon(m, d);
    };
    positions();
    m->tendon_length0[0] = d->ten_length[0] - 0.05;
    m->tendon_length0[1] = d->ten_length[1] + 0.02;
    for (int t = 0; t < nt; t++) {
      kx_defaultSolRefImp(m->tendon_solref_lim + 2 * t, m->tendon_solimp_lim + 3 * t);
      kx_defaultSolRefImp(m->tendon_solref_fri + 2 * t, m->tendon_solimp_fri + 3 * t);
      m->tendon_limited[t] = 1;
      m->tendon_margin[t] = 0.5;
      m->tendon_range[2 * t] = d->ten_length[t] - 0.1;
      m->tendon_range[2 * t + 1] = d->ten_length[t] + 0.1;
    }
    m->tendon_frictional[2] = 1;
    m->tendon_frictionloss[2] = 0.2;
    kx_makeConstraint(m, d);
    const int nefc = d->nefc;
    ASSERT_EQ(nefc, 1 + 1 + 2 * nt);
    std::vector<kxNum> Jv(nefc), pos[2];
    kx_mulJacVec(m, d, Jv.data(), d->qvel);
    const kxNum h = 1e-6;
    for (int sgn = 0; sgn < 2; sgn++) {
      kxtest::atAdvancedPositions(m, d, sgn ? h : -h, [&] {
        positions();
        kx_makeConstraint(m, d);
        pos[sgn].assign(d->efc_pos, d->efc_pos + d->nefc);
      });
    }
    positions();
    kx_makeConstraint(m, d);
    for (int i = 0; i < nefc; i++) {
      if (d->efc_type[i] == kxCNSTR_FRICTION_TENDON) {
        EXPECT_EQ(d->efc_id[i], 2);
        continue;
      }
      EXPECT_NEAR(Jv[i], (pos[1][i] - pos[0][i]) / (2 * h), 1e-6)
          << "solver " << solver << " row " << i << " type " << d->efc_type[i];
    }
  }
}

// A distance equality between two separated spheres: one row with pos =
// surface distance - target and J qvel its rate, and one contact marked as
// the equality's own; repeated construction keeps one such contact.
TEST(ConstraintRows, DistanceEqualityBetweenSeparatedSpheres) {
  for (int solver : {kxSOL_PGS, kxSOL_CG}) {
    ModelBuilder b;
    int b1 = b.body(0, {0, 0, 1});
    b.joint(b1, kxJNT_FREE);
    int b2 = b.body(0, {0.5, 0.2, 1.1});
    b.joint(b2, kxJNT_FREE);
    int g1 = b.geom(b1, kxGEOM_SPHERE, {0.02, 0, 0}, kxtest::kIdentity, {0.1, 0, 0});
    int g2 = b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, {0.15, 0, 0});
    Sim s(kxtest::extendModel(b.build(10000, 4, 10), 1, 0, 10, 2, 4));
    s.m->opt.solver = solver;
    kxtest::setEquality(s.m, 0, kxEQ_DISTANCE, g1, g2, {0.1});
    kxtest::randomState(s.m, s.d, 3);
    for (int k = 0; k < 3; k++) {
      s.d->qpos[k] = k == 2 ? 1 : 0;
      s.d->qpos[7 + k] = k == 0 ? 0.5 : k == 1 ? 0.2 : 1.1;
    }
    auto surface = [&] {
      kx_kinematics(s.m, s.d);
      return kxu_dist3(s.d->geom_xpos + 3 * g1, s.d->geom_xpos + 3 * g2) - 0.25;
    };
    const kxNum gap = surface();
    s.positions();
    for (int call = 0; call < 2; call++) {
      kx_makeConstraint(s.m, s.d);
      ASSERT_EQ(s.d->nefc, 1);
      ASSERT_EQ(s.d->ncon, 1);
    }
    EXPECT_NEAR(s.d->efc_pos[0], gap - 0.1, 1e-9);
    EXPECT_EQ(s.d->contact[0].exclude, kxEXCLUDE_DISTANCE);
    EXPECT_EQ(s.d->contact[0].efc_address, kxEFC_DISTANCE(0));
    kxNum Jv = 0;
    kx_mulJacVec(s.m, s.d, &Jv, s.d->qvel);
    const kxNum h = 1e-6;
    kxNum g[2];
    for (int sgn = 0; sgn < 2; sgn++)
      kxtest::atAdvancedPositions(s.m, s.d, sgn ? h : -h, [&] { g[sgn] = surface(); });
    EXPECT_NEAR(Jv, (g[1] - g[0]) / (2 * h), 1e-6);
  }
}

// Sparse rows expanded to nv columns equal the dense rows, and the products
// with J and J' match the dense matrix in both storages.
TEST(ConstraintRows, SparseRowsEqualDenseRowsAndProductsMatch) {
  for (const auto& pair : {std::array<int, 2>{kxSOL_PGS, kxSOL_CG},
                           std::array<int, 2>{kxSOL_ELLIPTIC, kxSOL_CGELLIPTIC}}) {
    Rich r;
    Sim dense(makeRich(&r, pair[0]));
    Sim sparse(makeRich(&r, pair[1]));
    for (Sim* s : {&dense, &sparse}) {
      richState(s->m, s->d);
      richPositions(s->m, s->d, r, 4);
      kx_makeConstraint(s->m, s->d);
    }
    const int nv = dense.m->nv;
    const int nefc = dense.d->nefc;
    ASSERT_EQ(sparse.d->nefc, nefc);
    EXPECT_EQ(sparse.d->ne, dense.d->ne);
    EXPECT_EQ(sparse.d->nf, dense.d->nf);
    std::vector<kxNum> expanded(static_cast<size_t>(nefc) * nv, 0);
    for (int i = 0; i < nefc; i++) {
      EXPECT_EQ(sparse.d->efc_type[i], dense.d->efc_type[i]);
      EXPECT_EQ(sparse.d->efc_id[i], dense.d->efc_id[i]);
      EXPECT_EQ(sparse.d->efc_pos[i], dense.d->efc_pos[i]);
      EXPECT_EQ(sparse.d->efc_R[i], dense.d->efc_R[i]);
      const int adr = sparse.d->efc_rowadr[i];
      for (int k = 0; k < sparse.d->efc_rownnz[i]; k++)
        expanded[i * nv + sparse.d->efc_colind[adr + k]] = sparse.d->efc_J[adr + k];
    }
    EXPECT_LT(kxtest::maxDiff(expanded.data(), dense.d->efc_J, nefc * nv), 1e-15);

    const std::vector<kxNum> x = kxtest::randomVector(nv, 3), y = kxtest::randomVector(nefc, 4);
    std::vector<kxNum> Jx(nefc), JTy(nv), Jx_s(nefc), JTy_s(nv), Jx_ref(nefc), JTy_ref(nv);
    kxu_mulMatVec(Jx_ref.data(), expanded.data(), x.data(), nefc, nv);
    kxu_mulMatTVec(JTy_ref.data(), expanded.data(), y.data(), nefc, nv);
    kx_mulJacVec(dense.m, dense.d, Jx.data(), x.data());
    kx_mulJacTVec(dense.m, dense.d, JTy.data(), y.data());
    kx_mulJacVec(sparse.m, sparse.d, Jx_s.data(), x.data());
    kx_mulJacTVec(sparse.m, sparse.d, JTy_s.data(), y.data());
    EXPECT_LT(kxtest::maxDiff(Jx, Jx_ref), 1e-12);
    EXPECT_LT(kxtest::maxDiff(JTy, JTy_ref), 1e-12);
    EXPECT_LT(kxtest::maxDiff(Jx_s, Jx_ref), 1e-12);
    EXPECT_LT(kxtest::maxDiff(JTy_s, JTy_ref), 1e-12);
  }
}

// The sparse contact rows are built in place over the merged dof chains;
// on every chain column they must hold the dense rows' values bit for bit,
// with the same per-row data, and the transposed structure must list the
// same entries. Contacts between a tree and the world, two trees, and two
// bodies of one tree (a shared ancestor dof), for every dimension and both
// cones.
TEST(ConstraintRows, SparseContactRowsHoldTheDenseValuesBitForBit) {
  ModelBuilder b;
  const int link1 = b.body(0, {0, 0, 1}, kxtest::kIdentity, 1, {0.02, 0.03, 0.01}, {0, 0, -0.2});
  b.joint(link1, kxJNT_HINGE, {0, 1, 0});
  const int link2 = b.body(link1, {0, 0, -0.4}, kxtest::kIdentity, 0.5, {0.01, 0.01, 0.02});
  b.joint(link2, kxJNT_HINGE, {1, 0, 0});
  const int ball = b.body(0, {0.3, 0.1, 0.6});
  b.joint(ball, kxJNT_FREE);
  const int plane = b.geom(0, kxGEOM_PLANE);
  const int g1 = b.geom(link1, kxGEOM_SPHERE);
  const int g2 = b.geom(link2, kxGEOM_SPHERE);
  const int g3 = b.geom(ball, kxGEOM_SPHERE);
  Sim s(b.build(100000, 8, 100));
  for (int i = 0; i < 2 * s.m->nbody; i++)
    s.m->body_invweight0[i] = 0.1 + 0.07 * i;
  const kxNum q[] = {0.3, -0.5, 0.3, 0.1, 0.6, std::cos(0.2), 0.1, std::sin(0.2), 0};
  std::copy(q, q + s.m->nq, s.d->qpos);
  kxu_normalize(s.d->qpos + 5, 4);
  s.positions();

  const int nv = s.m->nv;
  for (int dim : {1, 3, 4, 6}) {
    for (const auto& pair : {std::array<int, 2>{kxSOL_PGS, kxSOL_CG},
                             std::array<int, 2>{kxSOL_ELLIPTIC, kxSOL_CGELLIPTIC}}) {
      struct Rows {
        std::vector<kxNum> J, data;
        std::vector<int> ints;
      } rows[2];
      for (int k = 0; k < 2; k++) {
        s.m->opt.solver = pair[k];
        s.d->ncon = 0;
        kxtest::addContact(s.m, s.d, g1, g2, -0.01, {0.1, 0.05, 0.6}, {0.3, 0.2, -0.9}, dim,
                           {0.9, 0.7, 0.01, 0.002, 0.001});
        kxtest::addContact(s.m, s.d, g3, g1, 0.002, {0.2, 0, 0.7}, {-0.6, 0.1, 0.5}, dim);
        kxtest::addContact(s.m, s.d, plane, g2, -0.003, {0, 0.1, 0.05}, {0, 0, 1}, dim);
        s.d->contact[1].includemargin = 0.004;
        kx_makeConstraint(s.m, s.d);
        const kxData* d = s.d;
        Rows& r = rows[k];
        r.J.assign(static_cast<size_t>(d->nefc) * nv, 0);
        for (int i = 0; i < d->nefc; i++) {
          const bool sparse = kx_isSparse(s.m);
          const int adr = d->efc_rowadr[i];
          for (int e = 0; e < d->efc_rownnz[i]; e++) {
            const int c = d->efc_colind[adr + e];
            r.J[i * nv + c] = sparse ? d->efc_J[adr + e] : d->efc_J[i * nv + c];
          }
          r.ints.insert(r.ints.end(), {d->efc_type[i], d->efc_id[i]});
          r.data.insert(
              r.data.end(),
              {d->efc_pos[i], d->efc_margin[i], d->efc_frictionloss[i], d->efc_diagApprox[i],
               d->efc_solref[2 * i], d->efc_solref[2 * i + 1], d->efc_solimp[3 * i],
               d->efc_solimp[3 * i + 1], d->efc_solimp[3 * i + 2], d->efc_R[i], d->efc_D[i]});
        }
        for (int c = 0; c < d->ncon; c++)
          r.ints.push_back(d->contact[c].efc_address);
        if (!kx_isSparse(s.m))
          continue;
        // Every stored entry once in the transpose, rows increasing per dof.
        int entries = 0;
        for (int c = 0; c < nv; c++) {
          const int adr = d->efc_rowadr_T[c];
          for (int e = 0; e < d->efc_rownnz_T[c]; e++) {
            const int row = d->efc_colind_T[adr + e];
            if (e > 0) {
              EXPECT_LT(d->efc_colind_T[adr + e - 1], row);
            }
            EXPECT_EQ(d->efc_JT[adr + e], r.J[row * nv + c]) << "dof " << c << " row " << row;
            entries++;
          }
        }
        int stored = 0;
        for (int i = 0; i < d->nefc; i++)
          stored += d->efc_rownnz[i];
        EXPECT_EQ(entries, stored);

        // The products, which take a contact's rows as one block, add in
        // the order of the stored rows (J v) and of the transpose (J' v):
        // the same bits as one running sum per row and per dof.
        const std::vector<kxNum> x = kxtest::randomVector(nv, 5 + dim);
        const std::vector<kxNum> y = kxtest::randomVector(d->nefc, 6 + dim);
        std::vector<kxNum> Jx(d->nefc), JTy(nv), Jx_ref(d->nefc, 0), JTy_ref(nv, 0);
        kx_mulJacVec(s.m, d, Jx.data(), x.data());
        kx_mulJacTVec(s.m, d, JTy.data(), y.data());
        for (int i = 0; i < d->nefc; i++) {
          const int adr = d->efc_rowadr[i];
          for (int e = 0; e < d->efc_rownnz[i]; e++)
            Jx_ref[i] += d->efc_J[adr + e] * x[d->efc_colind[adr + e]];
        }
        for (int c = 0; c < nv; c++) {
          const int adr = d->efc_rowadr_T[c];
          for (int e = 0; e < d->efc_rownnz_T[c]; e++)
            JTy_ref[c] += d->efc_JT[adr + e] * y[d->efc_colind_T[adr + e]];
        }
        EXPECT_EQ(Jx, Jx_ref) << "dim " << dim << " solver " << pair[1];
        EXPECT_EQ(JTy, JTy_ref) << "dim " << dim << " solver " << pair[1];
      }
      ASSERT_EQ(rows[0].ints, rows[1].ints) << "dim " << dim << " solver " << pair[1];
      EXPECT_EQ(rows[0].data, rows[1].data) << "dim " << dim << " solver " << pair[1];
      EXPECT_EQ(rows[0].J, rows[1].J) << "dim " << dim << " solver " << pair[1];
    }
  }
}

TEST(ConstraintRows, DofChainsMergeWithoutDuplicatesInDecreasingOrder) {
  Sim s(kxtest::makeMixedTree());
  const kxModel* m = s.m;
  std::vector<int> got(m->nv), chain(m->nv);
  for (int b1 = 0; b1 < m->nbody; b1++) {
    for (int b2 = 0; b2 < m->nbody; b2++) {
      // Expected: the union of the two body chains, decreasing.
      std::vector<int> expect;
      for (int b : {b1, b2}) {
        const int n = kx_bodyChain(m, b, chain.data());
        expect.insert(expect.end(), chain.begin(), chain.begin() + n);
      }
      std::sort(expect.rbegin(), expect.rend());
      expect.erase(std::unique(expect.begin(), expect.end()), expect.end());
      const int n = kx_mergeDofChains(m, got.data(), b1, b2);
      EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + n), expect) << b1 << " " << b2;
    }
  }
}

TEST(ConstraintRows, DiagonalAndParametersFollowTheirSources) {
  Rich r;
  Sim s(makeRich(&r, kxSOL_PGS));
  const kxModel* m = s.m;
  kxData* d = s.d;
  richState(m, d);
  kxtest::positionStage(m, d);
  kxtest::setInvWeights(s.m, d);
  s.m->opt.timestep = 0.01;
  s.m->jnt_solref[2 * 1] = 0.005;
  richPositions(m, d, r, 3);
  kx_makeConstraint(m, d);
  const kxNum* bw = m->body_invweight0;
  for (int i = 0; i < d->nefc; i++) {
    const int id = d->efc_id[i];
    switch (d->efc_type[i]) {
      case kxCNSTR_LIMIT_JOINT:
        EXPECT_EQ(d->efc_diagApprox[i], m->dof_invweight0[m->jnt_dofadr[id]]);
        if (id == 1) {
          // The time constant is raised to two time steps.
          EXPECT_DOUBLE_EQ(d->efc_solref[2 * i], 0.02);
        }
        break;
      case kxCNSTR_CONTACT_PYRAMIDAL: {
        const kxContact* con = d->contact + id;
        const int b1 = m->geom_bodyid[con->geom1], b2 = m->geom_bodyid[con->geom2];
        const kxNum T = bw[2 * b1] + bw[2 * b2];
        const kxNum mu = con->friction[(i - con->efc_address) / 2];
        EXPECT_DOUBLE_EQ(d->efc_diagApprox[i], T + mu * mu * T);
        EXPECT_EQ(d->efc_solref[2 * i + 1], con->solref[1]);
        break;
      }
      case kxCNSTR_FRICTION_TENDON:
        EXPECT_EQ(d->efc_diagApprox[i], m->tendon_invweight0[id]);
        EXPECT_EQ(d->efc_frictionloss[i], 0.3);
        break;
      default:
        break;
    }
  }
  // With kxDSBL_REFSAFE the time constant stays.
  s.m->opt.disableflags |= kxDSBL_REFSAFE;
  kx_makeConstraint(m, d);
  for (int i = 0; i < d->nefc; i++) {
    if (d->efc_type[i] == kxCNSTR_LIMIT_JOINT && d->efc_id[i] == 1) {
      EXPECT_EQ(d->efc_solref[2 * i], 0.005);
    }
  }
}

// One hinge (range -1, 1, margin 0.2) and one ball joint (range 0, 0.25).
struct Limits {
  Limits() {
    ModelBuilder b;
    int h = b.body(0, {0, 0, 0});
    b.joint(h, kxJNT_HINGE, {0, 0, 1});
    int ball = b.body(0, {1, 0, 0});
    b.joint(ball, kxJNT_BALL);
    m = b.build(10000, 0, 10);
    m->nemax = 0;
    m->jnt_limited[0] = m->jnt_limited[1] = 1;
    m->jnt_range[0] = -1;
    m->jnt_range[1] = 1;
    m->jnt_margin[0] = 0.2;
    m->jnt_range[3] = 0.25;
    m->opt.solver = kxSOL_PGS;
  }
  kxModel* m;
};

TEST(ConstraintRows, HingeAndBallLimits) {
  Sim s(Limits().m);
  kxData* d = s.d;
  // At range(0) + margin / 2: one row, pos = margin / 2, J = +1.
  d->qpos[0] = -1 + 0.1;
  // Ball rotated by 0.3 about (0, 0.6, 0.8).
  const kxNum axis[3] = {0, 0.6, 0.8};
  kxu_axisAngle2Quat(d->qpos + 1, axis, 0.3);
  s.positions();
  kx_makeConstraint(s.m, d);
  ASSERT_EQ(d->nefc, 2);
  EXPECT_EQ(d->efc_type[0], kxCNSTR_LIMIT_JOINT);
  EXPECT_EQ(d->efc_id[0], 0);
  EXPECT_NEAR(d->efc_pos[0], 0.1, 1e-15);
  EXPECT_EQ(d->efc_margin[0], 0.2);
  EXPECT_EQ(d->efc_J[0], 1);
  // The ball row: pos = 0.25 - 0.3, and the unit axis, so that the row's
  // stiffness does not depend on the angle.
  EXPECT_EQ(d->efc_id[1], 1);
  EXPECT_NEAR(d->efc_pos[1], -0.05, 1e-14);
  const kxNum* J = d->efc_J + s.m->nv;
  for (int k = 0; k < 3; k++)
    EXPECT_NEAR(J[1 + k], -axis[k], 1e-14);
  // The same rotation the other way round (quaternion with w < 0) gives the
  // same row.
  for (int k = 0; k < 4; k++)
    d->qpos[1 + k] = -d->qpos[1 + k];
  kx_makeConstraint(s.m, d);
  ASSERT_EQ(d->nefc, 2);
  EXPECT_NEAR(d->efc_pos[1], -0.05, 1e-14);
  for (int k = 0; k < 3; k++)
    EXPECT_NEAR(J[1 + k], -axis[k], 1e-14);

  // Mid-range and a small rotation: no rows; the upper side gives J = -1.
  d->qpos[0] = 0;
  kxu_axisAngle2Quat(d->qpos + 1, axis, 0.01);
  kx_makeConstraint(s.m, d);
  EXPECT_EQ(d->nefc, 0);
  d->qpos[0] = 0.95;
  kx_makeConstraint(s.m, d);
  ASSERT_EQ(d->nefc, 1);
  EXPECT_EQ(d->efc_J[0], -1);
  EXPECT_NEAR(d->efc_pos[0], 0.05, 1e-15);
}

TEST(ConstraintRows, DisabledOrEmptyBufferGivesNoRows) {
  Sim s(Limits().m);
  s.d->qpos[0] = -1;
  kxu_axisAngle2Quat(s.d->qpos + 1, std::array<kxNum, 3>{1, 0, 0}.data(), 1);
  s.positions();
  kx_makeConstraint(s.m, s.d);
  EXPECT_EQ(s.d->nefc, 2);
  for (int flag : {int(kxDSBL_CONSTRAINT), int(kxDSBL_LIMIT)}) {
    s.m->opt.disableflags = flag;
    kx_makeConstraint(s.m, s.d);
    EXPECT_EQ(s.d->nefc, 0);
  }
  s.m->opt.disableflags = 0;
  s.m->njmax = 0;
  kx_makeConstraint(s.m, s.d);
  EXPECT_EQ(s.d->nefc, 0);
}

// Contacts: row counts by cone, rows between bodies without dofs, and the
// buffer limit.
struct ContactCase {
  int solver, dim, rows;
};

TEST(ConstraintRows, ContactRowCountsByConeAndDimension) {
  for (const ContactCase& c :
       {ContactCase{kxSOL_PGS, 1, 1}, ContactCase{kxSOL_PGS, 3, 4},
        ContactCase{kxSOL_ELLIPTIC, 3, 3}, ContactCase{kxSOL_CG, 4, 6},
        ContactCase{kxSOL_PGS, 6, 10}, ContactCase{kxSOL_CGELLIPTIC, 6, 6}}) {
    ModelBuilder b;
    int body = b.body(0, {0, 0, 0.1});
    b.joint(body, kxJNT_FREE);
    int g0 = b.geom(0, kxGEOM_PLANE);
    int g1 = b.geom(body, kxGEOM_SPHERE);
    Sim s(b.build(10000, 4, 20));
    s.m->opt.solver = c.solver;
    s.positions();
    kxContact* con = kxtest::addContact(s.m, s.d, g0, g1, -0.01, {0, 0, 0}, {0, 0, 1}, c.dim);
    kx_makeConstraint(s.m, s.d);
    EXPECT_EQ(s.d->nefc, c.rows) << c.solver << " " << c.dim;
    EXPECT_EQ(con->efc_address, 0);
    const int type = c.dim == 1          ? kxCNSTR_CONTACT_FRICTIONLESS
                     : kx_isPyramid(s.m) ? kxCNSTR_CONTACT_PYRAMIDAL
                                         : kxCNSTR_CONTACT_ELLIPTIC;
    for (int i = 0; i < s.d->nefc; i++) {
      EXPECT_EQ(s.d->efc_type[i], type);
      EXPECT_EQ(s.d->efc_pos[i], i == 0 || type == kxCNSTR_CONTACT_PYRAMIDAL ? -0.01 : 0);
    }
  }
}

TEST(ConstraintRows, ContactBetweenBodiesWithoutDofs) {
  ModelBuilder b;
  int fixed = b.body(0, {0, 0, 1});
  int g0 = b.geom(0, kxGEOM_PLANE);
  int g1 = b.geom(fixed, kxGEOM_SPHERE);
  int moving = b.body(0, {1, 0, 0});
  b.joint(moving, kxJNT_SLIDE);
  for (int solver : {kxSOL_PGS, kxSOL_CG}) {
    Sim s(b.build(10000, 4, 20));
    s.m->opt.solver = solver;
    s.positions();
    kxContact* con = kxtest::addContact(s.m, s.d, g0, g1, -0.01, {0, 0, 0.9}, {0, 0, 1});
    kx_makeConstraint(s.m, s.d);
    if (solver == kxSOL_CG) {
      EXPECT_EQ(s.d->nefc, 0);
      EXPECT_EQ(con->efc_address, -1);
    } else {
      ASSERT_EQ(s.d->nefc, 4);
      EXPECT_EQ(con->efc_address, 0);
      EXPECT_TRUE(kxu_isZero(s.d->efc_J, 4 * s.m->nv));
    }
  }
}

// A connect between the world and a hinge body whose anchor lies on the
// hinge axis's x line: the first (x) row is zero, the others are not.
TEST(ConstraintRows, ConnectWithZeroFirstRowIsOmittedOnlyWhenDense) {
  ModelBuilder b;
  int body = b.body(0, {0, 0, 0});
  b.joint(body, kxJNT_HINGE, {1, 0, 0});
  for (int solver : {kxSOL_PGS, kxSOL_CG}) {
    Sim s(kxtest::extendModel(b.build(10000), 1, 0, 10, 3, 0));
    s.m->opt.solver = solver;
    kxtest::setEquality(s.m, 0, kxEQ_CONNECT, body, 0, {0, 0.5, 0, 0, 0.5, 0, 0});
    s.positions();
    kx_makeConstraint(s.m, s.d);
    EXPECT_EQ(s.d->nefc, solver == kxSOL_CG ? 3 : 0);
    EXPECT_EQ(s.d->ne, s.d->nefc);
  }
}

TEST(ConstraintRows, BufferLimitsKeepRowsInsideWithOneWarning) {
  RecordingHandlers rec;
  // Ten sliding bodies with a limit row each, five equalities of one row.
  ModelBuilder b;
  for (int i = 0; i < 10; i++) {
    int body = b.body(0, {0.1 * i, 0, 0});
    b.joint(body, kxJNT_SLIDE);
  }
  Sim s(kxtest::extendModel(b.build(10000), 5, 0, 8, 2, 0));
  s.m->opt.solver = kxSOL_PGS;
  for (int i = 0; i < 10; i++) {
    s.m->jnt_limited[i] = 1;
    s.m->jnt_range[2 * i] = 0.1;
    s.m->jnt_range[2 * i + 1] = 1;
  }
  for (int e = 0; e < 5; e++)
    kxtest::setEquality(s.m, e, kxEQ_JOINT, e, -1, {0.5});
  s.positions();
  kx_makeConstraint(s.m, s.d);
  // nemax = 2 keeps two equality rows; njmax = 8 keeps six limit rows.
  EXPECT_EQ(s.d->ne, 2);
  EXPECT_EQ(s.d->nefc, 8);
  EXPECT_EQ(s.d->maxuse_efc, 8);
  EXPECT_GE(s.d->nwarning[kxWARN_CNSTRFULL], 2);
  EXPECT_EQ(s.d->warning_info[kxWARN_CNSTRFULL], 8);
  ASSERT_EQ(rec.warnings().size(), 1u);
  EXPECT_NE(rec.warnings()[0].find("Increase njmax above 8"), std::string::npos);
}

TEST(ConstraintRows, StackTooSmallIsReportedAndLeavesNoRows) {
  RecordingHandlers rec;
  Sim s(Limits().m);
  s.d->qpos[0] = -1;
  s.positions();
  s.d->pstack = s.d->nstack - 3;
  kx_makeConstraint(s.m, s.d);
  ASSERT_EQ(rec.errors().size(), 1u);
  EXPECT_EQ(rec.errors()[0], "Stack overflow");
  EXPECT_EQ(s.d->nefc, 0);
  EXPECT_EQ(s.d->pstack, s.d->nstack - 3);
  s.d->pstack = 0;
}

TEST(ConstraintRows, UnknownEqualityTypeIsReportedAndLeavesNoRows) {
  RecordingHandlers rec;
  ModelBuilder b;
  int body = b.body(0, {0, 0, 0});
  b.joint(body, kxJNT_SLIDE);
  Sim s(kxtest::extendModel(b.build(10000), 1, 0, 8, 2, 0));
  kxtest::setEquality(s.m, 0, 9, 0, -1);
  s.positions();
  kx_makeConstraint(s.m, s.d);
  ASSERT_EQ(rec.errors().size(), 1u);
  EXPECT_EQ(rec.errors()[0], "Invalid equality constraint type 9");
  EXPECT_EQ(s.d->nefc, 0);
  EXPECT_EQ(s.d->ne, 0);
  EXPECT_EQ(s.d->pstack, 0);

  // A throwing handler unwinds through the builders with the stack restored.
  kxtest::ThrowingErrorHandler thrower;
  EXPECT_THROW(kx_makeConstraint(s.m, s.d), kxtest::EngineError);
  EXPECT_EQ(s.d->pstack, 0);
}

}  // namespace
