// The collision driver: filters, collision modes, parameter mixing, the
// contact buffer, and the broad phase against the exhaustive loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "collision/collision.h"
#include "fixtures/collision.h"
#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "fp_traps.h"
#include "kivaro.h"

namespace {

using kxtest::ModelBuilder;
using kxtest::RecordingHandlers;
using kxtest::Sim;

// The defaults give room for 100 contacts. The order is nconmax, nstack here but nstack, nconmax
// in build(), so finish(b, 0) means no contact buffer, not an empty stack.
kxModel* finish(const ModelBuilder& b, int nconmax = 100, int nstack = 100000) {
  return b.build(nstack, nconmax);
}

// The geom pairs (geom1, geom2) that produced contacts, once each.
std::set<std::pair<int, int>> touchingPairs(const kxModel* m, kxData* d) {
  // Collision reads the world poses that kinematics writes into the data, so the order matters.
  // Calling both here lets a test change qpos or model flags first and then query.
  kx_kinematics(m, d);
  kx_collision(m, d);
  std::set<std::pair<int, int>> out;
  for (int i = 0; i < d->ncon; i++) {
    // A pair with several contacts collapses to one entry. The order inside the pair is kept, so
    // an expected {1, 2} does not match a contact stored as (2, 1).
    out.insert({d->contact[i].geom1, d->contact[i].geom2});
  }
  return out;
}

// Overlapping spheres of radius 0.3, 0.4 apart.
constexpr kxNum kR = 0.3;
const kxtest::Vec3 kSphere = {kR, 0, 0};

TEST(CollisionDriver, FiltersAndModes) {
  using Pairs = std::set<std::pair<int, int>>;
  // Each case holds a builder function, not a model, because the loop below needs a new model for
  // each run and changes its flags.
  struct Case {
    const char* name;
    std::function<kxModel*()> make;
    Pairs expect;
  };
  const Case cases[] = {
      {"bitmask: no common bit",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         kxModel* m = finish(b);
         // The masks are crossed between the geoms: 1 & 4 and 1 & 2 are both 0, so neither
         // direction matches. The two contypes are equal, which shows that contype is not compared
         // with contype.
         m->geom_contype[0] = 1;
         m->geom_conaffinity[0] = 2;
         m->geom_contype[1] = 1;
         m->geom_conaffinity[1] = 4;
         return m;
       },
       {}},
      {"bitmask: one direction suffices",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         kxModel* m = finish(b);
         // Geom 0's contype meets geom 1's conaffinity (2 & 2), while the other direction is 0 &
         // 0. One match must be enough.
         m->geom_contype[0] = 2;
         m->geom_conaffinity[0] = 0;
         m->geom_contype[1] = 0;
         m->geom_conaffinity[1] = 2;
         return m;
       },
       {{0, 1}}},
      {"same body: no contact; an explicit pair does collide",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b1, kxGEOM_SPHERE, {0.4, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b1, kxGEOM_SPHERE, {0, 0.4, 0}, kxtest::kIdentity, kSphere);
         // All three spheres overlap: 0 with 1 and 0 with 2 at 0.4, 1 with 2 at about 0.57, below
         // the 0.6 sum of radii. So it is the pair alone that lets (0, 2) through.
         b.pair(0, 2);
         return finish(b);
       },
       {{0, 2}}},
      {"welded to the world: no contact with the world's plane",
       [] {
         ModelBuilder b;
         b.geom(0, kxGEOM_PLANE);
         // No joint is added, so the body is fixed to the world. The sphere's centre is 0.2 above
         // the plane with radius 0.3, so it reaches 0.1 below it and a missing contact must come
         // from the filter, not from distance.
         const int b1 = b.body(0, {0, 0, 0.2});
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         return finish(b);
       },
       {}},
      {"jointed child of the world touches the world's plane",
       [] {
         ModelBuilder b;
         b.geom(0, kxGEOM_PLANE);
         const int b1 = b.body(0, {0, 0, 0.2});
         // The joint is the one difference from the previous case. It also shows that the parent
         // filter spares the world: this body is a direct child of body 0 and still touches its
         // plane.
         b.joint(b1, kxJNT_SLIDE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         return finish(b);
       },
       {{0, 1}}},
      {"parent and child: filtered",
       [] {
         ModelBuilder b;
         // The child's position is relative to b1, so it sits at (0.4, 0, 1) in the world and
         // overlaps its parent by 0.2.
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(b1, {0.4, 0, 0});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_HINGE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         return finish(b);
       },
       {}},
      {"parent and child with the parent filter disabled",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(b1, {0.4, 0, 0});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_HINGE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         kxModel* m = finish(b);
         m->opt.disableflags |= kxDSBL_FILTERPARENT;
         return m;
       },
       {{0, 1}}},
      {"excluded body pair",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
         const int b3 = b.body(0, {0, 0.4, 1});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_FREE);
         b.joint(b3, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b3, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         // The bodies are given in descending order on purpose: the exclusion must hold whichever
         // body is named first. Geoms 1 and 2, about 0.57 apart, still touch and show that other
         // body pairs are unaffected.
         b.exclude(b2, b1);
         return finish(b);
       },
       {{0, 2}, {1, 2}}},
      {"excluded body pair; its explicit pair still collides",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         // This second sphere is about 0.41 from b2's, so both geoms of b1 overlap geom 2. Seeing
         // (1, 2) without (0, 2) proves that the exclusion acts and that the explicit pair
         // bypasses it.
         b.geom(b1, kxGEOM_SPHERE, {0, 0.1, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.exclude(b1, b2);
         b.pair(1, 2);
         return finish(b);
       },
       {{1, 2}}},
      {"explicit pairs replace the automatic pairs of their body pair",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b1, kxGEOM_SPHERE, {0, 0.1, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.pair(2, 1);  // compiled in body order: (1, 2)
         return finish(b);
       },
       {{1, 2}}},
      {"dynamic mode ignores explicit pairs",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b1, kxGEOM_SPHERE, {0.4, 0, 0}, kxtest::kIdentity, kSphere);
         b.pair(0, 1);
         kxModel* m = finish(b);
         // The spheres share a body, so with the pair ignored the same-body filter leaves nothing.
         // In the default mode the same kind of pair does collide, as the earlier same-body case
         // shows.
         m->opt.collision = kxCOL_DYNAMIC;
         return m;
       },
       {}},
      {"predefined mode uses explicit pairs only, excluded or not",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b1, kxGEOM_SPHERE, {0, 0.1, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.exclude(b1, b2);
         b.pair(1, 2);
         kxModel* m = finish(b);
         // Geom 0 also overlaps geom 2 but has no explicit pair, so it must not appear. The
         // exclusion of the two bodies has no effect on the listed pair.
         m->opt.collision = kxCOL_PREDEFINED;
         return m;
       },
       {{1, 2}}},
      {"contacts disabled",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         kxModel* m = finish(b);
         m->opt.disableflags |= kxDSBL_CONTACT;
         return m;
       },
       {}},
      {"no contact buffer",
       [] {
         ModelBuilder b;
         const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
         b.joint(b1, kxJNT_FREE);
         b.joint(b2, kxJNT_FREE);
         b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         return finish(b, 0);
       },
       {}},
      {"all geoms on the world",
       [] {
         ModelBuilder b;
         b.geom(0, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
         b.geom(0, kxGEOM_SPHERE, {0.4, 0, 0}, kxtest::kIdentity, kSphere);
         // A body without geoms, so that the empty result is not due to a model that holds nothing
         // but the world body.
         b.body(0, {0, 0, 0});
         return finish(b);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pass 0 switches the broad phase off and pass 1 leaves it on. The filters must give the same
    // pairs on both paths.
    for (int broadphase = 0; broadphase < 2; broadphase++) {
      Sim s(c.make());
      if (!broadphase) {
        s.m->opt.disableflags |= kxDSBL_BROADPHASE;
      }
      EXPECT_EQ(touchingPairs(s.m, s.d), c.expect) << "broad phase " << broadphase;
      // A nonzero value would mean that collision left a stack allocation behind, including on the
      // paths that end without contacts.
      EXPECT_EQ(s.d->pstack, 0);
    }
  }
}

// Two free spheres 0.4 apart with the given solmix, friction, margin, gap.
kxModel* makeMixing(kxNum mix1, kxNum mix2) {
  ModelBuilder b;
  const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {0.4, 0, 1});
  b.joint(b1, kxJNT_FREE);
  b.joint(b2, kxJNT_FREE);
  b.geom(b1, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
  b.geom(b2, kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, kSphere);
  kxModel* m = finish(b);
  // The parameter arrays are flat, with two solref and more than one solimp value per geom:
  // solref[2] and solimp[3] below are the first elements of geom 1. Distinct values for the two
  // geoms make the mixing weight visible in the result.
  m->geom_solmix[0] = mix1;
  m->geom_solmix[1] = mix2;
  m->geom_solref[0] = 0.1;
  m->geom_solref[2] = 0.3;
  m->geom_solimp[0] = 0.5;
  m->geom_solimp[3] = 0.9;
  return m;
}

TEST(CollisionDriver, ParameterMixing) {
  struct Case {
    kxNum mix1, mix2;
    kxNum solref0, solimp0;  // mixed first elements
  };
  // The weight of geom 0 is mix1 / (mix1 + mix2). For 3 and 1 that is 0.75, so solref is 0.75 *
  // 0.1 + 0.25 * 0.3 = 0.15 and solimp is 0.75 * 0.5 + 0.25 * 0.9 = 0.6. Two zeros would divide by
  // zero, hence their own row.
  const Case cases[] = {
      {1, 1, 0.2, 0.7},   // half and half
      {3, 1, 0.15, 0.6},  // weight 3/4 on geom 0
      {0, 0, 0.2, 0.7},   // both zero: half and half
      {0, 1, 0.3, 0.9},   // geom 0 zero: geom 1's
      {1, 0, 0.1, 0.5},   // geom 1 zero: geom 0's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "solmix " << c.mix1 << ", " << c.mix2);
    Sim s(makeMixing(c.mix1, c.mix2));
    kx_kinematics(s.m, s.d);
    kx_collision(s.m, s.d);
    ASSERT_EQ(s.d->ncon, 1);
    EXPECT_NEAR(s.d->contact[0].solref[0], c.solref0, 1e-15);
    EXPECT_NEAR(s.d->contact[0].solimp[0], c.solimp0, 1e-15);
  }

  // Friction: the larger of each kind, at least 1e-5; dim, margins and the
  // frame; the override replaces margin, solref and solimp.
  Sim s(makeMixing(1, 1));
  // Friction has three values per geom, so index 3 is geom 1's first. Zeroing both geoms' first
  // and third values forces the 1e-5 floor, while 0.01 on geom 0 must win over the value geom 1
  // keeps from the builder.
  s.m->geom_friction[0] = 0;
  s.m->geom_friction[3] = 0;
  s.m->geom_friction[1] = 0.01;
  s.m->geom_friction[2] = s.m->geom_friction[5] = 0;
  s.m->geom_condim[1] = 6;
  s.m->geom_margin[0] = 0.1;
  // The gap is subtracted from the margin: 0.1 - 0.05 gives an includemargin of 0.05. Contacts
  // between the two values are detected and stored but marked as excluded.
  s.m->geom_gap[1] = 0.05;
  // Moving the first body to x = -0.26 puts the centres 0.66 apart, and the radii take 0.6 of
  // that.
  s.d->qpos[0] = -0.26;  // surfaces 0.06 apart: inside the margin, outside includemargin
  kx_kinematics(s.m, s.d);
  kx_collision(s.m, s.d);
  ASSERT_EQ(s.d->ncon, 1);
  // The reference points into the contact buffer, which the later kx_collision calls fill again.
  // It must not be read after the override block starts.
  const kxContact& c = s.d->contact[0];
  // Three geom values spread over five contact values: the first is used twice, the second once
  // and the third twice.
  const kxNum friction[5] = {1e-5, 1e-5, 0.01, 1e-5, 1e-5};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(c.friction[i], friction[i]) << i;
  }
  EXPECT_EQ(c.dim, 6);
  EXPECT_NEAR(c.dist, 0.06, 1e-15);
  EXPECT_NEAR(c.includemargin, 0.05, 1e-15);
  EXPECT_EQ(c.exclude, 1);
  // At this stage no constraint row belongs to the contact, and -1 marks that.
  EXPECT_EQ(c.efc_address, -1);
  // The first three values are the normal, here +x from geom 0 towards geom 1. Ones at 0, 4 and 8
  // make the whole frame the identity.
  EXPECT_NEAR(c.frame[0], 1, 1e-15);
  EXPECT_NEAR(c.frame[4], 1, 1e-15);  // default tangent y
  EXPECT_NEAR(c.frame[8], 1, 1e-15);

  // The override changes no pose, so kx_collision can run again without new kinematics.
  s.m->opt.enableflags |= kxENBL_OVERRIDE;
  s.m->opt.o_margin = 0.02;
  s.m->opt.o_solref[0] = 0.07;
  s.m->opt.o_solimp[0] = 0.33;
  kx_collision(s.m, s.d);
  EXPECT_EQ(s.d->ncon, 0);  // 0.06 apart is beyond the override margin
  s.m->opt.o_margin = 0.08;
  kx_collision(s.m, s.d);
  ASSERT_EQ(s.d->ncon, 1);
  // Exact comparison is right here: the override values are taken as they are, not computed by
  // mixing.
  EXPECT_EQ(s.d->contact[0].solref[0], 0.07);
  EXPECT_EQ(s.d->contact[0].solimp[0], 0.33);
  // The geoms' gap still applies under the override: 0.08 - 0.05 = 0.03. The distance of 0.06 lies
  // between 0.03 and 0.08, so the contact is stored but excluded.
  EXPECT_NEAR(s.d->contact[0].includemargin, 0.03, 1e-15);
  EXPECT_EQ(s.d->contact[0].exclude, 1);
}

