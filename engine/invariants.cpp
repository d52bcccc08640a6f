// The engine's invariants at stage boundaries (invariants.h).
#include "invariants.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "constants.h"
#include "constraint/constraint.h"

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

#ifdef KIVARO_ASSERTIONS
namespace {

// The outputs of kx_kinematics, kx_comPos, kx_camlight, kx_tendon,
// kx_transmission and kx_crb, each with its element count. Every one is
// rewritten whole from qpos and the mocap poses: nothing is carried over.
// clang-format off
#define KX_KINEMATICS_OUTPUTS_(X)                                                \
  X(xpos, m->nbody * 3) X(xquat, m->nbody * 4) X(xmat, m->nbody * 9)             \
  X(xipos, m->nbody * 3) X(ximat, m->nbody * 9)                                  \
  X(xanchor, m->njnt * 3) X(xaxis, m->njnt * 3)                                  \
  X(geom_xpos, m->ngeom * 3) X(geom_xmat, m->ngeom * 9)                          \
  X(site_xpos, m->nsite * 3) X(site_xmat, m->nsite * 9)                          \
  X(cam_xpos, m->ncam * 3) X(cam_xmat, m->ncam * 9)                              \
  X(light_xpos, m->nlight * 3) X(light_xdir, m->nlight * 3)                      \
  X(subtree_com, m->nbody * 3) X(cdof, m->nv * 6) X(cinert, m->nbody * 10)       \
  X(ten_length, m->ntendon) X(ten_moment, m->ntendon * m->nv)                    \
  X(actuator_length, m->nu) X(actuator_moment, m->nu * m->nv)                    \
  X(crb, m->nbody * 10) X(qM, m->nM)
// clang-format on

// A quiet NaN with a payload that arithmetic does not make: an output that
// still holds it was not written by its stage (or was computed from one
// that was not, since a NaN operand passes its payload on).
const std::uint64_t kPoisonBits = 0x7ff8dead5eed0badULL;
const kxNum kPoison = [] {
  kxNum x;
  std::memcpy(&x, &kPoisonBits, sizeof(x));
  return x;
}();

}  // namespace
#endif

void kx_poisonKinematics(const kxModel* m, kxData* d) {
#ifdef KIVARO_ASSERTIONS
#define KX_POISON_(name, n)                            \
  for (int i = 0; i < (n); i++) {                      \
    std::memcpy(d->name + i, &kPoison, sizeof(kxNum)); \
  }
  KX_KINEMATICS_OUTPUTS_(KX_POISON_)
#undef KX_POISON_
#else
  (void)m;
  (void)d;
#endif
}

void kx_assertKinematicsWritten(const kxModel* m, const kxData* d) {
#ifdef KIVARO_ASSERTIONS
  // Only the fill's own bit pattern means "not written": a hostile state or
  // model (a huge stiffness, a pose of 1e300) may legitimately give inf or
  // an arithmetic NaN, which the step's bad-value checks report.
#define KX_CHECK_(name, n)                                                                  \
  for (int i = 0; i < (n); i++) {                                                           \
    kxASSERT(std::memcmp(d->name + i, &kPoison, sizeof(kxNum)) != 0, #name " not written"); \
  }
  KX_KINEMATICS_OUTPUTS_(KX_CHECK_)
#undef KX_CHECK_
#else
  (void)m;
  (void)d;
#endif
}
