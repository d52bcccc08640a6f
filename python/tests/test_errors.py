"""Engine errors become exceptions and warnings Python warnings; the
interpreter survives and the objects stay usable."""
import warnings

import numpy as np
import pytest

import kivaro140 as kx

SLIDER = """
<kivaro>
  <size nstack="{nstack}"/>
  <worldbody>
    <body pos="0 0 0"><joint name="x" type="slide" axis="1 0 0"/><geom type="sphere" size="0.1"/></body>
  </worldbody>
</kivaro>
"""


def test_a_fatal_error_in_a_step_raises_and_leaves_the_interpreter(humanoid):
    m = humanoid
    d = kx.Data(m)
    kx.step(m, d, 20)
    assert d.nefc > 0
    m.opt.solver = 99
    with pytest.raises(kx.KivaroError, match="^Unknown solver type 99$"):
        kx.step(m, d)
    with pytest.raises(kx.KivaroError, match="^Supported RK orders: N=4$"):
        kx.RungeKutta(m, d, 3)
    m.opt.solver = kx.constants.SOL_NEWTON  # the solver the data was made for
    kx.step(m, d)  # a later call starts clean
    assert np.all(np.isfinite(d.qpos))


def test_bad_values_warn_and_reset():
    m = kx.load_string(SLIDER.format(nstack=1000))
    d = kx.Data(m)
    d.qvel[0] = np.nan
    with pytest.warns(kx.KivaroWarning, match="Nan, Inf or huge value in QVEL at DOF 0"):
        kx.step(m, d)
    assert d.nwarning[kx.constants.WARN_BADQVEL] == 1
    assert np.isfinite(d.qvel[0])
    # warnings turned into errors raise instead
    d = kx.Data(m)
    d.qvel[0] = np.inf
    with warnings.catch_warnings():
        warnings.simplefilter("error", kx.KivaroWarning)
        with pytest.raises(kx.KivaroWarning):
            kx.step(m, d)


def test_arguments_are_checked_before_the_engine_sees_them(humanoid):
    d = kx.Data(humanoid)
    other = kx.load_string(SLIDER.format(nstack=1000))
    with pytest.raises(ValueError, match="made for a model of other sizes"):
        kx.step(other, d)
    with pytest.raises(ValueError, match="point must have 3 elements"):
        kx.jac(humanoid, d, [0, 0], 1)
    with pytest.raises(IndexError, match="contact 0 is not among the 0 contacts"):
        kx.contactForce(humanoid, d, 0)


def test_a_fatal_error_ends_a_multi_step_call(humanoid):
    m = humanoid
    d = kx.Data(m)
    kx.step(m, d, 20)
    m.opt.solver = 99
    time = d.time
    with pytest.raises(kx.KivaroError, match="^Unknown solver type 99$"):
        kx.step(m, d, 100)
    assert d.time - time < 2 * m.opt.timestep  # stopped at the failing step