// A pile of n free spheres, boxes and capsules crowded over a plane.
kxModel* makeCrowd(int n, int nconmax, int nstack = 200000) {
  ModelBuilder b;
  b.geom(0, kxGEOM_PLANE);
  for (int i = 0; i < n; i++) {
    // Bodies fill a 4 x 4 grid, layer after layer, 0.15 apart with half size 0.1, so grid
    // neighbours overlap by 0.05. For example i = 17 lands at (0.15, 0, 0.25). Even i gives
    // spheres and odd i boxes.
    const int body = b.body(0, {0.15 * (i % 4), 0.15 * ((i / 4) % 4), 0.1 + 0.15 * (i / 16)});
    b.joint(body, kxJNT_FREE);
    b.geom(body, i % 2 ? kxGEOM_BOX : kxGEOM_SPHERE, {0, 0, 0}, kxtest::kIdentity, {0.1, 0.1, 0.1});
  }
  return finish(b, nconmax, nstack);
}

TEST(CollisionDriver, FullBufferWarnsOnceAndStopsAtItsEnd) {
  RecordingHandlers rec;
  Sim s(makeCrowd(20, 5));
  // The constraint arrays follow the contacts in the buffer; njmax is 0, so
  // the next bytes belong to whatever array comes next: fill the gap up to
  // the end of the buffer with a pattern.
  unsigned char* end = static_cast<unsigned char*>(s.d->buffer) + s.d->nbuffer;
  // First byte past the last contact slot, where a sixth contact would land.
  unsigned char* after = reinterpret_cast<unsigned char*>(s.d->contact + s.m->nconmax);
  kx_kinematics(s.m, s.d);
  // The copy is taken after kinematics, whose own writes to the data must not count as an overrun.
  // From here on only kx_collision runs before the comparison.
  std::vector<unsigned char> saved(after, end);
  kxContact guard[2];
  std::memset(static_cast<void*>(guard), 0x5a, sizeof(guard));
  kx_collision(s.m, s.d);
  EXPECT_EQ(s.d->ncon, 5);
  // Each refused contact is counted, yet the handler is called once: the count grows past 1 while
  // the recorder holds a single warning.
  EXPECT_GT(s.d->nwarning[kxWARN_CONTACTFULL], 1);
  EXPECT_EQ(s.d->warning_info[kxWARN_CONTACTFULL], 5);
  EXPECT_EQ(rec.warnings().size(), 1u);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), after)) << "bytes after contact changed";

  // kx_addContact itself: refuses, warns (counted), stores nothing.
  const int before = s.d->nwarning[kxWARN_CONTACTFULL];
  // A return of 1 means refused. The patterned contact is well outside normal values, so storing
  // it would also be visible in the data.
  EXPECT_EQ(kx_addContact(s.m, s.d, guard), 1);
  EXPECT_EQ(s.d->ncon, 5);
  EXPECT_EQ(s.d->nwarning[kxWARN_CONTACTFULL], before + 1);
}

