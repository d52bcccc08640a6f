// The engine's invariants at stage boundaries (invariants.h).
#include "invariants.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "constants.h"
#include "constraint/constraint.h"
#include "errors_internal.h"

void kx_assertConstraintRows(const kxModel* m, const kxData* d) {
#ifdef KIVARO_ASSERTIONS
  kxASSERT(d->ncon >= 0 && d->ncon <= m->nconmax, "more contacts than nconmax");
  kxASSERT(d->nefc >= 0 && d->nefc <= m->njmax, "more constraint rows than njmax");
  kxASSERT(d->ne >= 0 && d->nf >= 0 && d->ne + d->nf <= d->nefc, "row counts out of order");
  if (!kx_isSparse(m)) {
    return;
  }
  const int nv = m->nv;
  for (int r = 0; r < d->nefc; r++) {
    const int adr = d->efc_rowadr[r], nnz = d->efc_rownnz[r];
    kxASSERT(nnz >= 0 && nnz <= nv, "a sparse row longer than nv");
    kxASSERT(adr >= 0 && static_cast<long long>(adr) + nnz <= static_cast<long long>(m->njmax) * nv,
             "a sparse row outside the Jacobian's storage");
    // Rows copied from a dense Jacobian list their columns upwards, rows
    // built on a dof chain (kx_mergeDofChains) downwards, leaf first: either
    // way strictly, so that no column repeats.
    const int* col = d->efc_colind + adr;
    const bool up = nnz < 2 || col[0] < col[1];
    for (int k = 0; k < nnz; k++) {
      kxASSERT(col[k] >= 0 && col[k] < nv, "a sparse column outside [0, nv)");
      kxASSERT(k == 0 || (up ? col[k - 1] < col[k] : col[k - 1] > col[k]),
               "sparse columns not strictly sorted");
    }
  }
#else
  (void)m;
  (void)d;
#endif
}

void kx_assertPivots(const kxModel* m, const kxData* d) {
#ifdef KIVARO_ASSERTIONS
  for (int i = 0; i < m->nv; i++) {
    kxASSERT(!(d->qLD[m->dof_Madr[i]] < kxMINVAL), "a pivot of the factorisation below kxMINVAL");
  }
#else
  (void)m;
  (void)d;
#endif
}

//---------------------------------- stage outputs ------------------------------

