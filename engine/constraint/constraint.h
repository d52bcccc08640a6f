// Internal interface of the constraint stage: row construction, impedance,
// projection and the solvers. The exported entry points (kx_makeConstraint,
// kx_projectConstraint, kx_referenceConstraint, kx_mulJacVec, ...) are
// declared in kivaro.h.
//
// Row storage. Dense solvers keep efc_J as nefc x nv; every dense row also
// records its support, the columns that can be non-zero (its non-zero
// entries and all their ancestors in the dof tree), in efc_rownnz and in
// efc_colind from efc_rowadr = row * nv, so that products and efc_AR skip the
// zero columns. Sparse solvers keep row r as efc_rownnz[r] values in efc_J
// and dofs in efc_colind from efc_rowadr[r], rows one after another, and the
// transpose in efc_rownnz_T, efc_rowadr_T, efc_colind_T and efc_JT.
#ifndef KIVARO_ENGINE_CONSTRAINT_CONSTRAINT_H_
#define KIVARO_ENGINE_CONSTRAINT_CONSTRAINT_H_

#include <cstddef>

#include "kivaro.h"

//---------------------------------- rows ----------------------------------------

// Append `size` rows of type `type` and object `id`. jac holds size rows of
// nv numbers, or, with colind, of nnz numbers for the dofs in colind
// (decreasing or increasing order; for dense rows a set closed under dof
// ancestors, such as kx_mergeDofChains returns). pos and margin are size numbers or null
// (0). Returns 1 when the rows do not fit (njmax, or nemax for equality
// rows; warning kxWARN_CNSTRFULL), else 0; all-zero rows of non-contact
// types are skipped and also return 0.
int kx_addConstraint(const kxModel* m, kxData* d, const kxNum* jac, const kxNum* pos,
                     const kxNum* margin, kxNum frictionloss, int size, int type, int id, int nnz,
                     const int* colind);

// The dofs that move body1 or body2 (or their nearest ancestors with dofs),
// in decreasing order without duplicates, into dofs (room for nv); returns
// their number, 0 when both reach the world without dofs.
int kx_mergeDofChains(const kxModel* m, int* dofs, int body1, int body2);

//---------------------------------- islands --------------------------------------

// nisland, dof_island, efc_island and the rows of each island (island_efcnum,
// island_efcadr, island_efcind) from the rows' columns and the dof tree.
void kx_makeIslands(const kxModel* m, kxData* d);

// The islands one after another with their dense blocks. The dense matrices
// hold one block per island, packed in island order: efc_AR n x n,
// e_ARchol ne x ne, fc_e_rect (n - ne) x ne and fc_AR (n - ne) x (n - ne),
// each row-major over the island's rows in increasing order. With one
// island they are the matrices of the whole problem. Call next(i) for
// i = 0 .. nisland-1 in order.
class kxIslandBlocks {
 public:
  explicit kxIslandBlocks(const kxData* d) : d_(d) {}
  void next(int island);

  const int* rows = nullptr;  // nrow rows of the island, increasing
  int nrow = 0;               // rows
  int ne = 0;                 // equality rows (the first ne of rows)
  int nf = 0;                 // friction-loss rows (the next nf)
  kxNum* AR = nullptr;        // dense blocks of this island
  kxNum* chol = nullptr;
  kxNum* rect = nullptr;
  kxNum* fcAR = nullptr;

 private:
  const kxData* d_;
  std::ptrdiff_t arAdr_ = 0, cholAdr_ = 0, rectAdr_ = 0, fcAdr_ = 0;
};

//---------------------------------- impedance ------------------------------------

// Impedance of violation pos for solimp = (dmin, dmax, width) and kxImpedanceType
// type (not kxIMP_USER); dmax_out, when given, receives dmax.
kxNum kx_impedance(const kxNum* solimp, kxNum pos, kxNum margin, int type, kxNum* dmax_out);

// Number of rows of the impedance group starting at row (3 for connect, 6 for
// weld, the rows of a contact, else 1) and its violation.
int kx_constraintGroup(const kxModel* m, const kxData* d, int row, kxNum* violation);

// efc_R and efc_D of every row, and the mu of every contact with friction.
void kx_makeImpedance(const kxModel* m, kxData* d);

//---------------------------------- solver pieces --------------------------------

// res (nefc) = AR vec, AR = J M^-1 J' + diag(efc_R): dense through efc_AR,
// sparse through J', M^-1 (scratch of nv) and J. Returns 0 after reporting
// "Insufficient scratch size for evalARx" (res zeroed), else 1.
int kx_evalARx(const kxModel* m, kxData* d, kxNum* res, const kxNum* vec, kxNum* scratch,
               int nscratch);

