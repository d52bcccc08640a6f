"""The Dask helper on a local cluster of two worker processes (loopback):
the same result as the local rollout, bit for bit."""
import distributed  # Debian: python3-distributed; missing, the test fails rather than skips
import numpy as np

import kivaro140 as kx
from conftest import MODELS
from kivaro140 import cluster


def test_cluster_rollout_equals_the_local_rollout():
    m = kx.load(MODELS / "humanoid.xml")
    B, T = 6, 20
    rng = np.random.default_rng(3)
    qvel0 = 0.1 * rng.standard_normal((B, m.nv))
    ctrl = 0.3 * rng.standard_normal((B, T, m.nu))
    local = kx.rollout(m, [kx.Data(m) for _ in range(B)], T, qvel0=qvel0, ctrl=ctrl,
                       seed=[1] * B)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as lc, \
            distributed.Client(lc) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        for _ in range(2):  # the second call reuses the loaded model
            got = cluster.rollout(client, m, T, qvel0=qvel0, ctrl=ctrl, nthread=2)
            for k in local:
                np.testing.assert_array_equal(got[k], local[k], err_msg=k)