// Claims one contact more than the pair buffer holds and writes none. The driver has to reject the
// count itself before it reads the contacts.
int tooMany(const kxModel*, const kxData*, kxContact*, int, int, kxNum) {
  return kxMAXPAIRCON + 1;
}

TEST(CollisionDriver, ColliderReturningTooManyIsAnError) {
  RecordingHandlers rec;
  Sim s(makeCrowd(2, 100));
  // The collider table is global to the process, so the entry must be put back. Otherwise later
  // tests would run the fake collider.
  kxfCollision saved = kxCOLLISIONFUNC[kxGEOM_PLANE][kxGEOM_SPHERE];
  kxCOLLISIONFUNC[kxGEOM_PLANE][kxGEOM_SPHERE] = tooMany;
  kx_kinematics(s.m, s.d);
  kx_collision(s.m, s.d);
  // Restored before the first ASSERT, because a failing ASSERT returns from the test at once and
  // would leave the fake in place.
  kxCOLLISIONFUNC[kxGEOM_PLANE][kxGEOM_SPHERE] = saved;
  ASSERT_FALSE(rec.errors().empty());
  EXPECT_EQ(rec.errors()[0], "Too many contacts returned by collision function");
  // The box also overlaps the sphere, so contacts would exist in a pass that carried on. Zero
  // shows that the error ends the pass before anything is stored.
  EXPECT_EQ(s.d->ncon, 0);
  EXPECT_EQ(s.d->pstack, 0);
}

