// Stepping loaded models in tests: a run of a given simulated duration that
// stops at a bad-value reset or at a step that does not advance time.
#ifndef KIVARO_TESTS_XML_SIMULATE_UTIL_H_
#define KIVARO_TESTS_XML_SIMULATE_UTIL_H_

#include "kivaro.h"

namespace kxtest {

// Steps until time reaches duration; false at the first bad-value reset and
// at a step that leaves time where it was (which would otherwise loop here
// for ever).
inline bool simulateWithoutReset(const kxModel* m, double duration) {
  kxData* d = kx_makeData(m);
  if (!d) {
    return false;
  }
  bool ok = true;
  while (ok && d->time < duration) {
    const double before = d->time;
    kx_step(m, d);
    ok = d->time > before && d->nwarning[kxWARN_BADQPOS] == 0 && d->nwarning[kxWARN_BADQVEL] == 0 &&
         d->nwarning[kxWARN_BADQACC] == 0;
  }
  kx_deleteData(d);
  return ok;
}

}  // namespace kxtest

#endif  // KIVARO_TESTS_XML_SIMULATE_UTIL_H_
