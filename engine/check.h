// The bad-value checks beyond kx_checkPos, kx_checkVel and kx_checkAcc: the
// host's force inputs, the stages of the Runge-Kutta integrator and the
// poses that reach collision. A value is bad when kxu_isBad says so (NaN,
// infinite or beyond 1e10).
#ifndef KIVARO_ENGINE_CHECK_H_
#define KIVARO_ENGINE_CHECK_H_

#include "kivaro.h"

// Index of the first bad element of qpos, mocap_pos and mocap_quat taken as
// one array (mocap_pos[k] is element nq + k, mocap_quat[k] element
// nq + 3 nmocap + k), or -1 when all are sound: the info of kxWARN_BADQPOS.
int kx_firstBadPos(const kxModel* m, const kxData* d);

// ctrl, qfrc_applied and xfrc_applied as one array: at the first bad
// element kxWARN_BADQACC with its index, and a reset as kx_checkAcc does
// (without the forward evaluation). True when the data were reset.
bool kx_checkForces(const kxModel* m, kxData* d);

// The state x (qpos, qvel, act) of a Runge-Kutta stage before it is
// evaluated, checked as kx_checkPos and kx_checkVel check the main state;
// then, after the evaluation, its qacc as kx_checkAcc does. On a bad value
// the data are reset and evaluated again, the stack pointer kept for the
// caller's frame; true when that happened.
bool kx_checkStageState(const kxModel* m, kxData* d, const kxNum* x);
bool kx_checkStageAcc(const kxModel* m, kxData* d);

#endif  // KIVARO_ENGINE_CHECK_H_
