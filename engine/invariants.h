// The engine's invariants at stage boundaries, checked under
// KIVARO_ASSERTIONS (kxassert.h) and compiled to nothing elsewhere.
#ifndef KIVARO_ENGINE_INVARIANTS_H_
#define KIVARO_ENGINE_INVARIANTS_H_

#include <exception>

#include "kivaro.h"
#include "kxassert.h"

// After the rows are made: ncon <= nconmax, nefc <= njmax, and each sparse
// row's columns strictly sorted (either way) inside [0, nv), its elements
// inside the njmax x nv storage.
void kx_assertConstraintRows(const kxModel* m, const kxData* d);

// After the factorisation: every pivot of D at least kxMINVAL (NaN passes:
// the bad-value checks of the step handle it).
void kx_assertPivots(const kxModel* m, const kxData* d);

// An exported entry point leaves the stack where it found it, whatever its
// callees and the user hooks took. Not checked while an exception from a
// throwing error handler unwinds, when the inner frames are still releasing.
class kxEntryCheck {
 public:
  explicit kxEntryCheck(const kxData* d) : d_(d), mark_(d->pstack) {}
  ~kxEntryCheck() {
    kxASSERT(std::uncaught_exceptions() > 0 || d_->pstack == mark_,
             "an entry point left the stack away from its mark");
  }
  kxEntryCheck(const kxEntryCheck&) = delete;
  kxEntryCheck& operator=(const kxEntryCheck&) = delete;

 private:
  const kxData* d_;
  int mark_;
};

#endif  // KIVARO_ENGINE_INVARIANTS_H_
