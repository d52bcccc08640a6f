// Pacing of an interactive simulation: how many time steps a frame takes
// so that the simulated clock follows the wall clock without running ahead
// of it.
#ifndef KIVARO_PROGRAMS_COMMON_PACER_H_
#define KIVARO_PROGRAMS_COMMON_PACER_H_

#include <cmath>

namespace kxprog {

// The simulated clock is tied to the wall clock at an anchor: at wall time
// w it should read sim0 + (w - wall0). A frame takes the whole steps that
// keep it at or below that; the remainder carries over to later frames, so
// over many frames simulated and wall time agree to within one step, at
// any frame rate and step size. When the simulation falls behind by more
// than maxlag (a slow machine or a long frame), the anchor moves so that
// the lag is maxlag: the view slows down instead of trying to catch up.
class Pacer {
 public:
  explicit Pacer(double maxlag = 0.1) : maxlag_(maxlag) {}

  // Forget the anchor: after a pause, reset or single step.
  void resync() { synced_ = false; }

  // Steps of length dt for the frame at wall time wall, with the simulated
  // clock at sim. The first frame after a resync only sets the anchor.
  long steps(double sim, double wall, double dt) {
    if (!synced_ || !(dt > 0) || !std::isfinite(sim)) {
      sim0_ = sim, wall0_ = wall, synced_ = true;
      return 0;
    }
    double target = sim0_ + (wall - wall0_);
    if (target - sim > maxlag_) {
      sim0_ -= target - sim - maxlag_;
      target = sim + maxlag_;
    }
    // The small allowance keeps rounding in the sum of steps from dropping
    // a step that lands exactly on the target.
    const double n = std::floor((target - sim) / dt + 1e-9);
    return n > 0 ? static_cast<long>(n) : 0;
  }

 private:
  double maxlag_;
  double sim0_ = 0, wall0_ = 0;
  bool synced_ = false;
};

}  // namespace kxprog

#endif  // KIVARO_PROGRAMS_COMMON_PACER_H_