// Returns one contact with distance 0, which is within the margin, but with an all-zero normal
// from which no frame can be built.
int zeroNormal(const kxModel*, const kxData*, kxContact* con, int, int, kxNum) {
  std::memset(static_cast<void*>(con), 0, sizeof(kxContact));
  return 1;
}

TEST(CollisionDriver, ColliderWithoutNormalIsAnError) {
  RecordingHandlers rec;
  Sim s(makeCrowd(2, 100));
  kxfCollision saved = kxCOLLISIONFUNC[kxGEOM_PLANE][kxGEOM_SPHERE];
  kxCOLLISIONFUNC[kxGEOM_PLANE][kxGEOM_SPHERE] = zeroNormal;
  kx_kinematics(s.m, s.d);
  kx_collision(s.m, s.d);
  kxCOLLISIONFUNC[kxGEOM_PLANE][kxGEOM_SPHERE] = saved;
  ASSERT_FALSE(rec.errors().empty());
  EXPECT_EQ(rec.errors()[0], "xaxis of contact frame undefined");
  EXPECT_EQ(s.d->ncon, 0);
  EXPECT_EQ(s.d->pstack, 0);
}

// Two boxes exactly face to face, centres on one axis, handled by the
// convex collider: the query reports a touching contact without any
// direction. It must produce no contact and no error.
TEST(CollisionDriver, ExactlyTouchingConvexPairGivesNoContact) {
  RecordingHandlers rec;
  ModelBuilder b;
  const int b1 = b.body(0, {0, 0, 1}), b2 = b.body(0, {2, 0, 1});
  b.joint(b1, kxJNT_FREE);
  b.joint(b2, kxJNT_FREE);
  b.geom(b1, kxGEOM_BOX, {0, 0, 0}, kxtest::kIdentity, {1, 1, 1});
  b.geom(b2, kxGEOM_BOX, {0, 0, 0}, kxtest::kIdentity, {1, 1, 1});
  Sim s(finish(b));
  // Without this flag two boxes go to the box-box routine, and the convex query under test would
  // not run.
  s.m->opt.enableflags |= kxENBL_BOXCONVEX;
  kx_kinematics(s.m, s.d);
  kx_collision(s.m, s.d);
  EXPECT_EQ(s.d->ncon, 0);
  EXPECT_TRUE(rec.errors().empty());
  // Pressed 1 mm together, the same pair gives its one contact.
  s.d->qpos[0] = 0.001;
  kx_kinematics(s.m, s.d);
  kx_collision(s.m, s.d);
  // One contact, where the box-box routine can give several for a face, confirms that the convex
  // path is in use. The normal points along +x from the first box to the second.
  ASSERT_EQ(s.d->ncon, 1);
  EXPECT_NEAR(s.d->contact[0].dist, -0.001, 1e-9);
  EXPECT_NEAR(s.d->contact[0].frame[0], 1, 1e-9);
}

