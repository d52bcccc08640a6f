"""Batched rollouts against stepping the same data objects one by one in
Python, bit for bit, for one thread and for eight; inputs and outputs."""
import ctypes
import math

import numpy as np
import pytest

import kivaro140 as kx
from conftest import BUILD_PYTHON, MODELS

B, T = 10, 30


def noisy_sensors():
    m = kx.load(MODELS / "sensors.xml")
    m.sensor_noise[:] = 0.01
    m.opt.enableflags |= kx.constants.ENBL_SENSORNOISE
    return m


def inputs(m, rng):
    return {
        "qpos0": m.qpos0 + 0.01 * rng.standard_normal((B, m.nq)),
        "qvel0": 0.1 * rng.standard_normal((B, m.nv)),
        "ctrl": 0.2 * rng.standard_normal((B, T, m.nu)),
        "seed": list(range(100, 100 + B)),
    }


def sequential(m, datas, given):
    out = {k: [] for k in ("qpos", "qvel", "act", "sensordata", "time")}
    for b, d in enumerate(datas):
        d.seed_noise(given["seed"][b])
        d.reset()
        d.qpos[:] = given["qpos0"][b]
        d.qvel[:] = given["qvel0"][b]
        for t in range(T):
            d.ctrl[:] = given["ctrl"][b, t]
            kx.step(m, d)
            for k in out:
                out[k].append(np.copy(getattr(d, k)))
    return {k: np.array(v).reshape((B, T) + np.shape(v[0])) for k, v in out.items()}


@pytest.mark.parametrize("make", [noisy_sensors, lambda: kx.load(MODELS / "humanoid.xml")])
def test_rollouts_equal_sequential_stepping_for_one_and_eight_threads(make):
    m = make()
    given = inputs(m, np.random.default_rng(5))
    datas = [kx.Data(m) for _ in range(B)]
    expect = sequential(m, datas, given)
    for nthread in (1, 8):
        got = kx.rollout(m, datas, T, nthread=nthread, **given)
        for k in expect:
            assert got[k].shape == expect[k].shape
            np.testing.assert_array_equal(got[k], expect[k], err_msg=f"{k}, {nthread} threads")


def test_outputs_into_given_arrays_and_shape_errors():
    m = kx.load(MODELS / "humanoid.xml")
    datas = [kx.Data(m) for _ in range(3)]
    qpos = np.zeros((3, 5, m.nq))
    got = kx.rollout(m, datas, 5, out={"qpos": qpos})
    assert got["qpos"] is qpos and np.all(qpos[:, :, 2] != 0)
    np.testing.assert_array_equal(got["time"][0], m.opt.timestep * np.arange(1, 6))
    with pytest.raises(ValueError, match=r"^ctrl must have shape \(3, 5, 21\)$"):
        kx.rollout(m, datas, 5, ctrl=np.zeros((3, 4, m.nu)))
    with pytest.raises(ValueError, match="writable C-contiguous float64 array of shape"):
        kx.rollout(m, datas, 5, out={"qvel": np.zeros((3, 5, m.nv))[:, ::-1]})
    with pytest.raises(kx.KivaroError, match="^a data object appears twice in the batch$"):
        kx.rollout(m, [datas[0], datas[0]], 5)


def test_a_c_controller_by_address_equals_the_same_controls_given():
    m = kx.load(MODELS / "humanoid.xml")
    lib = ctypes.CDLL(str(BUILD_PYTHON / "test_control.so"))
    gains = (ctypes.c_double * B)(*np.linspace(0.1, 1, B))
    ctrl = np.array([[[gains[b] * math.sin(0.01 * t + i) for i in range(m.nu)]
                      for t in range(T)] for b in range(B)])
    seeds = [1] * B
    expect = kx.rollout(m, [kx.Data(m) for _ in range(B)], T, seed=seeds, ctrl=ctrl)
    got = kx.rollout(m, [kx.Data(m) for _ in range(B)], T, nthread=4, seed=seeds,
                     control=ctypes.cast(lib.kivaro_test_control, ctypes.c_void_p).value,
                     user=ctypes.addressof(gains))
    for k in expect:
        np.testing.assert_array_equal(got[k], expect[k], err_msg=k)
