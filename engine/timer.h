// Stage timers: a timed function reads kxcb_time at its start and at its
// end and adds the difference to its timer; without the hook both readings
// are 0 and only the call counts move.
#ifndef KIVARO_ENGINE_TIMER_H_
#define KIVARO_ENGINE_TIMER_H_

#include <cstdint>

#include "kivaro.h"

// The current reading of kxcb_time, 0 without the hook.
inline int64_t kx_timerRead() {
  return kxcb_time ? kxcb_time() : 0;
}

// Adds end - start to timer type, counting one call when count is set.
inline void kx_timerRecord(kxData* d, int type, int64_t start, int64_t end, bool count = true) {
  d->timer_duration[type] += static_cast<kxNum>(end - start);
  if (count) {
    d->timer_ncall[type]++;
  }
}

// Adds the time since start to timer type, counting one call when count is
// set; returns the reading taken, so that consecutive groups share it.
inline int64_t kx_timerAdd(kxData* d, int type, int64_t start, bool count = true) {
  const int64_t now = kx_timerRead();
  kx_timerRecord(d, type, start, now, count);
  return now;
}

#endif  // KIVARO_ENGINE_TIMER_H_