// Contacts compared field by field, in order.
void expectSameContacts(const kxData* a, const kxData* b) {
  // The count is asserted first so that the loop cannot read past the contacts of b. A failing
  // ASSERT here leaves this helper only, not the calling test.
  ASSERT_EQ(a->ncon, b->ncon);
  for (int i = 0; i < a->ncon; i++) {
    const kxContact &x = a->contact[i], &y = b->contact[i];
    ASSERT_EQ(x.geom1, y.geom1) << "contact " << i;
    ASSERT_EQ(x.geom2, y.geom2) << "contact " << i;
    // Compared without tolerance: both runs give the same poses to the same colliders, so any
    // difference means a different pair or order, not rounding.
    EXPECT_EQ(x.dist, y.dist) << "contact " << i;
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(x.pos[k], y.pos[k]) << "contact " << i;
    }
  }
}

// Random scenes: free bodies carrying one to three geoms of every type,
// some of them planes and height fields on moving bodies, a world plane and
// height field (the plane optionally), explicit pairs and an exclusion,
// random margins.
kxModel* makeScene(std::mt19937& rng, int nbody, bool worldPlane = true) {
  std::uniform_real_distribution<kxNum> u(0, 1);
  std::normal_distribution<kxNum> normal(0, 1);
  auto quat = [&] {
    // Four independent normal values, scaled to unit length, give uniformly distributed rotations.
    kxtest::Quat q = {normal(rng), normal(rng), normal(rng), normal(rng)};
    kxu_normalize(q.data(), 4);
    return q;
  };
  ModelBuilder b;
  const int field = b.hfield(4, 5, {1, 0.8, 0.3, 0.2},
                             {0.1f, 0.5f, 0.2f, 0.9f, 0.3f, 0.0f, 0.4f, 0.8f, 0.6f, 0.1f,
                              0.7f, 0.2f, 0.5f, 0.3f, 0.9f, 0.4f, 0.0f, 0.6f, 0.2f, 0.8f});
  if (worldPlane) {
    b.geom(0, kxGEOM_PLANE, {0, 0, -0.5});
  }
  b.geomData(b.geom(0, kxGEOM_HFIELD, {1, 1, -0.4}), field);
  // Counts the geoms as they are added, so that the explicit pairs below can be drawn from valid
  // geom numbers before the model exists.
  int ngeom = worldPlane ? 2 : 1;
  // Planes and height fields on moving bodies, which the compiler refuses,
  // are compiled as boxes and retyped in the model as a host may.
  std::vector<std::pair<int, int>> retyped;
  const int types[] = {kxGEOM_SPHERE, kxGEOM_CAPSULE, kxGEOM_ELLIPSOID, kxGEOM_CYLINDER,
                       kxGEOM_BOX,    kxGEOM_PLANE,   kxGEOM_HFIELD};
  for (int i = 0; i < nbody; i++) {
    const int body = b.body(0, {3 * u(rng) - 1.5, 3 * u(rng) - 1.5, 2 * u(rng) - 0.5}, quat());
    b.joint(body, kxJNT_FREE);
    const int ng = 1 + static_cast<int>(3 * u(rng));
    for (int k = 0; k < ng; k++) {
      // One geom in ten is a plane or height field (index 5 or 6); the rest are drawn evenly from
      // the first five types. A second draw of 0.5 gives index 2, an ellipsoid, or index 6, a
      // height field, depending on the first.
      const int t =
          types[u(rng) < 0.1 ? 5 + static_cast<int>(2 * u(rng)) : static_cast<int>(5 * u(rng))];
      ngeom++;
      // The test relies on plane and height field having the lowest type numbers: whatever is not
      // above kxGEOM_HFIELD is built as a box first.
      const int g = b.geom(body, t > kxGEOM_HFIELD ? t : kxGEOM_BOX,
                           {0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng)}, quat(),
                           {0.1 + 0.3 * u(rng), 0.1 + 0.3 * u(rng), 0.1 + 0.3 * u(rng)});
      if (t == kxGEOM_PLANE || t == kxGEOM_HFIELD) {
        retyped.push_back({g, t});
      }
    }
  }
  // A few explicit pairs (between any geoms, even of one body) and an
  // excluded body pair, merged in signature order with the candidates.
  for (int k = 0; k < 4; k++) {
    b.pair(static_cast<int>(ngeom * u(rng)), static_cast<int>(ngeom * u(rng)));
  }
  // Body numbers start at 1 after the world. With 25 bodies the first argument lies in 1 to 24 and
  // the second is 25, so a body is not excluded from itself.
  b.exclude(1 + static_cast<int>((nbody - 1) * u(rng)), nbody);
  kxModel* m = finish(b, 2000);
  for (const auto& [g, t] : retyped) {
    m->geom_type[g] = t;
    // The data id has to follow the type: a height field needs its samples, and a plane has none,
    // marked by -1.
    m->geom_dataid[g] = t == kxGEOM_HFIELD ? field : -1;
    m->geom_rbound[g] = 0;  // as the compiler bounds planes and height fields: not at all
  }
  for (int g = 0; g < m->ngeom; g++) {
    m->geom_margin[g] = u(rng) < 0.3 ? 0.2 * u(rng) : 0;
  }
  return m;
}