namespace {

// How much of an array its stage writes on every run.
enum Written {
  kWhole,      // all of it, as laid out
  kRows,       // the first nefc rows
  kJacobian,   // the rows' elements: nefc x nv dense, the listed entries sparse
  kJacobianT,  // sparse only: the entries of the transposed rows
  kRowsAR,     // dense only, per island of n rows, e equalities: n x n
  kRowsFcAR,   // dense only, per island: (n - e)^2
  kRowsChol,   // dense only, per island: e x e
  kRowsRect,   // dense only, per island: (n - e) x e
  kRowsFc,     // dense only: nefc - ne
  kActDot,     // na, unless there are no actuators or actuation is disabled
};

// Every kxNum array of KX_DATA_ARRAYS is named once, in one of the two
// tables below (checked at compile time), so that a new array gets a stage
// or a reason.
//
// The outputs of each stage: X(stage, array, written).
// clang-format off
#define KX_STAGE_OUTPUTS_(X)                                                                     \
  X(kxPIPE_POSITION, xpos, kWhole) X(kxPIPE_POSITION, xquat, kWhole)                            \
  X(kxPIPE_POSITION, xmat, kWhole) X(kxPIPE_POSITION, xipos, kWhole)                            \
  X(kxPIPE_POSITION, ximat, kWhole) X(kxPIPE_POSITION, xanchor, kWhole)                         \
  X(kxPIPE_POSITION, xaxis, kWhole) X(kxPIPE_POSITION, geom_xpos, kWhole)                       \
  X(kxPIPE_POSITION, geom_xmat, kWhole) X(kxPIPE_POSITION, site_xpos, kWhole)                   \
  X(kxPIPE_POSITION, site_xmat, kWhole) X(kxPIPE_POSITION, cam_xpos, kWhole)                    \
  X(kxPIPE_POSITION, cam_xmat, kWhole) X(kxPIPE_POSITION, light_xpos, kWhole)                   \
  X(kxPIPE_POSITION, light_xdir, kWhole) X(kxPIPE_POSITION, subtree_com, kWhole)                \
  X(kxPIPE_POSITION, cdof, kWhole) X(kxPIPE_POSITION, cinert, kWhole)                           \
  X(kxPIPE_POSITION, ten_length, kWhole) X(kxPIPE_POSITION, ten_moment, kWhole)                 \
  X(kxPIPE_POSITION, actuator_length, kWhole) X(kxPIPE_POSITION, actuator_moment, kWhole)       \
  X(kxPIPE_POSITION, crb, kWhole) X(kxPIPE_POSITION, qM, kWhole)                                \
  X(kxPIPE_POSITION, efc_solref, kRows) X(kxPIPE_POSITION, efc_solimp, kRows)                   \
  X(kxPIPE_POSITION, efc_margin, kRows) X(kxPIPE_POSITION, efc_frictionloss, kRows)             \
  X(kxPIPE_POSITION, efc_pos, kRows) X(kxPIPE_POSITION, efc_J, kJacobian)                       \
  X(kxPIPE_POSITION, efc_JT, kJacobianT) X(kxPIPE_POSITION, efc_diagApprox, kRows)              \
  X(kxPIPE_POSITION, efc_D, kRows) X(kxPIPE_POSITION, efc_R, kRows)                             \
  X(kxPIPE_POSITION, efc_AR, kRowsAR) X(kxPIPE_POSITION, e_ARchol, kRowsChol)                   \
  X(kxPIPE_POSITION, fc_e_rect, kRowsRect) X(kxPIPE_POSITION, fc_AR, kRowsFcAR)                 \
  X(kxPIPE_VELOCITY, ten_velocity, kWhole) X(kxPIPE_VELOCITY, actuator_velocity, kWhole)        \
  X(kxPIPE_VELOCITY, cvel, kWhole) X(kxPIPE_VELOCITY, cdof_dot, kWhole)                         \
  X(kxPIPE_VELOCITY, qfrc_bias, kWhole) X(kxPIPE_VELOCITY, qfrc_passive, kWhole)                \
  X(kxPIPE_VELOCITY, efc_vel, kRows) X(kxPIPE_VELOCITY, efc_aref, kRows)                        \
  X(kxPIPE_ACTUATION, actuator_force, kWhole) X(kxPIPE_ACTUATION, qfrc_actuator, kWhole)        \
  X(kxPIPE_ACTUATION, act_dot, kActDot)                                                         \
  X(kxPIPE_ACCELERATION, qfrc_unc, kWhole) X(kxPIPE_ACCELERATION, qacc_unc, kWhole)             \
  X(kxPIPE_CONSTRAINT, efc_b, kRows) X(kxPIPE_CONSTRAINT, fc_b, kRowsFc)                        \
  X(kxPIPE_CONSTRAINT, qfrc_constraint, kWhole)

// The kxNum arrays not checked, with the reason:
//   state and inputs, which the caller sets: qpos, qvel, act, ctrl, qfrc_applied,
//     xfrc_applied, mocap_pos, mocap_quat, userdata;
//   read before they are written, as the start of the next solve: qacc (the
//     warm start and the CG solvers), efc_force (the previous forces);
//   left behind qM while the factorisation is pending (a deep tree without
//     rows), so not written on every run: qLD, qLDiagInv, qLDiagSqrtInv;
//   only as far as the current tendon paths reach: wrap_xpos;
//   outside the five stages, or written only when a sensor or a caller asks:
//     sensordata, subtree_linvel, subtree_angmom, qfrc_inverse, cacc,
//     cfrc_int, cfrc_ext.
#define KX_UNCHECKED_ARRAYS_(X)                                                                  \
  X(qpos) X(qvel) X(act) X(ctrl) X(qfrc_applied) X(xfrc_applied) X(mocap_pos) X(mocap_quat)     \
  X(userdata) X(qacc) X(efc_force) X(qLD) X(qLDiagInv) X(qLDiagSqrtInv) X(wrap_xpos)           \
  X(sensordata) X(subtree_linvel) X(subtree_angmom) X(qfrc_inverse) X(cacc) X(cfrc_int)         \
  X(cfrc_ext)
// clang-format on

#define KX_OUTPUT_NAME_(stage, name, written) #name,
#define KX_UNCHECKED_NAME_(name) #name,
constexpr std::string_view kClassified[] = {KX_STAGE_OUTPUTS_(KX_OUTPUT_NAME_)
                                                KX_UNCHECKED_ARRAYS_(KX_UNCHECKED_NAME_)};
#undef KX_OUTPUT_NAME_
#undef KX_UNCHECKED_NAME_

constexpr int timesClassified(std::string_view name) {
  int n = 0;
  for (std::string_view s : kClassified) {
    n += s == name;
  }
  return n;
}

#define KX_CLASSIFIED_(type, name, rows, cols)                                    \
  static_assert(!std::is_same<type, kxNum>::value || timesClassified(#name) == 1, \
                #name ": name it once, as a stage output or as unchecked");
KX_DATA_ARRAYS(KX_CLASSIFIED_)
#undef KX_CLASSIFIED_

// Element counts of the data arrays as laid out, with the model's and the
// layout's sizes in scope under their own names (as in the layout walk).
struct Counts {
#define KX_COUNT_FIELD_(type, name, rows, cols) std::int64_t name;
  KX_DATA_ARRAYS(KX_COUNT_FIELD_)
#undef KX_COUNT_FIELD_
};

Counts layoutCounts(const kxModel* m, const kxData* d) {
  [[maybe_unused]] const std::int64_t nq = m->nq, nv = m->nv, nu = m->nu, na = m->na;
  [[maybe_unused]] const std::int64_t nbody = m->nbody, njnt = m->njnt, ngeom = m->ngeom;
  [[maybe_unused]] const std::int64_t nsite = m->nsite, ncam = m->ncam, nlight = m->nlight;
  [[maybe_unused]] const std::int64_t ntendon = m->ntendon, nwrap = m->nwrap, nM = m->nM;
  [[maybe_unused]] const std::int64_t nconmax = m->nconmax, njmax = m->njmax;
  [[maybe_unused]] const std::int64_t nmocap = m->nmocap, nuserdata = m->nuserdata;
  [[maybe_unused]] const std::int64_t nsensordata = m->nsensordata;
  [[maybe_unused]] const std::int64_t njrow = d->njrow, njdense = d->njdense;
  [[maybe_unused]] const std::int64_t nedense = d->nedense;
  Counts c;
#define KX_COUNT_SET_(type, name, rows, cols) c.name = static_cast<std::int64_t>(rows) * (cols);
  KX_DATA_ARRAYS(KX_COUNT_SET_)
#undef KX_COUNT_SET_
  return c;
}

struct Output {
  kxPipelineStage stage;
  const char* name;
  kxNum* kxData::*array;
  std::int64_t Counts::*count;
  Written written;
};

#define KX_OUTPUT_(stage, name, written) {stage, #name, &kxData::name, &Counts::name, written},
const Output kOutputs[] = {KX_STAGE_OUTPUTS_(KX_OUTPUT_)};
#undef KX_OUTPUT_

// The elements of `out` that its stage must have written: a prefix of the
// array, or (sparse rows) the listed entries of each row. Calls `range` with
// each [begin, begin + n).
template <typename Range>
void forWritten(const kxModel* m, const kxData* d, const Output& out, std::int64_t whole,
                Range range) {
  const std::int64_t nefc = d->nefc, ne = d->ne, nfc = nefc - ne, nv = m->nv;
  const bool dense = !kx_isSparse(m);
  switch (out.written) {
    case kWhole:
      range(0, whole);
      return;
    case kRows:
      range(0, m->njmax > 0 ? whole / m->njmax * nefc : 0);
      return;
    case kJacobian:
      if (dense) {
        range(0, nefc * nv);
      } else {
        for (int r = 0; r < nefc; r++) {
          range(d->efc_rowadr[r], d->efc_rownnz[r]);
        }
      }
      return;
    case kJacobianT: {
      std::int64_t nnz = 0;
      for (int r = 0; r < nefc && !dense; r++) {
        nnz += d->efc_rownnz[r];
      }
      range(0, nnz);
      return;
    }
    case kRowsAR:
    case kRowsFcAR:
    case kRowsChol:
    case kRowsRect: {
      // One block per island, packed from the start of the array.
      std::int64_t total = 0;
      kxIslandBlocks island(d);
      for (int k = 0; k < d->nisland && dense; k++) {
        island.next(k);
        const std::int64_t n = island.nrow, e = island.ne;
        total += out.written == kRowsAR     ? n * n
                 : out.written == kRowsFcAR ? (n - e) * (n - e)
                 : out.written == kRowsChol ? e * e
                                            : (n - e) * e;
      }
      range(0, total);
      return;
    }
    case kRowsFc:
      range(0, dense ? nfc : 0);
      return;
    case kActDot:
      range(0, m->nu > 0 && !(m->opt.disableflags & kxDSBL_ACTUATION) ? m->na : 0);
      return;
  }
}

}  // namespace

const char* kx_nonFiniteOutput(const kxModel* m, const kxData* d, int* index) {
  const Counts counts = layoutCounts(m, d);
  for (const Output& out : kOutputs) {
    const kxNum* x = d->*out.array;
    std::int64_t bad = -1;
    forWritten(m, d, out, counts.*out.count, [&](std::int64_t begin, std::int64_t n) {
      for (std::int64_t i = begin; i < begin + n && bad < 0; i++) {
        bad = std::isfinite(x[i]) ? -1 : i;
      }
    });
    if (bad >= 0) {
      *index = static_cast<int>(bad);
      return out.name;
    }
  }
  *index = -1;
  return nullptr;
}

#ifdef KIVARO_ASSERTIONS
namespace {

const char* const kStageNames[kxNPIPE] = {"position", "velocity", "actuation", "acceleration",
                                          "constraint"};

// A quiet NaN with a payload that is new for each call (a counter through
// the splitmix64 finaliser), never the payload-free NaN that arithmetic
// makes: no stored model or state can know it in advance.
std::uint64_t nextPayload() {
  static std::atomic<std::uint64_t> calls{0};
  std::uint64_t z = calls.fetch_add(1, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return 0x7ff8000000000000ULL | (z & 0x0007ffffffffffffULL) | 1;
}

void fill(kxNum* x, std::int64_t n, std::uint64_t payload) {
  for (std::int64_t i = 0; i < n; i++) {
    std::memcpy(x + i, &payload, sizeof(payload));
  }
}

// The comparison with the payload is kept out of the fuzzers' coverage and
// comparison tracing: a fuzzer that saw the payload compared could write it
// into a model. An integer comparison, not memcmp, whose interceptor traces
// every caller.
#if defined(__clang__)
#define KX_UNTRACED_ __attribute__((noinline, no_sanitize("coverage")))
#else
#define KX_UNTRACED_ __attribute__((noinline))
#endif
KX_UNTRACED_ std::int64_t firstWithPayload(const kxNum* x, std::int64_t n, std::uint64_t payload) {
  for (std::int64_t i = 0; i < n; i++) {
    std::uint64_t bits;
    std::memcpy(&bits, x + i, sizeof(bits));
    if (bits == payload) {
      return i;
    }
  }
  return -1;
}

// Rows the position stage makes itself, from row 0 on: filled once the
// contacts are known, up to a bound of the rows to come.
bool madeRow(const Output& out) {
  return out.stage == kxPIPE_POSITION &&
         (out.written == kRows || out.written == kJacobian || out.written == kJacobianT);
}

// At most 6 rows per equality (a weld), one friction-loss row per dof and
// tendon, two limit rows per joint and tendon, and 10 rows per contact (a
// pyramid of condim 6). A bound too small would only leave rows past it
// unchecked: they keep values of earlier steps, not the fill.
std::int64_t rowBound(const kxModel* m, const kxData* d) {
  const std::int64_t n = 6 * static_cast<std::int64_t>(m->neq) + m->nv + 3 * m->ntendon +
                         2 * m->njnt + 10 * static_cast<std::int64_t>(d->ncon);
  return n < m->njmax ? n : m->njmax;
}

// The dense blocks of the projection, one per island (at most nefc^2
// elements of a capacity of njmax^2), filled once the rows are made.
bool afterRows(const Output& out) {
  return out.written == kRowsAR || out.written == kRowsFcAR || out.written == kRowsChol ||
         out.written == kRowsRect;
}

}  // namespace

kxUnwrittenOutput kx_unwrittenOutput;

kxStageOutputs::kxStageOutputs(const kxModel* m, kxData* d, kxPipelineStage stage)
    : m_(m), d_(d), stage_(stage), payload_(nextPayload()), errors_(kx_errorCount()) {
  const Counts counts = layoutCounts(m, d);
  for (const Output& out : kOutputs) {
    if (out.stage != stage || afterRows(out)) {
      continue;
    }
    // Exactly what the stage has to write: act_dot, for one, keeps its
    // rate while actuation is disabled.
    if (!madeRow(out)) {
      kxNum* x = d->*out.array;
      forWritten(m, d, out, counts.*out.count,
                 [&](std::int64_t begin, std::int64_t n) { fill(x + begin, n, payload_); });
    }
  }
}

void kxStageOutputs::rowsAhead() {
  const Counts counts = layoutCounts(m_, d_);
  const std::int64_t rows = rowBound(m_, d_);
  for (const Output& out : kOutputs) {
    if (out.stage == stage_ && madeRow(out) && m_->njmax > 0) {
      fill(d_->*out.array, counts.*out.count / m_->njmax * rows, payload_);
    }
  }
}

void kxStageOutputs::rowsMade() {
  const Counts counts = layoutCounts(m_, d_);
  for (const Output& out : kOutputs) {
    if (out.stage == stage_ && afterRows(out)) {
      kxNum* x = d_->*out.array;
      forWritten(m_, d_, out, counts.*out.count,
                 [&](std::int64_t begin, std::int64_t n) { fill(x + begin, n, payload_); });
    }
  }
}

kxStageOutputs::~kxStageOutputs() {
  if (std::uncaught_exceptions() > 0 || kx_errorCount() != errors_) {
    return;
  }
  const Counts counts = layoutCounts(m_, d_);
  for (const Output& out : kOutputs) {
    if (out.stage != stage_) {
      continue;
    }
    kxNum* x = d_->*out.array;
    const bool inject = kx_unwrittenOutput.array && kx_unwrittenOutput.stage == stage_ &&
                        std::strcmp(kx_unwrittenOutput.array, out.name) == 0;
    forWritten(m_, d_, out, counts.*out.count, [&](std::int64_t begin, std::int64_t n) {
      const std::int64_t k = kx_unwrittenOutput.index;
      if (inject && k >= begin && k < begin + n) {
        fill(x + k, 1, payload_);
      }
      const std::int64_t i = firstWithPayload(x + begin, n, payload_);
      if (i >= 0) {
        std::fprintf(stderr, "%s[%lld] not written by the %s stage\n", out.name,
                     static_cast<long long>(begin + i), kStageNames[stage_]);
        kxASSERT(i < 0, "a stage left an output unwritten");
      }
    });
  }
}
#endif
