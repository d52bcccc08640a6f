// test: the library's console check. Until model files can be loaded it
// works on a model it builds itself, a chain of hinged links: it prints the
// model and data sizes, saves the model as a binary file, reloads it and
// compares the two byte by byte, and times full simulation steps.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivaro.h"

namespace {

// A chain of n capsule-like links hanging from the world, each on a hinge
// whose axis alternates between y and x, so the chain swings in 3D.
kxModel* makeChain(int n) {
  const int nbody = n + 1;
  kxModel* m = kx_makeModel(n, n, 0, 0, nbody, n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6 + nbody + n);
  if (!m) {
    return nullptr;
  }
  std::memcpy(m->names, "chain", 6);  // model name; every object name is empty
  const int empty = 5;
  m->name_bodyadr[0] = empty;
  m->body_quat[0] = m->body_iquat[0] = 1;
  m->body_mocapid[0] = -1;
  m->body_jntadr[0] = m->body_dofadr[0] = m->body_geomadr[0] = -1;
  int nM = 0;
  for (int i = 1; i < nbody; i++) {
    const int j = i - 1;
    m->body_parentid[i] = i - 1;
    m->body_rootid[i] = 1;
    m->body_weldid[i] = i;
    m->body_mocapid[i] = -1;
    m->body_jntnum[i] = m->body_dofnum[i] = 1;
    m->body_jntadr[i] = m->body_dofadr[i] = j;
    m->body_geomadr[i] = -1;
    m->body_pos[3 * i + 2] = i == 1 ? 0 : -0.5;
    m->body_quat[4 * i] = m->body_iquat[4 * i] = 1;
    m->body_ipos[3 * i + 2] = -0.25;
    m->body_mass[i] = 1;
    m->body_inertia[3 * i] = m->body_inertia[3 * i + 1] = 0.021;
    m->body_inertia[3 * i + 2] = 0.001;
    m->name_bodyadr[i] = empty;

    m->jnt_type[j] = kxJNT_HINGE;
    m->jnt_qposadr[j] = m->jnt_dofadr[j] = j;
    m->jnt_bodyid[j] = i;
    m->jnt_axis[3 * j + (j % 2 ? 0 : 1)] = 1;
    m->name_jntadr[j] = empty;

    m->dof_bodyid[j] = i;
    m->dof_jntid[j] = j;
    m->dof_parentid[j] = j - 1;
    m->dof_Madr[j] = nM;
    m->dof_armature[j] = 0.01;
    nM += j + 1;
    m->qpos0[j] = m->qpos_spring[j] = 0;
  }
  for (int i = nbody - 1; i >= 0; i--) {
    m->body_subtreemass[i] += m->body_mass[i];
    if (i > 0)
      m->body_subtreemass[i - 1] += m->body_subtreemass[i];
  }
  m->nM = nM;
  m->nstack = 1000 + 50 * n;
  return m;
}

double seconds() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point start = clock::now();
  return std::chrono::duration<double>(clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int links = argc > 1 ? std::atoi(argv[1]) : 30;
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 20000;
  if (links < 1 || iterations < 1) {
    std::printf("\n Usage:  test [links [iterations]]\n\n");
    return 0;
  }
  kxModel* m = makeChain(links);
  kxData* d = m ? kx_makeData(m) : nullptr;
  if (!d) {
    std::printf("Could not allocate the model\n");
    kx_deleteModel(m);
    return 0;
  }
  std::printf("kivaro %d: chain of %d hinged links\n", kx_version(), links);
  std::printf(" Model buffer         : %d bytes\n", m->nbuffer);
  std::printf(" Data buffer          : %d bytes, stack %d numbers\n", d->nbuffer, d->nstack);

  // Binary save and reload: the reloaded model must be byte-identical.
  const char* temp = "_tempfile_.kxb";
  kx_saveModel(m, temp, nullptr, 0);
  kxModel* back = kx_loadModel(temp, nullptr, 0);
  std::remove(temp);
  if (!back) {
    std::printf("Could not reload the binary model\n");
  } else {
    bool same = back->nbuffer == m->nbuffer &&
                std::memcmp(back->buffer, m->buffer, static_cast<size_t>(m->nbuffer)) == 0 &&
                std::memcmp(&back->opt, &m->opt, sizeof(kxOption)) == 0;
    std::printf(" Binary save and load : %s (%d bytes)\n", same ? "identical" : "DIFFERENT",
                kx_sizeModel(m));
    kx_deleteModel(back);
  }

  // Release the chain from a bent pose and time full steps (checks,
  // forward dynamics, Euler integration).
  for (int j = 0; j < m->nv; j++) {
    d->qpos[j] = 0.3 * std::sin(j + 1.0);
  }
  long contacts = 0, rows = 0;
  double t0 = seconds();
  for (int k = 0; k < iterations; k++) {
    kx_step(m, d);
    contacts += d->ncon;
    rows += d->nefc;
  }
  double elapsed = seconds() - t0;
  std::printf(" Step                 : %.3f us per step (%d steps, %.3f s simulated)\n",
              1e6 * elapsed / iterations, iterations, d->time);
  std::printf(" Contacts per step    : %.1f\n", static_cast<double>(contacts) / iterations);
  std::printf(" Rows per step        : %.1f\n", static_cast<double>(rows) / iterations);
  const double check = d->qpos[0];
  std::printf(" Degrees of freedom   : %d\n", m->nv);
  std::printf(" Checksum             : %.6g\n\n", check);
  kx_deleteData(d);
  kx_deleteModel(m);
  return 0;
}