TEST(CollisionDriver, BroadPhaseFindsWhatTheExhaustiveLoopFinds) {
  std::mt19937 rng(21);
  for (int scene = 0; scene < 12; scene++) {
    SCOPED_TRACE(::testing::Message() << "scene " << scene);
    // Without the world plane, the world's own bound can exclude bodies.
    Sim on(makeScene(rng, 25, scene % 2 == 0));
    // A copy, not a second makeScene call, which would draw new random numbers and give another
    // scene. The copy is made before any flag changes, so the two models differ in the broad phase
    // flag alone.
    Sim off(kx_copyModel(nullptr, on.m));
    off.m->opt.disableflags |= kxDSBL_BROADPHASE;
    // Scenes 2, 5, 8 and 11 use the global margin, which replaces the geoms' own in the bounds as
    // well. Two of them have the world plane and two do not.
    if (scene % 3 == 2) {
      on.m->opt.enableflags |= kxENBL_OVERRIDE;
      off.m->opt.enableflags |= kxENBL_OVERRIDE;
      on.m->opt.o_margin = off.m->opt.o_margin = 0.15;
    }
    kx_kinematics(on.m, on.d);
    kx_kinematics(off.m, off.d);
    kx_collision(on.m, on.d);
    kx_collision(off.m, off.d);
    // Guards against a comparison of two empty contact lists.
    EXPECT_GT(on.d->ncon, 0);
    expectSameContacts(on.d, off.d);
  }
}

