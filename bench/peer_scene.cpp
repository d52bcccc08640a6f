// peer_scene: kivaro140 in the peer comparison harness. Takes the harness's
// arguments "scenario N T", loads <scenario>-<N>.xml from the directory
// named by KIVARO_PEER_MODELS (default: the peers' model folder beside the
// source tree), steps it for T simulated seconds and prints one RESULT line
// with the harness's fields:
// - chain: energy drift (E(t) - E(0)) / (E(0) - E_rest) at 10 s and at T,
//   E_rest being the energy hanging straight down at rest (all joints at
//   0); a joint speed of 1e4 rad/s or a bad value is a blow-up, after which
//   the chain restarts from its initial state;
// - pile, spheres: contacts per step, the largest body speed, the lowest
//   point of any geom, whether the pile came to rest, bodies below ground.
// The timed loop holds the steps and the per-step bookkeeping only.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kivaro.h"

#ifndef KIVARO_PEER_MODELS_DEFAULT
#define KIVARO_PEER_MODELS_DEFAULT "../shared/peers/models"
#endif

namespace {

constexpr double kBlowupSpeed = 1e4;  // rad/s
constexpr double kRestSpeed = 0.02;   // m/s

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double energy(const kxModel* m, kxData* d) {
  kx_forward(m, d);
  return d->energy[0] + d->energy[1];
}

bool badValueReset(const kxData* d) {
  return d->nwarning[kxWARN_BADQPOS] || d->nwarning[kxWARN_BADQVEL] || d->nwarning[kxWARN_BADQACC];
}

std::string settings(const kxModel* m) {
  static const char* const solvers[] = {"CG",  "CGelliptic", "PCGsparse", "PCG",
                                        "PGS", "elliptic",   "Newton"};
  const int s = m->opt.solver;
  char buf[200];
  std::snprintf(buf, sizeof(buf), "solver=%s iters=%d integrator=%s",
                s >= 0 && s < 7 ? solvers[s] : "?", m->opt.iterations,
                m->opt.integrator == kxINT_EULER ? "Euler" : "RK4");
  return buf;
}

std::string fmtOrNa(double v) {
  char buf[32] = "na";
  if (!std::isnan(v)) {
    std::snprintf(buf, sizeof(buf), "%.3e", v);
  }
  return buf;
}

// The restart after a blow-up, as the peers' drivers restart theirs: the
// initial state (qpos0, at rest), the acceleration that warm-starts a
// solver and the blow-up warnings cleared, nothing else. kx_resetData gives
// the same trajectory but clears the whole data buffer (4.8 MB on chain-50,
// most of it the dense solver's matrices), a cost the peers do not pay.
void restart(const kxModel* m, kxData* d) {
  for (int i = 0; i < m->nq; i++) {
    d->qpos[i] = m->qpos0[i];
  }
  for (int i = 0; i < m->nv; i++) {
    d->qvel[i] = 0;
    d->qacc[i] = 0;
  }
  for (int i = 0; i < m->na; i++) {
    d->act[i] = 0;
  }
  d->time = 0;
  d->nwarning[kxWARN_BADQPOS] = d->nwarning[kxWARN_BADQVEL] = d->nwarning[kxWARN_BADQACC] = 0;
}

int chain(const kxModel* m, kxData* d, int n, double t, long steps) {
  kxData* rest = kx_makeData(m);
  for (int i = 0; i < m->nq; i++) {
    rest->qpos[i] = 0;
  }
  const double erest = energy(m, rest);
  kx_deleteData(rest);
  const double e0 = energy(m, d);
  const double eosc0 = e0 - erest;
  const long step10 = std::lround(10.0 / m->opt.timestep);

  double wall = 0, drift10 = NAN, blowup = NAN;
  int restarts = 0;
  long segment = 0;
  double t0 = now();
  for (long s = 1; s <= steps; s++) {
    kx_step(m, d);
    bool bad = badValueReset(d);
    for (int i = 0; i < m->nv && !bad; i++) {
      bad = !(std::fabs(d->qvel[i]) < kBlowupSpeed);
    }
    if (bad) {
      if (std::isnan(blowup)) {
        blowup = static_cast<double>(s) * m->opt.timestep;
      }
      restarts++;
      restart(m, d);
      segment = s;
      continue;
    }
    if (s == step10 && segment == 0) {
      wall += now() - t0;
      drift10 = (energy(m, d) - e0) / eosc0;
      t0 = now();
    }
  }
  wall += now() - t0;
  const double driftend = (energy(m, d) - e0) / eosc0;
  const bool blew = !std::isnan(blowup);
  char bt[32] = "na";
  if (blew) {
    std::snprintf(bt, sizeof(bt), "%.3f", blowup);
  }
  std::printf(
      "RESULT engine=kx scenario=chain N=%d T=%g dt=%g steps=%ld wall_s=%.4f "
      "us_per_step=%.3f avg_contacts=0 max_contacts=0 plaus=%.3e "
      "Eosc0=%.6f drift_10s=%s drift_end=%s blowup_t=%s restarts=%d %s\n",
      n, t, m->opt.timestep, steps, wall, 1e6 * wall / static_cast<double>(steps),
      blew ? INFINITY : driftend, eosc0, blew && blowup <= 10.0 ? "inf" : fmtOrNa(drift10).c_str(),
      blew ? "inf" : fmtOrNa(driftend).c_str(), bt, restarts, settings(m).c_str());
  return 0;
}

int pile(const kxModel* m, kxData* d, const char* scenario, int n, double t, long steps) {
  double sum = 0;
  int maxc = 0;
  const double t0 = now();
  for (long s = 0; s < steps; s++) {
    kx_step(m, d);
    sum += d->ncon;
    maxc = d->ncon > maxc ? d->ncon : maxc;
  }
  const double wall = now() - t0;

  double maxspeed = 0, minz = INFINITY;
  int lost = 0;
  for (int b = 1; b < m->nbody; b++) {
    kxNum vel[6];
    kx_objectVelocity(m, d, kxOBJ_BODY, b, vel, 0);
    maxspeed = std::fmax(maxspeed, std::sqrt(vel[3] * vel[3] + vel[4] * vel[4] + vel[5] * vel[5]));
    lost += d->xpos[3 * b + 2] < 0;
  }
  for (int g = 0; g < m->ngeom; g++) {
    if (m->geom_bodyid[g] == 0) {
      continue;
    }
    const kxNum* size = m->geom_size + 3 * g;
    const kxNum* r = d->geom_xmat + 9 * g;
    double low = d->geom_xpos[3 * g + 2];
    if (m->geom_type[g] == kxGEOM_BOX) {
      low -= size[0] * std::fabs(r[6]) + size[1] * std::fabs(r[7]) + size[2] * std::fabs(r[8]);
    } else {
      low -= size[0];
    }
    minz = std::fmin(minz, low);
  }
  if (badValueReset(d)) {
    maxspeed = INFINITY;
  }
  std::printf(
      "RESULT engine=kx scenario=%s N=%d T=%g dt=%g steps=%ld wall_s=%.4f "
      "us_per_step=%.3f avg_contacts=%.1f max_contacts=%d plaus=%.3e "
      "max_speed=%.3e min_z_mm=%.2f rest=%s lost=%d %s\n",
      scenario, n, t, m->opt.timestep, steps, wall, 1e6 * wall / static_cast<double>(steps),
      steps ? sum / static_cast<double>(steps) : 0.0, maxc, maxspeed, maxspeed, 1000 * minz,
      maxspeed < kRestSpeed ? "yes" : "no", lost, settings(m).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s chain|pile|spheres N T\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  const int n = std::atoi(argv[2]);
  const double t = std::atof(argv[3]);
  if ((scenario != "chain" && scenario != "pile" && scenario != "spheres") || n < 1 || !(t > 0)) {
    std::fprintf(stderr, "usage: %s chain|pile|spheres N T (N >= 1, T > 0)\n", argv[0]);
    return 2;
  }
  const char* dir = std::getenv("KIVARO_PEER_MODELS");
  const std::string file = std::string(dir && *dir ? dir : KIVARO_PEER_MODELS_DEFAULT) + "/" +
                           scenario + "-" + std::to_string(n) + ".xml";
  char error[1000];
  kxModel* m = kx_loadXML(file.c_str(), nullptr, error, sizeof(error));
  if (!m) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), error);
    return 1;
  }
  kxData* d = kx_makeData(m);
  if (!d) {
    std::fprintf(stderr, "%s: could not allocate the data\n", file.c_str());
    kx_deleteModel(m);
    return 1;
  }
  const long steps = std::lround(t / m->opt.timestep);
  const int status =
      scenario == "chain" ? chain(m, d, n, t, steps) : pile(m, d, scenario.c_str(), n, t, steps);
  kx_deleteData(d);
  kx_deleteModel(m);
  return status;
}
