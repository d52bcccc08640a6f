// Completion of contact frames from a normal and an optional tangent.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "contact_frame.h"
#include "engine/query_fixture.h"
#include "kivaro.h"

namespace {

using kxtest::RecordingHandlers;

// A handful of products and one square root per entry: a few eps.
constexpr kxNum kTol = 1e-15;

TEST(ContactFrame, DefaultAndPreferredTangents) {
  struct Case {
    const char* name;
    kxNum in[6];      // normal, preferred tangent (zero: none)
    kxNum expect[9];  // the completed frame
  };
  const kxNum h = std::sqrt(0.5);
  const Case cases[] = {
      {"normal z", {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
      {"normal y: tangent z", {0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 1, 1, 0, 0}},
      {"normal -y: tangent z", {0, -1, 0, 0, 0, 0}, {0, -1, 0, 0, 0, 1, -1, 0, 0}},
      {"long normal made unit", {0, 0, 3, 0, 0, 0}, {0, 0, 1, 0, 1, 0, -1, 0, 0}},
      {"tangent made perpendicular", {1, 0, 0, 1, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"long tangent made unit", {0, 0, 1, 0, -5, 0}, {0, 0, 1, 0, -1, 0, 1, 0, 0}},
      {"oblique tangent", {0, 0, 1, 2, 0, 2}, {0, 0, 1, 1, 0, 0, 0, 1, 0}},
      {"diagonal normal", {h, h, 0, 0, 0, 0}, {h, h, 0, 0, 0, 1, h, -h, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxNum frame[9] = {c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], c.in[5], 7, 7, 7};
    kx_contactFrame(frame);
    for (int k = 0; k < 9; k++) {
      EXPECT_NEAR(frame[k], c.expect[k], kTol) << k;
    }
  }
}

// Random normals of any length above 0.5 and random tangents: an
// orthonormal right-handed frame whose first row is the normal's direction
// and whose tangent lies in the plane of the normal and the given tangent.
TEST(ContactFrame, OrthonormalRightHanded) {
  std::mt19937 gen(31);
  std::normal_distribution<kxNum> n01;
  for (int trial = 0; trial < 100; trial++) {
    kxNum frame[9], normal[3], tangent[3];
    for (int k = 0; k < 3; k++) {
      normal[k] = n01(gen);
      tangent[k] = trial % 2 ? n01(gen) : 0;
    }
    if (kxu_norm3(normal) < 0.5 || (trial % 2 && kxu_norm3(tangent) < 0.5)) {
      continue;
    }
    kxu_copy3(frame, normal);
    kxu_copy3(frame + 3, tangent);
    kx_contactFrame(frame);

    const kxNum len = kxu_norm3(normal);
    kxNum cross[3];
    kxu_cross(cross, frame, frame + 3);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(frame[k], normal[k] / len, 1e-14);
      EXPECT_NEAR(frame[6 + k], cross[k], 1e-14);
    }
    for (int r = 0; r < 3; r++) {
      for (int q = 0; q < 3; q++) {
        EXPECT_NEAR(kxu_dot3(frame + 3 * r, frame + 3 * q), r == q ? 1 : 0, 1e-14);
      }
    }
    if (trial % 2) {
      // The completed tangent has no component along normal x tangent.
      kxNum perp[3];
      kxu_cross(perp, normal, tangent);
      EXPECT_NEAR(kxu_dot3(perp, frame + 3), 0, 1e-12);
    }
  }
}

// A normal shorter than 0.5 is a collider fault and fatal.
TEST(ContactFrame, ShortNormalIsFatal) {
  for (kxNum len : {0.0, 1e-3, 0.49}) {
    SCOPED_TRACE(len);
    RecordingHandlers errors;
    kxNum frame[9] = {0, len, 0, 0, 0, 0, 0, 0, 0};
    kx_contactFrame(frame);
    ASSERT_EQ(RecordingHandlers::errors().size(), 1u);
    EXPECT_EQ(RecordingHandlers::errors()[0], "xaxis of contact frame undefined");
  }
}

}  // namespace
