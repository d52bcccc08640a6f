// kxData: layout, reset and keyframes, copy, and the workspace stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "fixtures/model_builder.h"
#include "fixtures/scenes.h"
#include "kivaro.h"
#include "layout.h"
#include "stack.h"

namespace {

using kxtest::RecordingHandlers;

// A model with a mocap body, keyframes and every data-only capacity set.
kxModel* makeModel() {
  kxtest::ModelBuilder b;
  int arm = b.body(0, {0, 0, 1}, {1, 0, 0, 0}, 1);
  b.joint(arm, kxJNT_HINGE);
  int ball = b.body(arm, {0, 0, -0.5}, {1, 0, 0, 0}, 1);
  b.joint(ball, kxJNT_BALL);
  int target = b.body(0, {0.5, 0.25, 2}, {0, 1, 0, 0}, 0);
  b.mocap(target);
  kxModel* built = b.build(64, 3, 5);
  // Rebuild with keyframes: the builder makes none, so copy into a model with nkey = 2.
  kxModel* m = kx_makeModel(built->nq, built->nv, 0, 0, built->nbody, built->njnt, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0,
                            0, 0, 0, built->nnames);
  // Same sizes but for nkey: copy the arrays the data reads.
  std::memcpy(m->qpos0, built->qpos0, sizeof(kxNum) * built->nq);
  std::memcpy(m->body_mocapid, built->body_mocapid, sizeof(int) * built->nbody);
  std::memcpy(m->body_pos, built->body_pos, sizeof(kxNum) * 3 * built->nbody);
  std::memcpy(m->body_quat, built->body_quat, sizeof(kxNum) * 4 * built->nbody);
  m->nM = built->nM;
  m->nstack = built->nstack;
  m->nconmax = built->nconmax;
  m->njmax = built->njmax;
  m->nemax = 2;
  m->nmocap = built->nmocap;
  m->nuserdata = 4;
  m->nsensordata = 3;
  for (int k = 0; k < 2; k++) {
    m->key_time[k] = 0.5 + k;
    for (int i = 0; i < m->nq; i++)
      m->key_qpos[k * m->nq + i] = 10 * k + i;
    for (int i = 0; i < m->nv; i++)
      m->key_qvel[k * m->nv + i] = -(10 * k + i);
  }
  kx_deleteModel(built);
  return m;
}

class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = makeModel();
    d_ = kx_makeData(m_);
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    kx_deleteData(d_);
    kx_deleteModel(m_);
    kxu_clearHandlers();
  }
  kxModel* m_ = nullptr;
  kxData* d_ = nullptr;
};

TEST_F(DataTest, LayoutFollowsTheTableWithinTheBuffer) {
  EXPECT_EQ(kx_dataBufferTotal(m_).offset, d_->nbuffer);
  EXPECT_EQ(d_->nstack, m_->nstack);
  const char* base = static_cast<const char*>(d_->buffer);
  const char* prev = base;
#define KX_CHECK_(type, name, rows, cols)                                           \
  {                                                                                 \
    const char* p = reinterpret_cast<const char*>(d_->name);                        \
    EXPECT_GE(p, prev) << #name;                                                    \
    EXPECT_EQ((p - base) % static_cast<std::ptrdiff_t>(alignof(type)), 0) << #name; \
    EXPECT_LE(p, base + d_->nbuffer) << #name;                                      \
    prev = p;                                                                       \
  }
  KX_DATA_ARRAYS(KX_CHECK_)
#undef KX_CHECK_
  EXPECT_EQ(reinterpret_cast<const char*>(d_->cfrc_ext + 6 * m_->nbody), base + d_->nbuffer);
}

TEST_F(DataTest, ResetRestoresTheInitialStateAndMocapPoses) {
  EXPECT_EQ(d_->time, 0);
  for (int i = 0; i < m_->nq; i++)
    EXPECT_EQ(d_->qpos[i], m_->qpos0[i]);
  // The mocap body starts at its model pose.
  EXPECT_EQ(d_->mocap_pos[0], 0.5);
  EXPECT_EQ(d_->mocap_pos[2], 2);
  EXPECT_EQ(d_->mocap_quat[1], 1);

  d_->time = 3;
  d_->qvel[0] = 4;
  d_->ncon = 2;
  d_->nwarning[3] = 1;
  d_->timer_ncall[0] = 5;
  d_->maxuse_stack = 9;
  kx_resetData(m_, d_);
  EXPECT_EQ(d_->time, 0);
  EXPECT_EQ(d_->qvel[0], 0);
  EXPECT_EQ(d_->ncon, 0);
  EXPECT_EQ(d_->nwarning[3], 0);
  EXPECT_EQ(d_->timer_ncall[0], 0);
  EXPECT_EQ(d_->maxuse_stack, 0);
}

