/* Reference trajectory through the C interface for the Python tests: loads
   a model file, steps it nstep times with ctrl[i] = 0.1 sin(0.01 t + i) and
   prints qpos then qvel after each step, one line per step, as exact
   hexadecimal floats. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "kivaro.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: c_trajectory model.xml nstep\n");
    return 2;
  }
  char error[1000] = "";
  kxModel* m = kx_loadXML(argv[1], NULL, error, sizeof(error));
  if (!m) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  kxData* d = kx_makeData(m);
  const int nstep = atoi(argv[2]);
  for (int t = 0; t < nstep; t++) {
    for (int i = 0; i < m->nu; i++) {
      d->ctrl[i] = 0.1 * sin(0.01 * t + i);
    }
    kx_step(m, d);
    for (int i = 0; i < m->nq; i++) {
      printf("%a ", d->qpos[i]);
    }
    for (int i = 0; i < m->nv; i++) {
      printf("%a ", d->qvel[i]);
    }
    printf("\n");
  }
  kx_deleteData(d);
  kx_deleteModel(m);
  return 0;
}
