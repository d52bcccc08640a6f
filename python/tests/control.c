/* A C controller for the rollout tests: ctrl[i] = gain[rollout] sin(0.01 t + i),
   the gains given through user. */
#include <math.h>

#include "kxrollout.h"

void kivaro_test_control(const kxModel* m, kxData* d, int rollout, int step, void* user) {
  const double* gain = (const double*)user;
  for (int i = 0; i < m->nu; i++) {
    d->ctrl[i] = gain[rollout] * sin(0.01 * step + i);
  }
}