TEST_F(DataTest, DebugResetFillsEverythingButTheInputs) {
  kx_resetDataDebug(m_, d_, 0xAB);
  for (int i = 0; i < m_->nq; i++)
    EXPECT_EQ(d_->qpos[i], m_->qpos0[i]);
  struct Input {
    const kxNum* a;
    int n;
  };
  for (Input in : {Input{d_->qvel, m_->nv}, Input{d_->act, m_->na}, Input{d_->ctrl, m_->nu},
                   Input{d_->qfrc_applied, m_->nv}, Input{d_->xfrc_applied, 6 * m_->nbody},
                   Input{d_->qacc, m_->nv}, Input{d_->act_dot, m_->na},
                   Input{d_->userdata, m_->nuserdata}, Input{d_->sensordata, m_->nsensordata}}) {
    for (int i = 0; i < in.n; i++)
      EXPECT_EQ(in.a[i], 0);
  }
  const unsigned char* x = reinterpret_cast<const unsigned char*>(d_->xpos);
  for (int i = 0; i < 3 * 8 * m_->nbody; i++)
    EXPECT_EQ(x[i], 0xAB);
  EXPECT_EQ(d_->mocap_pos[0], 0.5);
}

TEST_F(DataTest, KeyframeResetLoadsTheRowAndIgnoresKeysOutOfRange) {
  kx_resetDataKeyframe(m_, d_, 1);
  EXPECT_EQ(d_->time, 1.5);
  for (int i = 0; i < m_->nq; i++)
    EXPECT_EQ(d_->qpos[i], 10 + i);
  for (int i = 0; i < m_->nv; i++)
    EXPECT_EQ(d_->qvel[i], -(10 + i));
  for (int key : {2, -1, INT_MAX}) {
    kx_resetDataKeyframe(m_, d_, key);
    EXPECT_EQ(d_->time, 0);
    for (int i = 0; i < m_->nq; i++)
      EXPECT_EQ(d_->qpos[i], m_->qpos0[i]);
    for (int i = 0; i < m_->nv; i++)
      EXPECT_EQ(d_->qvel[i], 0);
  }
}

TEST_F(DataTest, CopyHasItsOwnBufferAndStackAndTheSameContent) {
  d_->time = 2.5;
  d_->ncon = 1;
  d_->nwarning[2] = 4;
  d_->timer_duration[1] = 7;
  d_->qpos[0] = 0.25;
  d_->xpos[3] = -1;
  for (kxData* dest : {static_cast<kxData*>(nullptr), kx_makeData(m_)}) {
    kxData* c = kx_copyData(dest, m_, d_);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->buffer, d_->buffer);
    EXPECT_NE(c->stack, d_->stack);
    EXPECT_EQ(reinterpret_cast<char*>(c->qpos), static_cast<char*>(c->buffer));
    EXPECT_EQ(reinterpret_cast<char*>(c->xpos) - static_cast<char*>(c->buffer),
              reinterpret_cast<char*>(d_->xpos) - static_cast<char*>(d_->buffer));
    EXPECT_EQ(std::memcmp(c->buffer, d_->buffer, d_->nbuffer), 0);
    EXPECT_EQ(c->time, 2.5);
    EXPECT_EQ(c->ncon, 1);
    EXPECT_EQ(c->nwarning[2], 4);
    EXPECT_EQ(c->timer_duration[1], 7);
    // Writing the copy leaves the source alone.
    c->qpos[0] = 9;
    EXPECT_EQ(d_->qpos[0], 0.25);
    kx_deleteData(c);
  }
}

