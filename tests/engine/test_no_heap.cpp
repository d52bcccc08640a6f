// The simulation functions allocate nothing from the heap: every
// temporary comes from the data stack. This binary is linked with the
// allocation functions wrapped (-Wl,--wrap=...), so any malloc, calloc,
// realloc or aligned allocation made from engine code, and any operator new,
// is counted while a window is open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "engine/rich_model.h"
#include "fixtures/collision.h"
#include "fixtures/constraint.h"
#include "fixtures/model_builder.h"
#include "fixtures/smooth.h"
#include "fixtures/visual.h"
#include "kivaro.h"
#include "kxrollout.h"

namespace {

bool counting = false;
long allocations = 0;

void count() {
  if (counting) {
    allocations++;
  }
}

}  // namespace

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void* __real_aligned_alloc(size_t, size_t);
int __real_posix_memalign(void**, size_t, size_t);

void* __wrap_malloc(size_t n) {
  count();
  return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t s) {
  count();
  return __real_calloc(n, s);
}
void* __wrap_realloc(void* p, size_t n) {
  count();
  return __real_realloc(p, n);
}
void* __wrap_aligned_alloc(size_t a, size_t n) {
  count();
  return __real_aligned_alloc(a, n);
}
int __wrap_posix_memalign(void** p, size_t a, size_t n) {
  count();
  return __real_posix_memalign(p, a, n);
}
}

