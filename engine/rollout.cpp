// Batched rollouts on a pool of threads. Each rollout owns its data object,
// so the only shared state is the counter that hands out rollouts and the
// record of the first failure; engine errors are caught per thread with the
// thread's own error handler, which returns, so that the failing step
// returns and its rollout stops.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors_internal.h"
#include "kivaro.h"
#include "kxrollout.h"
#include "layout.h"

namespace {

// Checks a request, then lets the calling thread and its helpers take rollout indices from one
// atomic counter until none are left. Each rollout loads its start state if one is given, then for
// each step loads controls, advances the engine and copies the results into the output arrays.
// Engine errors travel through a thread-local flag that the step loop reads after the engine call.
// The batch keeps one failure message, which is read once the helpers have been joined.
constexpr int kMessageSize = 1000;

// The engine error of the current step of this thread, if any.
thread_local bool step_failed = false;
thread_local char step_message[kMessageSize];

void catchError(const char* msg) {
  // Keeps the first message of a step, since this handler returns and later errors may only follow
  // from the first.
  if (!step_failed) {
    std::snprintf(step_message, sizeof(step_message), "%s", msg);
  }
  step_failed = true;
}

struct Batch {
  const kxModel* m;
  kxData* const* d;
  int nbatch, nstep;
  const kxRollout* r;
  bool reset;
  std::atomic<int> next{0};
  std::mutex lock;
  int failed = -1;  // lowest failing rollout
  std::string message;

  void fail(int b, int t, const char* msg) {
    std::lock_guard<std::mutex> guard(lock);
    // The lowest index wins whatever the thread timing: if rollout 5 fails, then 2, then 3, the
    // report names 2. A failure does not stop the other rollouts.
    if (failed < 0 || b < failed) {
      failed = b;
      message = "rollout " + std::to_string(b) + ", step " + std::to_string(t) + ": " + msg;
    }
  }
};

// A null dst means the caller did not ask for this output. Rows are packed: row 7 with n = 3 fills
// values 21 to 23.
void copyRow(kxNum* dst, const kxNum* src, std::size_t row, int n) {
  if (dst && n > 0) {
    std::memcpy(dst + row * static_cast<std::size_t>(n), src, sizeof(kxNum) * n);
  }
}

void runOne(Batch& batch, int b) {
  const kxModel* m = batch.m;
  const kxRollout* r = batch.r;
  kxData* d = batch.d[b];
  const std::size_t bb = static_cast<std::size_t>(b);
  // Without any start array or seed, the rollout continues from the state already in d. Otherwise,
  // start arrays left null keep what kx_resetData set.
  if (batch.reset) {
    if (r->seed) {
      kx_seedNoise(d, r->seed[b]);
    }
    kx_resetData(m, d);
    if (r->qpos0 && m->nq > 0) {
      std::memcpy(d->qpos, r->qpos0 + bb * m->nq, sizeof(kxNum) * m->nq);
    }
    if (r->qvel0 && m->nv > 0) {
      std::memcpy(d->qvel, r->qvel0 + bb * m->nv, sizeof(kxNum) * m->nv);
    }
    if (r->act0 && m->na > 0) {
      std::memcpy(d->act, r->act0 + bb * m->na, sizeof(kxNum) * m->na);
    }
  }
  for (int t = 0; t < batch.nstep; t++) {
    // Rows run over steps within rollouts: b = 2, nstep = 100, t = 5 gives row 205. Using size_t
    // for bb keeps the product from overflowing int.
    const std::size_t row = bb * batch.nstep + t;
    if (r->ctrl && m->nu > 0) {
      std::memcpy(d->ctrl, r->ctrl + row * m->nu, sizeof(kxNum) * m->nu);
    }
    // Cleared before the control callback, so an engine error raised there also ends the rollout,
    // without calling kx_step.
    step_failed = false;
    if (r->control) {
      r->control(m, d, b, t, r->user);
    }
    if (!step_failed) {
      kx_step(m, d);
    }
    if (step_failed) {
      // The failing step copies nothing, so output rows from t onward stay as the caller left
      // them.
      batch.fail(b, t, step_message);
      return;
    }
    copyRow(r->qpos, d->qpos, row, m->nq);
    copyRow(r->qvel, d->qvel, row, m->nv);
    copyRow(r->act, d->act, row, m->na);
    copyRow(r->sensordata, d->sensordata, row, m->nsensordata);
    if (r->time) {
      r->time[row] = d->time;
    }
  }
}

void work(Batch& batch) {
  kxThreadHandlers mine;
  mine.error = catchError;
  // The calling thread runs this function too, so its own handlers must be put back afterwards.
  kxThreadHandlers previous = kx_setThreadHandlers(mine);
  for (int b = batch.next++; b < batch.nbatch; b = batch.next++) {
    runOne(batch, b);
  }
  kx_setThreadHandlers(previous);
}

// Returns null for a usable request, otherwise a format string that may take *which as its %d.
const char* checkRequest(const kxModel* m, kxData* const* d, int nbatch, int nstep, int nthread,
                         const kxRollout* r, int* which) {
  if (!m || !r || (nbatch > 0 && !d)) {
    return "null model, data or request";
  }
  if (nbatch < 0 || nstep < 0 || nthread < 0) {
    return "negative batch, step or thread count";
  }
  const kxLayoutTotal total = kx_dataBufferTotal(m);
  std::vector<const kxData*> seen;
  seen.reserve(static_cast<std::size_t>(nbatch));
  for (int b = 0; b < nbatch; b++) {
    *which = b;
    const kxData* db = d[b];
    if (!db) {
      return "null data object %d";
    }
    if (!total.ok || db->nbuffer != total.offset || db->nstack != m->nstack) {
      return "data object %d was not made for this model";
    }
    if (db->pstack != 0) {
      return "the stack of data object %d is in use";
    }
    seen.push_back(db);
  }
  // Sorting puts equal pointers side by side. A duplicate would let two threads step the same
  // object at once.
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
    return "a data object appears twice in the batch";
  }
  return nullptr;
}