TEST_F(DataTest, CopyErrors) {
  RecordingHandlers rec;
  kxData* other = kx_makeData(m_);
  d_->pstack = 1;
  EXPECT_EQ(kx_copyData(other, m_, d_), nullptr);
  EXPECT_EQ(kx_copyData(nullptr, m_, d_), nullptr);  // the new object is not leaked
  d_->pstack = 0;
  other->nstack = d_->nstack + 1;
  EXPECT_EQ(kx_copyData(other, m_, d_), nullptr);
  other->nstack = d_->nstack;
  other->nbuffer = d_->nbuffer - 8;
  EXPECT_EQ(kx_copyData(other, m_, d_), nullptr);
  other->nbuffer = d_->nbuffer;
  const std::vector<std::string> expected = {"Attempting to copy kxData while stack is in use",
                                             "Attempting to copy kxData while stack is in use",
                                             "dest and src stacks have different size",
                                             "dest and src data buffers have different size"};
  EXPECT_EQ(rec.errors(), expected);
  kx_deleteData(other);
}

// Data objects of equal sizes copied under a model of another layout: the
// copy would lay out dest from that model, past its buffer or its stack.
TEST_F(DataTest, CopyUnderAModelOfAnotherLayoutIsRefused) {
  RecordingHandlers rec;
  kxModel* longer = kxtest::makeHingeChain(5, m_->nstack);
  kxModel* otherStack = kx_copyModel(nullptr, m_);
  otherStack->nstack = m_->nstack + 1;
  kxData* dest = kx_makeData(m_);
  for (kxModel* m : {longer, otherStack}) {
    EXPECT_EQ(kx_copyData(dest, m, d_), nullptr);
  }
  EXPECT_EQ(rec.errors(), std::vector<std::string>(2, "kxData buffer size mismatch"));
  // dest keeps the layout of its own model.
  EXPECT_EQ(reinterpret_cast<char*>(dest->cfrc_ext) - static_cast<char*>(dest->buffer),
            reinterpret_cast<char*>(d_->cfrc_ext) - static_cast<char*>(d_->buffer));
  kx_deleteData(dest);
  kx_deleteModel(otherStack);
  kx_deleteModel(longer);
}

#ifdef KIVARO_ASSERTIONS
// The sanitizer build and CI keep kxASSERT on: an inner frame that finds
// the stack below its mark (an outer frame released early) stops the run.
TEST_F(DataTest, FrameFindingTheStackBelowItsMarkAborts) {
  EXPECT_DEATH(
      {
        kxStackFrame outer(d_);
        outer.alloc(10);
        kxStackFrame inner(d_);
        d_->pstack = 0;
      },
      "stack released below the mark of an outer frame");
}
#endif

TEST_F(DataTest, StackExactFitOverflowReleaseAndHighWaterMark) {
  RecordingHandlers rec;
  {
    kxStackFrame frame(d_);
    kxNum* a = frame.alloc(10);
    EXPECT_EQ(a, d_->stack);
    {
      kxStackFrame inner(d_);
      kxNum* rest = inner.alloc(d_->nstack - 10);  // exactly what is left
      EXPECT_EQ(rest, d_->stack + 10);
      EXPECT_EQ(d_->pstack, d_->nstack);
      EXPECT_EQ(kx_stackAlloc(d_, 0), nullptr);  // size 0 never fails, even when full
      EXPECT_TRUE(rec.errors().empty());
      EXPECT_EQ(kx_stackAlloc(d_, 1), nullptr);  // one past the end
      ASSERT_EQ(rec.errors().size(), 1u);
      EXPECT_EQ(rec.errors()[0], "Stack overflow");
      EXPECT_EQ(d_->pstack, d_->nstack);
    }
    EXPECT_EQ(d_->pstack, 10);
    EXPECT_EQ(kx_stackAlloc(d_, INT_MAX), nullptr);  // a difference, so no overflow in the test
    EXPECT_EQ(kx_stackAlloc(d_, -3), nullptr);
    EXPECT_EQ(d_->pstack, 10);
  }
  EXPECT_EQ(d_->pstack, 0);
  EXPECT_EQ(d_->maxuse_stack, d_->nstack);
  EXPECT_EQ(rec.errors().size(), 3u);
  kx_resetData(m_, d_);
  EXPECT_EQ(d_->maxuse_stack, 0);
}