// operator new comes from the shared C++ runtime, whose own malloc call the
// wrapping cannot reach; the replacement counts and allocates with malloc,
// so the matching delete releases with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  count();
  if (void* p = __real_malloc(n ? n : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  count();
  return __real_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// Counts the allocations made by f.
template <class F>
long allocationsOf(F f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

TEST(NoHeap, WrappedAllocationsAreCounted) {
  // The window sees engine allocations: this is what would fail if a
  // simulation function allocated.
  EXPECT_EQ(allocationsOf([] { kxu_free(kxu_malloc(16)); }), 1);
}

TEST(NoHeap, SmoothDynamicsAndQueriesAllocateNothing) {
  using Make = kxModel* (*)();
  for (Make make : {Make([] { return kxtest::makeHingeChain(30); }),
                    Make([] { return kxtest::makeMixedTree(); }),
                    Make([] { return kxtest::makeHumanoidTree(); })}) {
    kxtest::Sim s(make());
    kxtest::randomState(s.m, s.d, 7);
    std::vector<kxNum> jac(3 * s.m->nv), jac2(3 * s.m->nv), res(s.m->nv), vel(s.m->nv);
    std::vector<kxNum> M(s.m->nv * s.m->nv), q(s.m->nq);
    const kxNum point[3] = {0.1, 0.2, 0.3}, axis[3] = {0, 0, 1}, force[3] = {1, 2, 3};
    const int body = s.m->nbody - 1;
    s.d->xfrc_applied[6 * body + 2] = 5;
    long n = allocationsOf([&] {
      kx_kinematics(s.m, s.d);
      kx_comPos(s.m, s.d);
      kx_camlight(s.m, s.d);
      kx_crb(s.m, s.d);
      kx_factorM(s.m, s.d);
      kx_comVel(s.m, s.d);
      kx_rne(s.m, s.d, 0, s.d->qfrc_bias);
      kx_rne(s.m, s.d, 1, res.data());
      kx_rnePostConstraint(s.m, s.d);
      kx_backsubM(s.m, s.d, res.data(), s.d->qfrc_bias, 1);
      kx_backsubM2(s.m, s.d, res.data(), s.d->qfrc_bias, 1);
      kx_mulM(s.m, s.d, res.data(), s.d->qvel);
      kx_fullM(s.m, M.data(), s.d->qM);
      kx_jac(s.m, s.d, jac.data(), jac2.data(), point, body);
      kx_jacBodyCom(s.m, s.d, jac.data(), jac2.data(), body);
      kx_jacPointAxis(s.m, s.d, jac.data(), jac2.data(), point, axis, body);
      kx_applyFT(s.m, s.d, force, force, point, body, res.data());
      kxNum v6[6];
      kx_objectVelocity(s.m, s.d, kxOBJ_BODY, body, v6, 1);
      kx_objectAcceleration(s.m, s.d, kxOBJ_XBODY, body, v6, 0);
      std::copy(s.d->qpos, s.d->qpos + s.m->nq, q.begin());
      kx_integratePos(s.m, q.data(), s.d->qvel, 0.01);
      kx_differentiatePos(s.m, vel.data(), 0.01, s.d->qpos, q.data());
      kx_normalizeQuat(s.m, q.data());
    });
    EXPECT_EQ(n, 0) << "model with nv = " << s.m->nv;
    EXPECT_EQ(s.d->pstack, 0);
  }
}

// A mixed tree with damping and a sensor of every kind that needs no
// tendon, actuator or contact.
kxModel* makeSensorTree() {
  using kxtest::kIdentity;
  kxtest::ModelBuilder b;
  int root = b.body(0, {0, 0, 1}, kIdentity, 2, {0.1, 0.2, 0.15}, {0.05, 0, 0});
  b.joint(root, kxJNT_FREE);
  int arm = b.body(root, {0.3, 0, 0}, kIdentity, 0.8, {0.02, 0.03, 0.01}, {0, 0.1, -0.2});
  int hinge = b.joint(arm, kxJNT_HINGE, {0, 1, 0});
  int ball = b.body(arm, {0, 0, -0.4}, kIdentity, 0.5, {0.01, 0.02, 0.02}, {0.1, 0, 0});
  int balljnt = b.joint(ball, kxJNT_BALL);
  int site = b.site(arm, {0.05, 0.1, -0.3}, kIdentity, "", kxGEOM_BOX, {0.1, 0.1, 0.1});
  int geom = b.geom(ball, kxGEOM_BOX);
  using S = kxtest::ModelBuilder::Sensor;
  for (const S& sen :
       {S{kxSENS_TOUCH, kxOBJ_SITE, site, 1, kxSTAGE_ACC},
        S{kxSENS_ACCELEROMETER, kxOBJ_SITE, site, 3, kxSTAGE_ACC},
        S{kxSENS_FORCE, kxOBJ_SITE, site, 3, kxSTAGE_ACC},
        S{kxSENS_TORQUE, kxOBJ_SITE, site, 3, kxSTAGE_ACC},
        S{kxSENS_FRAMEANGACC, kxOBJ_GEOM, geom, 3, kxSTAGE_ACC},
        S{kxSENS_VELOCIMETER, kxOBJ_SITE, site, 3, kxSTAGE_VEL, 0, 0.01},
        S{kxSENS_GYRO, kxOBJ_SITE, site, 3, kxSTAGE_VEL},
        S{kxSENS_SUBTREEANGMOM, kxOBJ_BODY, root, 3, kxSTAGE_VEL},
        S{kxSENS_SUBTREELINVEL, kxOBJ_BODY, arm, 3, kxSTAGE_VEL},
        S{kxSENS_JOINTVEL, kxOBJ_JOINT, hinge, 1, kxSTAGE_VEL},
        S{kxSENS_BALLQUAT, kxOBJ_JOINT, balljnt, 4, kxSTAGE_POS, kxDATATYPE_QUAT, 0.01},
        S{kxSENS_FRAMEZAXIS, kxOBJ_GEOM, geom, 3, kxSTAGE_POS, kxDATATYPE_AXIS, 0.01},
        S{kxSENS_MAGNETOMETER, kxOBJ_SITE, site, 3, kxSTAGE_POS},
        S{kxSENS_SUBTREECOM, kxOBJ_BODY, root, 3, kxSTAGE_POS}}) {
    b.sensor(sen);
  }
  kxModel* m = b.build();
  for (int i = 0; i < m->nv; i++)
    m->dof_damping[i] = 0.1;
  m->opt.enableflags |= kxENBL_ENERGY | kxENBL_SENSORNOISE | kxENBL_FWDINV;
  return m;
}

// 1000 steps of each model and integrator, inverse dynamics and the model
// constants: nothing from the heap, and the stack back at 0 after each call.
TEST(NoHeap, StepsInverseAndConstantsAllocateNothing) {
  using Make = kxModel* (*)();
  for (Make make : {Make([] { return kxtest::makeHingeChain(20); }), Make(makeSensorTree),
                    Make([] { return kxtest::makeHumanoidTree(); }),
                    Make([] { return kxtest::makeTendonArm(2); })}) {
    for (int integrator : {kxINT_EULER, kxINT_RK4}) {
      kxtest::Sim s(make());
      s.m->opt.integrator = integrator;
      kxtest::randomState(s.m, s.d, 11);
      int stackErrors = 0;
      long n = allocationsOf([&] {
        for (int k = 0; k < 1000; k++) {
          kx_step(s.m, s.d);
          stackErrors += s.d->pstack != 0;
        }
        kx_step1(s.m, s.d);
        stackErrors += s.d->pstack != 0;
        kx_step2(s.m, s.d);
        stackErrors += s.d->pstack != 0;
        kx_inverse(s.m, s.d);
        stackErrors += s.d->pstack != 0;
        kx_compareFwdInv(s.m, s.d);
        stackErrors += s.d->pstack != 0;
        kx_setConst(s.m, s.d, 1);
        stackErrors += s.d->pstack != 0;
      });
      EXPECT_EQ(n, 0) << "model with nv = " << s.m->nv << ", integrator " << integrator;
      EXPECT_EQ(stackErrors, 0);
      EXPECT_EQ(s.d->nwarning[kxWARN_BADQACC], 0);
    }
  }
}

TEST(NoHeap, ConstraintConstructionProjectionAndEverySolverAllocateNothing) {
  for (int solver :
       {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS, kxSOL_ELLIPTIC}) {
    kxtest::Rich r;
    kxtest::Sim s(kxtest::makeRich(&r, solver));
    s.m->opt.iterations = 30;
    kxtest::richState(s.m, s.d);
    s.d->qpos[2] = 0.07;
    kxtest::positionStage(s.m, s.d);
    kxtest::setInvWeights(s.m, s.d);
    kxtest::richPositions(s.m, s.d, r, 4);
    long n = allocationsOf([&] {
      for (int step = 0; step < 2; step++) {
        kx_makeConstraint(s.m, s.d);
        kx_projectConstraint(s.m, s.d);
        kx_referenceConstraint(s.m, s.d);
        kxtest::unconstrained(s.m, s.d);
        kx_constraintSolve(s.m, s.d);
      }
    });
    EXPECT_GT(s.d->nefc, 0);
    EXPECT_EQ(n, 0) << "solver " << solver;
    EXPECT_EQ(s.d->pstack, 0);
  }
}

// Muscle-like gain and passive force of the arm's user actuators.
kxNum muscleGain(const kxModel*, const kxData* d, int id) {
  const kxNum prm[6] = {0.75, 1.05, 0.3, 2, 100, 140};
  return -kxu_muscleFVL(d->actuator_length[id], d->actuator_velocity[id], 0.4, 0.8, prm);
}
kxNum musclePassiveForce(const kxModel*, const kxData* d, int id) {
  const kxNum prm[6] = {0.75, 1.05, 50, 2, 100, 140};
  return -kxu_musclePassive(d->actuator_length[id], 0.4, 0.8, prm);
}

TEST(NoHeap, TendonsTransmissionPassiveAndActuationAllocateNothing) {
  using Make = kxModel* (*)();
  for (Make make : {Make([] { return kxtest::makeTendonArm(3); }),
                    Make([] { return kxtest::makeMixedTree(); })}) {
    kxtest::Sim s(make());
    kxtest::randomState(s.m, s.d, 11);
    s.m->opt.viscosity = 0.01;
    s.m->opt.density = 1.2;
    s.m->opt.wind[0] = 0.5;
    for (int i = 0; i < s.m->nu; i++)
      s.d->ctrl[i] = 0.5;
    for (int i = 0; i < s.m->na; i++)
      s.d->act[i] = 0.3;
    kxcb_act_gain = muscleGain;
    kxcb_act_bias = musclePassiveForce;
    kxcb_passive = [](const kxModel*, kxData* d) { d->qfrc_passive[0] += 1; };
    const kxModel* m = s.m;
    kxData* d = s.d;
    long n = allocationsOf([&] {
      kxtest::positionStage(m, d);
      kx_tendon(m, d);
      kx_transmission(m, d);
      kxu_mulMatVec(d->ten_velocity, d->ten_moment, d->qvel, m->ntendon, m->nv);
      kxu_mulMatVec(d->actuator_velocity, d->actuator_moment, d->qvel, m->nu, m->nv);
      kx_comVel(m, d);
      kx_passive(m, d);
      kx_fwdActuation(m, d);
    });
    kx_resetCallbacks();
    EXPECT_EQ(n, 0) << "model with nv = " << m->nv;
    EXPECT_EQ(d->pstack, 0);
  }
}

TEST(NoHeap, CollisionAllocatesNothing) {
  // Every collider family: a world plane and height field under a crowd of
  // free bodies with every convex type, boxes stacked on boxes, and a mesh.
  kxtest::ModelBuilder b;
  const int field = b.hfield(3, 3, {2, 2, 0.2, 0.1}, {0, 0.5f, 0, 0.5f, 1, 0.5f, 0, 0.5f, 0});
  const int mesh = b.mesh({-0.1f, -0.1f, -0.1f, 0.1f, -0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0, 0.1f});
  b.geom(0, kxGEOM_PLANE);
  b.geomData(b.geom(0, kxGEOM_HFIELD, {0, 0, 0.05}), field);
  const int types[] = {kxGEOM_SPHERE, kxGEOM_CAPSULE, kxGEOM_ELLIPSOID, kxGEOM_CYLINDER,
                       kxGEOM_BOX,    kxGEOM_MESH,    kxGEOM_BOX};
  // Enough bodies that sorting the sweep and the candidate pairs would take
  // heap memory if the runtime's sort were used.
  for (int i = 0; i < 300; i++) {
    const int body = b.body(0, {0.12 * (i % 10), 0.12 * ((i / 10) % 10), 0.12 * (1 + i / 100)});
    b.joint(body, kxJNT_FREE);
    const int g = b.geom(body, types[i % 7], {0, 0, 0}, kxtest::kIdentity, {0.1, 0.08, 0.06});
    if (types[i % 7] == kxGEOM_MESH) {
      b.geomData(g, mesh);
    }
  }
  kxModel* m = b.build(100000, 5000);
  kxtest::Sim s(m);
  kx_kinematics(s.m, s.d);
  for (int broadphase = 0; broadphase < 2; broadphase++) {
    s.m->opt.disableflags = broadphase ? 0 : kxDSBL_BROADPHASE;
    const long n = allocationsOf([&] { kx_collision(s.m, s.d); });
    EXPECT_EQ(n, 0) << "broad phase " << broadphase;
    EXPECT_GT(s.d->ncon, 20);
    EXPECT_EQ(s.d->pstack, 0);
  }
}

TEST(NoHeap, SceneUpdateAllocatesNothing) {
  // 200 bodies with a geom and a site each, every decoration of a chain on,
  // labels and frames included; the scene is allocated once beforehand.
  kxtest::Sim s(kxtest::makeGeomChain(200));
  kxtest::randomState(s.m, s.d, 3);
  kxtest::smoothStage(s.m, s.d);
  kxtest::Viz v(10000);
  for (int f : {kxVIS_JOINT, kxVIS_INERTIA, kxVIS_COM, kxVIS_AUTOCONNECT, kxVIS_SELECT,
                kxVIS_PERTFORCE, kxVIS_CAMERA, kxVIS_LIGHT, kxVIS_TRANSPARENT})
    v.opt.flags[f] = 1;
  v.opt.label = kxLABEL_SELPNT;
  v.opt.frame = kxFRAME_BODY;
  v.pert.select = 100;
  v.pert.active = kxPERT_TRANSLATE | kxPERT_ROTATE;
  kxv_updateCamera(s.m, s.d, &v.cam, &v.scn);
  kxv_initPerturb(s.m, s.d, &v.scn, &v.pert);
  long n = allocationsOf([&] {
    kxv_applyPerturbForce(s.m, s.d, &v.pert);
    kxv_updateScene(s.m, s.d, &v.opt, &v.pert, &v.cam, kxCAT_ALL, &v.scn);
    v.opt.label = kxLABEL_GEOM;
    kxv_updateScene(s.m, s.d, &v.opt, &v.pert, &v.cam, kxCAT_ALL, &v.scn);
    kxv_moveCamera(s.m, kxMOUSE_ROTATE_H, 0.01, 0.02, &v.scn, &v.cam);
    kxv_movePerturb(s.m, s.d, kxMOUSE_ROTATE_V, 0.01, 0.02, &v.scn, &v.pert);
  });
  EXPECT_EQ(n, 0);
  EXPECT_GT(v.scn.ngeom, 1500);  // eight or more geoms per body
  EXPECT_EQ(s.d->nwarning[kxWARN_VGEOMFULL], 0);
}

// Boxes on a plane and on each other, a connect and a weld between them,
// with every solver, both integrators, the comparison with inverse dynamics
// and the sensors: 1000 steps with contacts and equality rows allocate
// nothing.
TEST(NoHeap, ConstrainedStepsAllocateNothing) {
  for (int solver : {kxSOL_CG, kxSOL_CGELLIPTIC, kxSOL_PCGSPARSE, kxSOL_PCG, kxSOL_PGS,
                     kxSOL_ELLIPTIC, kxSOL_NEWTON}) {
    for (int integrator : {kxINT_EULER, kxINT_RK4}) {
      using kxtest::kIdentity;
      kxtest::ModelBuilder b;
      b.geom(0, kxGEOM_PLANE, {0, 0, 0}, kIdentity, {5, 5, 1});
      int boxes[3];
      for (int i = 0; i < 3; i++) {
        boxes[i] = b.body(0, {0.05 * i, 0.3 * (i % 2), 0.1 + 0.21 * i}, kIdentity, 1,
                          {0.007, 0.007, 0.007});
        b.joint(boxes[i], kxJNT_FREE);
        b.geom(boxes[i], kxGEOM_BOX);
      }
      int site = b.site(boxes[0], {0, 0, -0.1}, kIdentity, "", kxGEOM_BOX, {0.11, 0.11, 0.02});
      b.sensor({kxSENS_TOUCH, kxOBJ_SITE, site, 1, kxSTAGE_ACC});
      b.sensor({kxSENS_FORCE, kxOBJ_SITE, site, 3, kxSTAGE_ACC});
      kxModel* m = kxtest::extendModel(b.build(200000), 2, 0, 200, 20, 40);
      kxtest::setEquality(m, 0, kxEQ_CONNECT, boxes[1], boxes[2], {0, 0, 0.1, 0, 0, 0, 0});
      kxtest::setEquality(m, 1, kxEQ_WELD, boxes[2], 0, {0, 0, 0, 1, 0, 0, 0});
      m->opt.solver = solver;
      m->opt.integrator = integrator;
      m->opt.enableflags |= kxENBL_FWDINV | kxENBL_ENERGY;
      kxtest::Sim s(m);
      kx_setConst(s.m, s.d, 0);
      kx_resetData(s.m, s.d);
      int stackErrors = 0, constrained = 0;
      long n = allocationsOf([&] {
        for (int k = 0; k < 1000; k++) {
          kx_step(s.m, s.d);
          stackErrors += s.d->pstack != 0;
          constrained += s.d->ncon > 0 && s.d->ne > 0;
        }
        kx_inverse(s.m, s.d);
        stackErrors += s.d->pstack != 0;
      });
      EXPECT_EQ(n, 0) << "solver " << solver << ", integrator " << integrator;
      EXPECT_EQ(stackErrors, 0);
      EXPECT_GT(constrained, 900) << "solver " << solver;
    }
  }
}

// A batched rollout allocates per call (its threads and the check of the
// batch), never per step: the count does not grow with the steps.
TEST(NoHeap, RolloutAllocationsDoNotGrowWithTheSteps) {
  kxtest::Sim s(makeSensorTree());
  std::vector<kxData*> d = {s.d, kx_makeData(s.m), kx_makeData(s.m), kx_makeData(s.m)};
  std::vector<unsigned> seed = {1, 2, 3, 4};
  std::vector<kxNum> qpos(4 * 200 * static_cast<std::size_t>(s.m->nq));
  kxRollout r;
  kx_defaultRollout(&r);
  r.seed = seed.data();
  r.qpos = qpos.data();
  for (int nthread : {1, 4}) {
    auto run = [&](int nstep) {
      return allocationsOf(
          [&] { EXPECT_EQ(kx_rollout(s.m, d.data(), 4, nstep, nthread, &r, nullptr, 0), 1); });
    };
    EXPECT_EQ(run(200), run(1)) << nthread << " threads";
  }
  for (int b = 1; b < 4; b++) {
    kx_deleteData(d[b]);
  }
}

}  // namespace
