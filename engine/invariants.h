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

// The five stages of forward dynamics, as the stage-output checks name them.
enum kxPipelineStage {
  kxPIPE_POSITION = 0,
  kxPIPE_VELOCITY,
  kxPIPE_ACTUATION,
  kxPIPE_ACCELERATION,
  kxPIPE_CONSTRAINT,
  kxNPIPE
};

// A stage writes all its outputs. Made at the top of a stage: each array the
// stage must write on every run is filled with a NaN whose payload is new
// for this call; at the end of the stage (the object's end) no element the
// stage had to write may still hold that payload. An element computed from
// one that was not written holds it as well, since a NaN operand passes its
// payload on. An arithmetic NaN or an inf is no fault here: a hostile model
// may produce them, and the step's bad-value checks report them. Not
// checked while an exception unwinds, nor after an error reported during
// the stage (a handler that returns leaves the outputs as they are).
// Compiled to nothing without KIVARO_ASSERTIONS.
class kxStageOutputs {
 public:
#ifdef KIVARO_ASSERTIONS
  kxStageOutputs(const kxModel* m, kxData* d, kxPipelineStage stage);
  ~kxStageOutputs();
  // The position stage's rows and their dense blocks, which take the fill
  // later: the rows once the contacts are known (before the rows are
  // made), the blocks once nefc is (after).
  void rowsAhead();
  void rowsMade();
#else
  kxStageOutputs(const kxModel*, kxData*, kxPipelineStage) {}
  void rowsAhead() {}
  void rowsMade() {}
#endif
  kxStageOutputs(const kxStageOutputs&) = delete;
  kxStageOutputs& operator=(const kxStageOutputs&) = delete;

#ifdef KIVARO_ASSERTIONS
 private:
  const kxModel* m_;
  kxData* d_;
  kxPipelineStage stage_;
  unsigned long long payload_;
  unsigned errors_;
#endif
};

// The first element of a stage output (of all five stages) that is inf or
// NaN, as the array's name with its element in *index; null (and -1) when
// all are finite. Not an invariant: the model validator bounds no value, so
// a hostile model (a mass of 1e300, say) gives non-finite outputs from a
// finite state; the tests ask it of the models that must stay finite.
const char* kx_nonFiniteOutput(const kxModel* m, const kxData* d, int* index);

#ifdef KIVARO_ASSERTIONS
// Tests only: a stage that leaves element `index` of the data array named
// `array` unwritten, as a fault would. While `array` is set, the stage
// `stage` puts the fill back into that element just before its check, when
// the element is one the stage had to write.
struct kxUnwrittenOutput {
  int stage = -1;
  const char* array = nullptr;
  int index = 0;
};
extern kxUnwrittenOutput kx_unwrittenOutput;
#endif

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