TEST(CollisionDriver, SmallStackFallsBackToAllPairs) {
  RecordingHandlers rec;
  std::mt19937 rng(4);
  Sim full(makeScene(rng, 40));
  kxModel* small = kx_copyModel(nullptr, full.m);
  // Room for the work arrays and a handful of candidate pairs only.
  small->nstack = 6 * small->nbody + 9 + static_cast<int>(kx_broadphaseWork(small)) + 10;
  Sim tight(small);
  kx_kinematics(full.m, full.d);
  kx_kinematics(tight.m, tight.d);
  kx_collision(full.m, full.d);
  kx_collision(tight.m, tight.d);
  // Running out of pair space is a warning, not an error: every body pair is tested instead, which
  // is slower but gives the same contacts in the same order.
  EXPECT_TRUE(rec.errors().empty());
  ASSERT_FALSE(rec.warnings().empty());
  EXPECT_EQ(rec.warnings()[0], "Broadphase buffer full; testing all body pairs");
  expectSameContacts(full.d, tight.d);
  EXPECT_EQ(tight.d->pstack, 0);
}

TEST(CollisionDriver, BroadPhasePairsAreSortedAndIncludeTheWorldPairs) {
  std::mt19937 rng(9);
  Sim s(makeScene(rng, 30));
  kx_kinematics(s.m, s.d);
  // Room for nbody squared is more than enough. With 31 bodies there are 465 distinct pairs and
  // 961 slots.
  std::vector<int64_t> pairs(s.m->nbody * s.m->nbody);
  const int n = kx_broadphase(s.m, s.d, pairs.data(), static_cast<int>(pairs.size()));
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.begin() + n));
  for (int b = 1; b < s.m->nbody; b++) {
    // A pair is packed as (smaller body << 32) + larger body. The world is body 0, so its pair
    // with body b is just b and sorts before the others. The unbounded world plane makes each body
    // a candidate.
    EXPECT_EQ(pairs[b - 1], b) << "world pair of body " << b;
  }
  EXPECT_EQ(kx_broadphase(s.m, s.d, pairs.data(), 3), -1);  // too small a buffer
  EXPECT_EQ(s.d->pstack, 0);

  // Many pairs are ordered in the free end of a large buffer and in place
  // in a buffer that they fill: the same pairs in the same order.
  ASSERT_GT(n, 64);
  // A buffer of exactly n must be accepted, so the size check may not demand spare room for
  // sorting.
  std::vector<int64_t> exact(n);
  ASSERT_EQ(kx_broadphase(s.m, s.d, exact.data(), n), n);
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), pairs.begin()));

  // A bad pose makes its body unbounded: valid, sorted pairs all the same.
  kxtest::NoFpTraps no_traps;  // the NaN pose goes through the bounding boxes on purpose
  // Written after kinematics, which would otherwise recompute the position and remove the NaN.
  s.d->geom_xpos[3 * (s.m->ngeom - 1)] = NAN;
  const int nbad = kx_broadphase(s.m, s.d, pairs.data(), static_cast<int>(pairs.size()));
  ASSERT_GT(nbad, 0);
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.begin() + nbad));
  for (int i = 0; i < nbad; i++) {
    // Unpacks the key. Strictly ascending bodies rule out a body paired with itself and a pair
    // stored the wrong way round.
    const int64_t b1 = pairs[i] >> 32, b2 = pairs[i] & 0xffffffff;
    EXPECT_TRUE(b1 >= 0 && b1 < b2 && b2 < s.m->nbody) << i;
  }
}

}  // namespace

