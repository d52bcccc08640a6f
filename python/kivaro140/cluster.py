"""Rollouts across machines: a batch split over the workers of a Dask
cluster (Debian: python3-distributed), each worker running its share as a
local batched rollout on its cores.

The model travels once per worker as a binary model; each worker process
loads it once and keeps it, with its data objects, for later calls. Every
rollout starts from a reset data object (seed 1 unless seeds are given), so
the result equals kivaro140.rollout on one machine bit for bit, whatever
the cluster.
"""

import hashlib

import numpy as np

from . import Data, Model
from . import rollout as _local_rollout

_OUTPUTS = ("qpos", "qvel", "act", "sensordata", "time")

# Per worker process: model key -> (model, data objects).
_loaded = {}


def _worker_batch(key, blob, count):
    if key not in _loaded:
        _loaded[key] = (Model.from_bytes(blob), [])
    model, datas = _loaded[key]
    while len(datas) < count:
        datas.append(Data(model))
    return model, datas[:count]


def _run_part(key, blob, nstep, nthread, inputs):
    count = len(inputs["seed"])
    model, datas = _worker_batch(key, blob, count)
    return _local_rollout(model, datas, nstep, nthread=nthread, **inputs)


def rollout(client, model, nstep, nbatch=None, qpos0=None, qvel0=None, act0=None, seed=None,
            ctrl=None, nthread=0, parts=None):
    """Run nbatch rollouts of nstep steps on the workers of a Dask client.

    model: a Model (or the bytes of a binary model). Inputs as for
    kivaro140.rollout, with the batch size taken from them or from nbatch.
    The batch is cut into contiguous parts, one per worker unless parts
    says otherwise; nthread is the threads per worker (0: its cores).
    Returns the dict of kivaro140.rollout for the whole batch.
    """
    blob = model.to_bytes() if isinstance(model, Model) else bytes(model)
    key = hashlib.sha256(blob).hexdigest()
    given = {"qpos0": qpos0, "qvel0": qvel0, "act0": act0, "ctrl": ctrl}
    sizes = {len(v) for v in given.values() if v is not None}
    if seed is not None:
        sizes.add(len(seed))
    if nbatch is not None:
        sizes.add(nbatch)
    if len(sizes) != 1:
        raise ValueError("the batch size must be given, once, by nbatch or the inputs")
    nbatch = sizes.pop()
    seeds = np.ones(nbatch, dtype=np.uint32) if seed is None else np.asarray(seed, np.uint32)

    workers = sorted(client.scheduler_info()["workers"])
    nparts = max(1, min(nbatch, parts or len(workers)))
    bounds = np.linspace(0, nbatch, nparts + 1).astype(int)
    [blob_future] = client.scatter([blob], broadcast=True)
    futures = []
    for p in range(nparts):
        lo, hi = bounds[p], bounds[p + 1]
        inputs = {name: None if v is None else np.ascontiguousarray(v[lo:hi], dtype=np.float64)
                  for name, v in given.items()}
        inputs["seed"] = [int(s) for s in seeds[lo:hi]]
        futures.append(client.submit(_run_part, key, blob_future, nstep, nthread, inputs,
                                     workers=[workers[p % len(workers)]], pure=False))
    results = client.gather(futures)
    return {name: np.concatenate([r[name] for r in results]) for name in _OUTPUTS}
