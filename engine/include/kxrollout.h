/* Batched rollouts: many data objects of one model stepped on a pool of
   threads.

   Rollout b steps its own data object d[b] nstep times. Before the first
   step it is reset (kx_resetData, which restarts its noise stream) and
   given its initial state and noise seed when the request holds them; else
   it starts from the state it is in. Before step t the controls of that
   step are copied into ctrl and then the control callback runs (both
   optional, in that order; kxcb_control still runs inside each step). After
   step t the state is written to row t of each output the request holds.

   A rollout depends only on its own inputs: every data object has its own
   workspace and noise stream, so the results are the same bit for bit for
   any number of threads and whichever thread runs a rollout, and the same
   as stepping the data objects one after another with kx_step. Steps
   allocate nothing; the call itself starts its threads and joins them
   before it returns. */
#ifndef KIVARO_KXROLLOUT_H_
#define KIVARO_KXROLLOUT_H_

#include "kxdata.h"
#include "kxexport.h"
#include "kxmodel.h"

KX_EXTERN_C_BEGIN

/* Controls of rollout b before its step t (0-based), written into d->ctrl
   (and anything else of d the controller sets). Called on the thread that
   runs the rollout: it may touch only d and its own per-rollout state. */
typedef void (*kxfRolloutControl)(const kxModel* m, kxData* d, int rollout, int step, void* user);

/* Inputs and outputs of kx_rollout; every array is row-major and may be
   null. Inputs of shape (nbatch, n); controls and outputs of shape
   (nbatch, nstep, n), output row t holding the state after step t. */
typedef struct kxRollout_ {
  const kxNum* qpos0;        /* nbatch x nq initial positions */
  const kxNum* qvel0;        /* nbatch x nv initial velocities */
  const kxNum* act0;         /* nbatch x na initial activations */
  const unsigned* seed;      /* nbatch noise seeds (kx_seedNoise) */
  const kxNum* ctrl;         /* nbatch x nstep x nu controls */
  kxfRolloutControl control; /* control callback, after ctrl is copied */
  void* user;                /* passed to control */
  kxNum* qpos;               /* nbatch x nstep x nq */
  kxNum* qvel;               /* nbatch x nstep x nv */
  kxNum* act;                /* nbatch x nstep x na */
  kxNum* sensordata;         /* nbatch x nstep x nsensordata */
  kxNum* time;               /* nbatch x nstep */
} kxRollout;

KX_API void kx_defaultRollout(kxRollout* r); /* every field null */

/* Run nbatch rollouts of nstep steps of the data objects d[0 .. nbatch) of
   m on nthread threads (0: one per core; never more than nbatch). With
   any of qpos0, qvel0, act0 or seed given, each data object is reset first,
   the absent ones keeping their reset values (the seed its noise_seed).
   Returns 1 on success. On a bad request or an engine error inside a
   rollout returns 0 with the message in error (error_size chars,
   terminated): the error of the lowest-numbered failing rollout, prefixed
   "rollout <b>, step <t>: ". A failing rollout stops there; the others run
   to the end. */
KX_API int kx_rollout(const kxModel* m, kxData* const* d, int nbatch, int nstep, int nthread,
                      const kxRollout* r, char* error, int error_size);

KX_EXTERN_C_END

#endif /* KIVARO_KXROLLOUT_H_ */