// Many small bounded geoms in a wide region, clustered across the sweep:
// every body pair whose grown bounding spheres meet must be a candidate.
TEST(CollisionDriver, BroadPhaseKeepsEveryPairOfMeetingBoundsInAWideScene) {
  std::mt19937 rng(33);
  std::uniform_real_distribution<kxNum> u(0, 1);
  ModelBuilder b;
  const int nbody = 300;
  for (int i = 0; i < nbody; i++) {
    // Swept along x, the widest; clustered along y in touching groups.
    const kxNum y = 0.25 * static_cast<int>(12 * u(rng)) + 0.1 * u(rng);
    // x spans 6, against less than 3 for y and 0.5 for z. The y values lie in 12 bands 0.25 apart
    // with up to 0.1 of jitter, so many bodies overlap along the sweep without meeting.
    const int body = b.body(0, {6 * u(rng), y, 0.5 * u(rng)});
    b.joint(body, kxJNT_FREE);
    b.geom(body, u(rng) < 0.5 ? kxGEOM_SPHERE : kxGEOM_BOX, {0, 0, 0}, {1, 0, 0, 0},
           {0.03 + 0.1 * u(rng), 0.05, 0.05});
  }
  // The larger stack is for the work arrays of 300 bodies. The contact limit plays no part, as
  // only the broad phase runs.
  Sim s(finish(b, 100, 400000));
  for (int g = 0; g < s.m->ngeom; g++) {
    s.m->geom_margin[g] = u(rng) < 0.3 ? 0.02 * u(rng) : 0;
  }
  kx_kinematics(s.m, s.d);
  std::vector<int64_t> pairs(nbody * nbody);
  const int n = kx_broadphase(s.m, s.d, pairs.data(), static_cast<int>(pairs.size()));
  ASSERT_GT(n, 0);
  const std::set<int64_t> found(pairs.begin(), pairs.begin() + n);
  int meeting = 0;
  for (int g1 = 0; g1 < s.m->ngeom; g1++) {
    for (int g2 = g1 + 1; g2 < s.m->ngeom; g2++) {
      const kxNum* x1 = s.d->geom_xpos + 3 * g1;
      const kxNum* x2 = s.d->geom_xpos + 3 * g2;
      const kxNum dx = x1[0] - x2[0], dy = x1[1] - x2[1], dz = x1[2] - x2[2];
      // The larger margin is added once, not the sum of both. Radii 0.1 and 0.08 with margins 0.02
      // and 0.01 give a reach of 0.2.
      const kxNum reach = s.m->geom_rbound[g1] + s.m->geom_rbound[g2] +
                          std::max(s.m->geom_margin[g1], s.m->geom_margin[g2]);
      // A bounding radius of 0 stands for an unbounded geom, for which a distance test means
      // nothing.
      if (s.m->geom_rbound[g1] > 0 && s.m->geom_rbound[g2] > 0 &&
          std::sqrt(dx * dx + dy * dy + dz * dz) <= reach) {
        meeting++;
        const int64_t b1 = s.m->geom_bodyid[g1], b2 = s.m->geom_bodyid[g2];
        // The check goes one way: a candidate whose bounds do not meet is allowed, but a missing
        // one would lose contacts. Smaller body first matches the packing of the keys.
        EXPECT_TRUE(found.count((std::min(b1, b2) << 32) + std::max(b1, b2)))
            << "bodies " << b1 << " " << b2;
      }
    }
  }
  // Without enough meeting pairs the loop above would check next to nothing and still pass.
  EXPECT_GT(meeting, 50);
}
