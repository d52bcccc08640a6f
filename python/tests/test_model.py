"""Loading from every source, saving and reloading, printing, copying."""
import numpy as np
import pytest

import kivaro140 as kx
from conftest import MODELS

PENDULUM = """
<kivaro model="pendulum">
  <worldbody>
    <body name="arm" pos="0 0 1">
      <joint name="hinge" type="hinge" axis="0 1 0"/>
      <geom name="bob" type="sphere" pos="0 0 -0.5" size="0.05" mass="1"/>
    </body>
  </worldbody>
</kivaro>
"""


def same_model(a, b, exact=True):
    """Binary files keep every bit; model files six significant digits."""
    for name, _, _ in kx.MODEL_ARRAYS:
        x, y = getattr(a, name), getattr(b, name)
        if exact or x.dtype.kind in "iub":
            np.testing.assert_array_equal(x, y, err_msg=name)
        else:
            np.testing.assert_allclose(x, y, rtol=1e-5, atol=1e-9, err_msg=name)
    assert a.opt.timestep == b.opt.timestep


@pytest.mark.parametrize("source", ["humanoid.xml", "arm7.urdf", "tendons.xml"])
def test_file_and_binary_round_trip(tmp_path, source):
    m = kx.load(MODELS / source)
    path = tmp_path / "model.kxb"
    m.save(str(path))
    same_model(m, kx.load(path))
    same_model(m, kx.Model.from_bytes(m.to_bytes()))
    same_model(m, kx.Model.from_binary(str(path)))


def test_string_xml_round_trip_and_print(tmp_path):
    m = kx.load_string(PENDULUM)
    assert (m.nq, m.nv, m.nbody, m.ngeom) == (1, 1, 2, 1)
    path = tmp_path / "saved.xml"
    m.save_xml(str(path))
    same_model(m, kx.load(path), exact=False)
    text = str(m)
    assert "model name     pendulum\n" in text and "\nnbody          2\n" in text


def test_copy_is_independent():
    m = kx.load_string(PENDULUM)
    c = m.copy()
    c.body_mass[1] = 7
    c.opt.timestep = 0.01
    assert m.body_mass[1] == 1 and m.opt.timestep != 0.01


@pytest.mark.parametrize("load, message", [
    (lambda: kx.load_string("<kivaro><worldbody><body><joint type='twist'/></body></worldbody></kivaro>"),
     "XML Error: invalid keyword: 'twist'\nAttribute 'type' takes one of: free, ball, slide, hinge\n"
     "Element 'joint', line 1, column 26\n"),
    (lambda: kx.load("/nonexistent/model.xml"),
     "XML parse error at line 0, column 0:\nFailed to open file: no such file\n"
     "File '/nonexistent/model.xml'\n"),
    (lambda: kx.Model.from_bytes(b"not a model"), "Attempting to read outside model buffer"),
    (lambda: kx.load("/nonexistent/model.kxb"), "Could not open file '/nonexistent/model.kxb'"),
])
def test_load_errors_raise_with_the_engine_text(load, message):
    with pytest.raises(kx.KivaroError) as info:
        load()
    assert str(info.value) == message


def test_keyframes_reset_the_state():
    m = kx.load_string(PENDULUM.replace("</kivaro>", """
  <keyframe><key time="1.5" qpos="0.3" qvel="-2"/></keyframe>
</kivaro>"""))
    d = kx.Data(m)
    kx.step(m, d, 10)
    d.reset_keyframe(0)
    assert (d.time, d.qpos[0], d.qvel[0]) == (1.5, 0.3, -2.0)
    np.testing.assert_array_equal(m.key_qpos, [[0.3]])
