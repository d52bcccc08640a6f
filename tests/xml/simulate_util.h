// Stepping loaded models in tests: whether the engine steps at all yet, and
// a run of a given simulated duration that stops at a bad-value reset.
#ifndef KIVARO_TESTS_XML_SIMULATE_UTIL_H_
#define KIVARO_TESTS_XML_SIMULATE_UTIL_H_

#include "kivaro.h"

namespace kxtest {

// kx_step advances time once the engine has its forward dynamics.
inline bool haveDynamics() {
  kxModel* m = kx_loadXML(nullptr, "<kivaro/>", nullptr, 0);
  kxData* d = m ? kx_makeData(m) : nullptr;
  bool advanced = false;
  if (d) {
    kx_step(m, d);
    advanced = d->time > 0;
  }
  kx_deleteData(d);
  kx_deleteModel(m);
  return advanced;
}

// Steps until time reaches duration; false at the first bad-value reset.
inline bool simulateWithoutReset(const kxModel* m, double duration) {
  kxData* d = kx_makeData(m);
  if (!d) {
    return false;
  }
  bool ok = true;
  while (ok && d->time < duration) {
    kx_step(m, d);
    ok = d->nwarning[kxWARN_BADQPOS] == 0 && d->nwarning[kxWARN_BADQVEL] == 0 &&
         d->nwarning[kxWARN_BADQACC] == 0;
  }
  kx_deleteData(d);
  return ok;
}

}  // namespace kxtest

#endif  // KIVARO_TESTS_XML_SIMULATE_UTIL_H_
