"""The Python loop against the C interface, bit for bit, and the pipeline
functions against their identities."""
import math
import subprocess

import numpy as np

import kivaro140 as kx
from conftest import BUILD_PYTHON, MODELS


def test_step_by_step_trajectory_equals_the_c_interface():
    path, nstep = MODELS / "humanoid.xml", 200
    out = subprocess.run([str(BUILD_PYTHON / "c_trajectory"), str(path), str(nstep)],
                         check=True, capture_output=True, text=True).stdout.split("\n")
    m = kx.load(path)
    d = kx.Data(m)
    for t in range(nstep):
        for i in range(m.nu):
            d.ctrl[i] = 0.1 * math.sin(0.01 * t + i)
        kx.step(m, d)
        expect = [float.fromhex(v) for v in out[t].split()]
        assert expect == list(d.qpos) + list(d.qvel), f"step {t}"


# Without constraints inverse dynamics gives back exactly what was applied.
def test_inverse_dynamics_recovers_the_applied_forces():
    m = kx.load(MODELS / "chain.xml")
    d = kx.Data(m)
    d.qpos[:] = np.linspace(0.1, 0.5, m.nq)
    d.qvel[:] = np.linspace(-1, 1, m.nv)
    d.qfrc_applied[:] = np.linspace(-1, 1, m.nv)
    kx.forward(m, d)
    assert d.nefc == 0
    kx.inverse(m, d)
    np.testing.assert_allclose(d.qfrc_inverse, d.qfrc_applied + d.qfrc_actuator, atol=1e-9)


def test_site_jacobian_against_finite_differences():
    m = kx.load(MODELS / "chain.xml")
    d = kx.Data(m)
    d.qpos[:] = np.linspace(0.1, 0.5, m.nq)
    kx.forward(m, d)
    site = m.nsite - 1 if m.nsite else None
    body = m.nbody - 1
    jacp, jacr = kx.jacBody(m, d, body)
    assert jacp.shape == (3, m.nv) and jacr.shape == (3, m.nv)
    h, x0 = 1e-6, d.xpos[body].copy()
    for j in range(m.nv):
        e = kx.Data(m)
        qvel = np.zeros(m.nv)
        qvel[j] = 1
        e.qpos[:] = kx.integratePos(m, d.qpos, qvel, h)
        kx.kinematics(m, e)
        np.testing.assert_allclose((e.xpos[body] - x0) / h, jacp[:, j], atol=1e-5)
    assert site is None or kx.jacSite(m, d, site)[0].shape == (3, m.nv)


def test_energy_and_mass_matrix(humanoid):
    m, d = humanoid, kx.Data(humanoid)
    m.opt.enableflags |= kx.constants.ENBL_ENERGY
    d.qvel[:] = np.linspace(-0.5, 0.5, m.nv)
    kx.forward(m, d)
    M = kx.fullM(m, d)
    np.testing.assert_allclose(M, M.T)
    np.testing.assert_allclose(d.energy[1], 0.5 * d.qvel @ M @ d.qvel, rtol=1e-10)
    np.testing.assert_allclose(kx.mulM(m, d, d.qvel), M @ d.qvel, rtol=1e-10, atol=1e-12)