// vec' AR vec; sparse needs scratch of max(nefc, nv). 0 after reporting
// "Insufficient scratch size for normAx".
kxNum kx_normAx(const kxModel* m, kxData* d, const kxNum* vec, kxNum* scratch, int nscratch);

// f . efc_b + 1/2 f' AR f (nefc numbers of f).
kxNum kx_constraintCost(const kxModel* m, kxData* d, const kxNum* f);

// Project efc_force onto the admissible set: friction-loss rows to
// [-frictionloss, frictionloss], later rows >= 0, elliptic contact blocks
// into their cone.
void kx_projectForces(const kxModel* m, kxData* d);

// Project the forces f (con->dim numbers) of one elliptic contact block
// into its cone.
void kx_projectElliptic(kxNum* f, const kxContact* con);

// Starting efc_force of the dual solvers when warm starting is enabled: of
// the projected -D (J qacc - aref) and the projected previous efc_force
// (row by row), the one of lower cost when that cost is <= 0; else 0.
void kx_warmstartForces(const kxModel* m, kxData* d);

// Equality forces after a reduced dense solve (0 < ne < nefc):
// f_e = -(A_ee^-1 b_e + fc_e_rect' f_f).
void kx_equalityForces(const kxModel* m, kxData* d);

// Bounds of the dual bound-constrained problem: flags 0 free, 1 lower bound
// only, 3 both (nefc each).
void kx_constraintBounds(const kxModel* m, const kxData* d, kxNum* lower, kxNum* upper, int* flags);

//---------------------------------- solvers --------------------------------------

// Minimise 1/2 y' Ahat y + bhat . y over |y| <= fn with y_j = f_j / fr_j,
// Ahat = diag(fr) A diag(fr), bhat = fr * b; A is n x n (n = dim - 1 in 2, 3,
// 5), b and fr n numbers. Writes f (n), always inside the cone; returns 1
// on the cone surface, 0 inside.
int kx_coneSubproblem(int n, const kxNum* A, const kxNum* b, const kxNum* fr, kxNum fn, kxNum* f);

// Projected Gauss-Seidel on the reduced problem (fc_AR, fc_b) with pyramidal
// cones, and with elliptic cones.
void kx_solvePGS(const kxModel* m, kxData* d);
void kx_solveEllipticPGS(const kxModel* m, kxData* d);

// Bound-constrained dual solver alternating projected-gradient and
// conjugate-gradient phases (dense or sparse rows).
void kx_solvePCG(const kxModel* m, kxData* d);

// Primal conjugate gradient on qacc with an exact line search; writes qacc,
// efc_force and qfrc_constraint.
void kx_solveCG(const kxModel* m, kxData* d);

// Newton's method on the same primal cost with pyramidal cones: steps from
// a sparse L D L' factor of M + J' D J over the active rows, each followed
// by the exact line search; writes qacc, efc_force and qfrc_constraint.
// Left to kx_solveCG when the stack cannot hold the factor. True when the
// iterations ended with qfrc_constraint = J' efc_force (not after CG).
bool kx_solveNewton(const kxModel* m, kxData* d);

// x = L'^-1 x over the dofs of a list in increasing order (a row's columns,
// an island's dofs) that holds, with each dof, all of its ancestors: the
// half of the solve with the factor of M (qLD below the diagonal) that runs
// children first; dofs outside the list stay untouched.
inline void kx_solveLtOnList(const kxModel* m, const kxNum* qLD, kxNum* x, const int* list, int n) {
  const int* parentid = m->dof_parentid;
  for (int k = n - 1; k >= 0; k--) {
    const int i = list[k];
    const kxNum xi = x[i];
    if (xi == 0) {
      continue;
    }
    int adr = m->dof_Madr[i] + 1;
    for (int j = parentid[i]; j >= 0; j = parentid[j]) {
      x[j] -= qLD[adr++] * xi;
    }
  }
}

// Solver part of the forward constraint step: efc_b, fc_b, dispatch on
// opt.solver ("Unknown solver type %d"), then qfrc_constraint and
// qacc = qacc_unc + M^-1 qfrc_constraint (qacc_unc and 0 without rows).
void kx_constraintSolve(const kxModel* m, kxData* d);

#endif  // KIVARO_ENGINE_CONSTRAINT_CONSTRAINT_H_