void setError(char* error, int error_size, const char* text) {
  if (error && error_size > 0) {
    std::snprintf(error, static_cast<std::size_t>(error_size), "%s", text);
  }
}

}  // namespace

void kx_defaultRollout(kxRollout* r) {
  std::memset(r, 0, sizeof(kxRollout));
}

int kx_rollout(const kxModel* m, kxData* const* d, int nbatch, int nstep, int nthread,
               const kxRollout* r, char* error, int error_size) {
  setError(error, error_size, "");
  try {
    int which = 0;
    if (const char* bad = checkRequest(m, d, nbatch, nstep, nthread, r, &which)) {
      char text[200];
      std::snprintf(text, sizeof(text), bad, which);
      setError(error, error_size, text);
      return 0;
    }
    Batch batch;
    batch.m = m;
    batch.d = d;
    batch.nbatch = nbatch;
    batch.nstep = nstep;
    batch.r = r;
    batch.reset = r->qpos0 || r->qvel0 || r->act0 || r->seed;

    if (nthread == 0) {
      // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
      nthread = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    // 8 threads for 3 rollouts become 3; an empty batch gives 1, so the reserve size below cannot
    // go negative.
    nthread = std::max(1, std::min(nthread, nbatch));
    // The calling thread is one of the pool; a thread that cannot be started
    // leaves its share to the others.
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(nthread - 1));
    for (int k = 1; k < nthread; k++) {
      try {
        pool.emplace_back(work, std::ref(batch));
      } catch (const std::exception&) {
        break;
      }
    }
    work(batch);
    // The helpers hold a reference to batch, so they must end before it goes out of scope; after
    // the joins its failure record can be read without the lock.
    for (std::thread& th : pool) {
      th.join();
    }
    if (batch.failed >= 0) {
      setError(error, error_size, batch.message.c_str());
      return 0;
    }
    return 1;
  } catch (const std::exception& e) {
    setError(error, error_size, e.what());
    return 0;
  }
}
