// test: builds a small model in code, allocates its data and prints their
// sizes. It grows into the load, save, reload and timing program as the
// model loaders land.
#include <cstdio>

#include "kivaro.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // A chain of three hinged links below the world body.
  kxModel* m = kx_makeModel(3, 3, 0, 0, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  if (!m) {
    return 1;
  }
  m->nM = 6;
  m->nstack = 1000;
  kxData* d = kx_makeData(m);
  if (!d) {
    kx_deleteModel(m);
    return 1;
  }
  std::printf("kivaro %d\n", kx_version());
  std::printf("model: nq %d  nv %d  nbody %d  buffer %d bytes\n", m->nq, m->nv, m->nbody,
              m->nbuffer);
  std::printf("data:  buffer %d bytes  stack %d numbers\n", d->nbuffer, d->nstack);
  kx_deleteData(d);
  kx_deleteModel(m);
  return 0;
}