TEST(DataSizes, OversizedCapacitiesAreRejectedBeforeAllocating) {
  RecordingHandlers rec;
  kxModel* m = kxtest::makeHingeChain(3);
  m->njmax = 1 << 20;  // efc_AR alone would need 2^43 bytes
  EXPECT_EQ(kx_makeData(m), nullptr);
  m->njmax = 0;
  m->nstack = INT_MAX / 8 + 1;  // a stack of more than 2^31 bytes
  EXPECT_EQ(kx_makeData(m), nullptr);
  m->nstack = 100;
  m->nconmax = -1;
  EXPECT_EQ(kx_makeData(m), nullptr);
  const std::vector<std::string> expected = {"kxData buffer is too large",
                                             "kxData stack is too large",
                                             "Negative size 'nconmax' in kxModel"};
  EXPECT_EQ(rec.errors(), expected);
  kx_deleteModel(m);
}

// The dense constraint matrices come with the data only when it is made
// for a dense solver, and a sparse layout holds rows of at most the two
// deepest dof chains.
TEST(DataSizes, TheLayoutFollowsTheSolverTheDataIsMadeFor) {
  RecordingHandlers rec;  // the settling pile warns of slow convergence
  kxModel* m = kxtest::makeBoxPile(20);
  m->njmax = 400;
  m->opt.solver = kxSOL_CG;
  kxData* sparse = kx_makeData(m);
  m->opt.solver = kxSOL_PGS;
  kxData* dense = kx_makeData(m);
  ASSERT_TRUE(sparse && dense);
  EXPECT_FALSE(kx_dataDense(sparse));
  EXPECT_TRUE(kx_dataDense(dense));
  // A contact row spans two free bodies: 12 of the 120 dofs.
  EXPECT_EQ(kx_dataJacobianCapacity(sparse), 400 * 12);
  EXPECT_EQ(kx_dataJacobianCapacity(dense), 400 * 120);
  EXPECT_EQ(sparse->efc_AR, sparse->fc_AR);
  EXPECT_LT(sparse->nbuffer, dense->nbuffer - 2 * 400 * 400 * 8);

  // The layout changes no arithmetic: CG takes the same steps in both.
  m->opt.solver = kxSOL_CG;
  int rows = 0;
  for (int i = 0; i < 100; i++) {
    kx_step(m, sparse);
    kx_step(m, dense);
    rows = std::max(rows, sparse->nefc);
  }
  EXPECT_GT(rows, 0);
  EXPECT_EQ(std::memcmp(sparse->qpos, dense->qpos, sizeof(kxNum) * m->nq), 0);
  EXPECT_EQ(std::memcmp(sparse->qvel, dense->qvel, sizeof(kxNum) * m->nv), 0);

  // A copy keeps the layout of its source, whatever solver the model names.
  m->opt.solver = kxSOL_PGS;
  kxData* copy = kx_copyData(nullptr, m, sparse);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(kx_dataDense(copy));
  EXPECT_EQ(copy->nbuffer, sparse->nbuffer);

  // A dense solver cannot run on sparse data; an unknown one is reported
  // before any row is stored.
  rec.errors().clear();
  kx_forward(m, sparse);
  EXPECT_EQ(sparse->nefc, 0);
  m->opt.solver = 99;
  kx_forward(m, sparse);
  EXPECT_EQ(sparse->nefc, 0);
  const std::vector<std::string> expected = {
      "kxData made for a sparse solver has no dense constraint matrices: make it again",
      "Unknown solver type 99"};
  EXPECT_EQ(rec.errors(), expected);
  EXPECT_EQ(sparse->njdense, 0);
  EXPECT_EQ(sparse->njrow, 12);
  EXPECT_EQ(dense->njdense, 400);
  kx_deleteData(copy);
  kx_deleteData(dense);
  kx_deleteData(sparse);
  kx_deleteModel(m);

  // Tendon rows may span any dofs.
  m = kxtest::makeTendonArm(2);
  m->njmax = 10;
  m->opt.solver = kxSOL_CG;
  sparse = kx_makeData(m);
  EXPECT_EQ(kx_dataJacobianCapacity(sparse), 10 * m->nv);
  kx_deleteData(sparse);
  kx_deleteModel(m);
}

}  // namespace
