// data_size: the memory of one data object and the time to make and reset
// it, for each model file given on the command line. Prints one line per
// model: bodies, dofs, solver, njmax, the buffer and the stack in MB, and
// the fastest of `reps` calls of kx_makeData (with its kx_deleteData) and of
// kx_resetData, in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kivaro.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = 5;
  std::printf("%-16s %6s %6s %-10s %7s %10s %9s %10s %10s\n", "model", "nbody", "nv", "solver",
              "njmax", "buffer_MB", "stack_MB", "make_ms", "reset_ms");
  for (int a = 1; a < argc; a++) {
    char error[1000] = "";
    kxModel* m = kx_loadXML(argv[a], nullptr, error, sizeof(error));
    if (!m) {
      std::printf("%s: %s\n", argv[a], error);
      continue;
    }
    double make = 1e30, reset = 1e30;
    kxData* d = nullptr;
    for (int r = 0; r < reps; r++) {
      const double t0 = now();
      kxData* e = kx_makeData(m);
      const double t1 = now();
      if (!e) {
        break;
      }
      make = t1 - t0 < make ? t1 - t0 : make;
      if (d) {
        kx_deleteData(d);
      }
      d = e;
    }
    if (!d) {
      std::printf("%s: kx_makeData failed\n", argv[a]);
      kx_deleteModel(m);
      continue;
    }
    for (int r = 0; r < reps; r++) {
      const double t0 = now();
      kx_resetData(m, d);
      const double t1 = now();
      reset = t1 - t0 < reset ? t1 - t0 : reset;
    }
    static const char* const solvers[] = {"CG",  "CGelliptic", "PCGsparse", "PCG",
                                          "PGS", "elliptic",   "Newton"};
    const int s = m->opt.solver;
    const char* name = argv[a];
    for (const char* p = argv[a]; *p; p++) {
      if (*p == '/') {
        name = p + 1;
      }
    }
    std::printf("%-16s %6d %6d %-10s %7d %10.2f %9.2f %10.3f %10.3f\n", name, m->nbody, m->nv,
                s >= 0 && s < 7 ? solvers[s] : "?", m->njmax, d->nbuffer / 1e6,
                8.0 * d->nstack / 1e6, 1e3 * make, 1e3 * reset);
    kx_deleteData(d);
    kx_deleteModel(m);
  }
  return 0;
}
