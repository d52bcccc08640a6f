// The equality data kx_setConst computes: a connect's second anchor and a
// weld's relative pose make the constraint hold exactly at qpos0, so the
// rows built there have zero violation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/constraint.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "kivaro.h"

namespace {

using kxtest::kIdentity;
using kxtest::ModelBuilder;
using kxtest::Sim;

// Two free bodies in general poses, joined by a connect (anchor given in
// body 1's frame) and a weld.
TEST(SetConst, ConnectAndWeldHoldAtTheReferenceConfiguration) {
  ModelBuilder b;
  const kxtest::Quat q1 = {std::cos(0.3), std::sin(0.3), 0, 0};
  const kxtest::Quat q2 = {std::cos(0.5), 0, 0.6 * std::sin(0.5), 0.8 * std::sin(0.5)};
  int body1 = b.body(0, {0.1, 0.2, 1}, q1, 1, {0.1, 0.1, 0.1});
  b.joint(body1, kxJNT_FREE);
  int body2 = b.body(0, {0.6, -0.3, 1.4}, q2, 2, {0.1, 0.2, 0.3});
  b.joint(body2, kxJNT_FREE);
  kxModel* m = kxtest::extendModel(b.build(), 2, 0, 20, 20, 0);
  kxtest::setEquality(m, 0, kxEQ_CONNECT, body1, body2, {0.2, -0.1, 0.3, 9, 9, 9, 0});
  kxtest::setEquality(m, 1, kxEQ_WELD, body1, body2, {9, 9, 9, 0.5, 0.5, 0.5, 0.5});
  Sim s(m);
  kx_setConst(s.m, s.d, 0);

  kx_resetData(s.m, s.d);
  kx_forward(s.m, s.d);
  ASSERT_EQ(s.d->ne, 9);
  for (int i = 0; i < 9; i++) {
    EXPECT_NEAR(s.d->efc_pos[i], 0, 1e-14) << "row " << i;
  }
  // The connect's first anchor is untouched; the weld's quaternion is unit.
  EXPECT_EQ(s.m->eq_data[0], 0.2);
  EXPECT_NEAR(kxu_norm(s.m->eq_data + 7 + 3, 4), 1, 1e-14);
}

}  // namespace
