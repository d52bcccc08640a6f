// Workspace stack discipline: a function that takes stack memory marks the
// stack pointer on entry and restores it when it returns, which frees
// everything it and its callees took.
#ifndef KIVARO_ENGINE_STACK_H_
#define KIVARO_ENGINE_STACK_H_

#include "kivaro.h"
#include "kxassert.h"

// Scoped mark and release. Also restores the stack when a throwing user
// error handler unwinds through the function.
class kxStackFrame {
 public:
  explicit kxStackFrame(kxData* d) : d_(d), mark_(d->pstack) {}
  ~kxStackFrame() {
    kxASSERT(d_->pstack >= mark_, "stack released below the mark of an outer frame");
    d_->pstack = mark_;
  }
  kxStackFrame(const kxStackFrame&) = delete;
  kxStackFrame& operator=(const kxStackFrame&) = delete;

  // size kxNum from the stack; null for size 0 and after a reported overflow.
  kxNum* alloc(int size) { return kx_stackAlloc(d_, size); }

  // size ints from the stack, rounded up to whole kxNum so that later kxNum
  // blocks stay 8-byte aligned.
  int* allocInt(int size) {
    return reinterpret_cast<int*>(kx_stackAlloc(d_, size / 2 + (size & 1)));
  }

 private:
  kxData* d_;
  int mark_;
};

#endif  // KIVARO_ENGINE_STACK_H_
