// The user model: initial state, default classes and their snapshot
// inheritance, lookups and the error record.
#include <gtest/gtest.h>

#include <string>

#include "compiler/user_model.h"

namespace {

TEST(UserModel, NewModelHoldsTheWorldAndOneClass) {
  kxCModel model;
  EXPECT_EQ(model.modelname, "Kivaro Model");
  // Asserted, not merely expected, because the next lines index the list.
  ASSERT_EQ(model.bodies.size(), 1u);
  kxCBody* world = model.GetWorld();
  EXPECT_EQ(model.bodies[0], world);
  EXPECT_EQ(world->name, "world");
  EXPECT_EQ(world->id, 0);
  EXPECT_EQ(world->def, model.defaults[0]);
  // The world has a real zero pose from the start, unlike an added body, whose pose stays
  // undefined until set.
  EXPECT_EQ(world->pos[0], 0);
  EXPECT_EQ(world->ipos[0], 0);
  ASSERT_EQ(model.defaults.size(), 1u);
  EXPECT_EQ(model.defaults[0]->name, "");
  // Counting starts at joints because the body types already include the world.
  for (int type = kxOBJ_JOINT; type < kxNOBJTYPE; type++) {
    EXPECT_EQ(model.NumObjects(type), 0) << type;
  }
  EXPECT_EQ(model.FindObject(kxOBJ_BODY, "world"), world);
  // Both body types search the same list, so either finds the world.
  EXPECT_EQ(model.FindObject(kxOBJ_XBODY, "world"), world);
  EXPECT_EQ(model.GetObject(kxOBJ_BODY, 0), world);
  EXPECT_EQ(model.GetObject(kxOBJ_BODY, 1), nullptr);
  // Degrees of freedom have no object list here, so the lookup gives null even for index 0.
  EXPECT_EQ(model.GetObject(kxOBJ_DOF, 0), nullptr);
  EXPECT_EQ(model.GetError().message[0], 0);
  // undefined markers
  kxCBody* body = world->AddBody();
  EXPECT_FALSE(kxCDefined(body->pos[0]));
  EXPECT_FALSE(kxCDefined(body->ipos[0]));
  EXPECT_FALSE(kxCDefined(body->alt.euler[0]));
  EXPECT_FALSE(kxCDefined(world->AddGeom()->mass));
  EXPECT_FALSE(kxCDefined(model.center[0]));
}

TEST(UserModel, ElementsCopyTheirClassPrototype) {
  kxCModel model;
  kxCDefault* main = model.defaults[0];
  // Prototypes are filled in before anything is added, since an element takes its values when it
  // is created.
  main->geom.density = 500;
  main->joint.damping = 2;
  main->tendon.width = 0.01;
  kxCDefault* arm = model.AddDefault("arm", 0);
  ASSERT_NE(arm, nullptr);
  // arm started as a copy of main with damping 2; this overrides only its own copy.
  arm->joint.damping = 7;
  arm->geom.rgba[0] = 0.25f;

  kxCBody* world = model.GetWorld();
  // null class: the owning body's class, which is class 0 for the world
  kxCGeom* g = world->AddGeom();
  EXPECT_EQ(g->density, 500);
  EXPECT_EQ(g->def, main);
  EXPECT_EQ(g->body, world);
  EXPECT_EQ(g->model, &model);

  // childclass: a body created with a class passes it to its subtree
  kxCBody* upper = world->AddBody(arm);
  kxCBody* lower = upper->AddBody();
  EXPECT_EQ(lower->def, arm);
  EXPECT_EQ(upper->AddJoint()->damping, 7);
  // lower was added without a class and took arm from upper, so its joints get 7 and not main's 2.
  EXPECT_EQ(lower->AddJoint()->damping, 7);
  EXPECT_EQ(lower->AddGeom()->rgba[0], 0.25f);
  // A class passed explicitly wins over the one of the owning body.
  EXPECT_EQ(lower->AddJoint(main)->damping, 2);

  // top-level elements: class 0 when null; ids follow the list
  kxCTendon* t0 = model.AddTendon();
  kxCTendon* t1 = model.AddTendon(arm);
  EXPECT_EQ(t0->width, 0.01);
  EXPECT_EQ(t0->id, 0);
  EXPECT_EQ(t1->id, 1);
  EXPECT_EQ(t1->def, arm);
  // Each kind of element is numbered separately, so the two tendons do not shift these ids.
  EXPECT_EQ(model.AddSensor()->id, 0);
  EXPECT_EQ(model.AddKey()->id, 0);
}

TEST(UserModel, ClassesAreSnapshotsOfTheirParent) {
  kxCModel model;
  model.defaults[0]->joint.stiffness = 1;
  kxCDefault* child = model.AddDefault("child", 0);
  // The child was copied while the value was 1, so this later change must not reach it.
  model.defaults[0]->joint.stiffness = 5;
  EXPECT_EQ(child->joint.stiffness, 1);
  EXPECT_EQ(child->parentid, 0);
  ASSERT_EQ(model.defaults[0]->childid.size(), 1u);
  // Parents and children refer to each other by index in model.defaults, not by pointer.
  EXPECT_EQ(model.defaults[0]->childid[0], 1);

  // The second argument is the parent's index, so this copies child with stiffness 1, not the main
  // class with 5.
  kxCDefault* grandchild = model.AddDefault("grandchild", 1);
  EXPECT_EQ(grandchild->joint.stiffness, 1);
  EXPECT_TRUE(grandchild->childid.empty());

  // A name already in use returns null and leaves the list at three classes.
  EXPECT_EQ(model.AddDefault("child", 0), nullptr);
  EXPECT_EQ(model.defaults.size(), 3u);
  EXPECT_EQ(model.FindDefault("grandchild"), grandchild);
  EXPECT_EQ(model.FindDefault("nothing"), nullptr);
}

TEST(UserModel, BodyFindObjectSearchesTheSubtree) {
  kxCModel model;
  kxCBody* a = model.GetWorld()->AddBody();
  a->name = "a";
  kxCBody* b = a->AddBody();
  b->name = "b";
  kxCSite* s = b->AddSite();
  s->name = "tip";
  EXPECT_EQ(model.GetWorld()->FindObject(kxOBJ_BODY, "b"), b);
  EXPECT_EQ(model.GetWorld()->FindObject(kxOBJ_SITE, "tip"), s);
  // The search includes the starting body itself but never goes up: b does not find its parent a.
  EXPECT_EQ(a->FindObject(kxOBJ_XBODY, "a"), a);
  EXPECT_EQ(b->FindObject(kxOBJ_BODY, "a"), nullptr);
  // The type must match as well as the name; tip is a site, so no mesh is found.
  EXPECT_EQ(model.GetWorld()->FindObject(kxOBJ_MESH, "tip"), nullptr);
}

TEST(UserModel, TendonPathsNumberTheirWraps) {
  kxCModel model;
  kxCTendon* t = model.AddTendon();
  // The last two arguments are the source position, kept in xmlpos for error messages.
  kxCWrap* w0 = t->WrapSite("s0", 3, 4);
  kxCWrap* w1 = t->WrapGeom("g", "side");
  kxCWrap* w2 = t->WrapPulley(2);
  kxCWrap* w3 = t->WrapJoint("j", 0.5);
  EXPECT_EQ(w0->id, 0);
  EXPECT_EQ(w3->id, 3);
  EXPECT_EQ(w0->type, kxWRAP_SITE);
  EXPECT_EQ(w0->xmlpos[0], 3);
  // A geom wrap is given the sphere type at this stage, when only the geom's name is known.
  EXPECT_EQ(w1->type, kxWRAP_SPHERE);
  EXPECT_EQ(w1->sidesite, "side");
  EXPECT_EQ(w2->prm, 2);
  EXPECT_EQ(w3->prm, 0.5);
  EXPECT_EQ(w3->tendon, t);

  // a class prototype with a path copies it deeply
  kxCDefault copy(*model.defaults[0]);
  copy.tendon = *t;
  ASSERT_EQ(copy.tendon.path.size(), 4u);
  EXPECT_NE(copy.tendon.path[0], w0);
  // The copied wraps must point back to their new tendon; a plain member copy would leave them
  // pointing to t.
  EXPECT_EQ(copy.tendon.path[0]->tendon, &copy.tendon);
}

TEST(UserModel, ErrorRecordFormat) {
  EXPECT_STREQ(kxCError().message, "");
  EXPECT_STREQ(kxCError(nullptr, "plain").message, "Error: plain");

  kxCModel model;
  kxCJoint* j = model.GetWorld()->AddJoint();
  // The name contains format codes on purpose: it must be printed as text and never be used as a
  // format string itself.
  j->name = "knee%s%d";
  j->id = 3;
  EXPECT_STREQ(
      kxCError(j, "axis too small in joint '%s' (id = %d)", j->name.c_str(), j->id).message,
      "Error: axis too small in joint 'knee%s%d' (id = 3)\n"
      "Object name = knee%s%d, id = 3");
  // The position is added to the message once xmlpos is set; the check above, made before this,
  // has none.
  j->xmlpos[0] = 12;
  j->xmlpos[1] = 5;
  EXPECT_STREQ(kxCError(j).message, "Error\nObject name = knee%s%d, id = 3, line = 12, column = 5");
  EXPECT_STREQ(kxCError(nullptr, "size mismatch in %s: expected %d, got %d", "names", 4, 7).message,
               "Error: size mismatch in names: expected 4, got 7");

  // bounded: a very long name is cut, never overrun
  j->name.assign(2000, 'x');
  kxCError long_error(j, "name '%s'", j->name.c_str());
  // kMaxMessage counts characters without the closing zero, so the buffer needs one more byte than
  // that.
  EXPECT_EQ(std::string(long_error.message).size(),
            static_cast<std::size_t>(kxCError::kMaxMessage));
}

}  // namespace
