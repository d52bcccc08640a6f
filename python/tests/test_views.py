"""Array views: shapes from the array tables, aliasing with the engine's
memory in both directions, lifetime, records and named objects."""
import gc

import numpy as np
import pytest

import kivaro140 as kx
from conftest import MODELS


def size(m, expr, d=None):
    if expr.isdigit():
        return int(expr)
    # The constraint arrays' layout sizes are the data's own (kxdata.h).
    return getattr(d, expr) if expr in ("njrow", "njdense", "nedense") else getattr(m, expr)


def expected_shape(m, rows, cols, d=None):
    r, c = size(m, rows, d), size(m, cols, d)
    return (r,) if cols == "1" else (r, c)


ONE_DOF = """<kivaro><worldbody><body pos='0 0 0'><joint type='slide'/>
<geom type='sphere' size='0.1'/></body></worldbody>
<keyframe><key qpos='0.5'/></keyframe></kivaro>"""


@pytest.mark.parametrize("load", [lambda: kx.load(MODELS / "humanoid.xml"),
                                  lambda: kx.load_string(ONE_DOF)])  # sizes of 1 stay columns
def test_every_array_has_the_shape_of_its_table_row(load):
    m = load()
    d = kx.Data(m)
    for name, rows, cols in kx.MODEL_ARRAYS:
        assert getattr(m, name).shape == expected_shape(m, rows, cols), name
    for name, rows, cols in kx.DATA_ARRAYS:
        if name != "contact":
            assert getattr(d, name).shape == expected_shape(m, rows, cols, d), name
    assert (d.qpos.shape, d.xpos.shape, d.xmat.shape) == ((m.nq,), (m.nbody, 3), (m.nbody, 9))
    assert m.key_qpos.shape == (m.nkey, m.nq)
    assert d.qpos.dtype == np.float64 and m.body_parentid.dtype == np.int32


def test_views_alias_the_engine_memory(humanoid):
    m, d = humanoid, kx.Data(humanoid)
    qpos = d.qpos
    qpos[2] = 2.5                       # lift the free pelvis
    kx.kinematics(m, d)
    assert list(d.xpos[1]) == list(qpos[:3])  # a free body sits at its coordinates
    kx.step(m, d)
    assert qpos[2] == d.qpos[2] != 2.5   # the engine wrote into the same memory
    d.time = 3.0
    assert d.time == 3.0
    m.opt.gravity[2] = 0                # records are views too
    assert m.opt.gravity[2] == 0.0
    m.opt.timestep = 0.001
    assert m.opt.timestep == 0.001


def test_a_view_keeps_its_owner_alive():
    m = kx.load_string("<kivaro><worldbody><body pos='0 0 0'><joint type='slide'/>"
                       "<geom type='sphere' size='0.1'/></body></worldbody></kivaro>")
    d = kx.Data(m)
    qpos, mass, gravity = d.qpos, m.body_mass, m.opt.gravity
    d.qpos[0] = 0.25
    del d, m
    gc.collect()
    assert qpos[0] == 0.25 and mass[1] > 0 and gravity[2] == -9.81
    assert qpos.base is not None


def test_contacts_and_statistics(humanoid):
    m, d = humanoid, kx.Data(humanoid)
    kx.step(m, d, 50)
    assert d.ncon > 0 and d.contact.shape == (d.ncon,)
    floor = kx.name2id(m, "geom", "floor")
    assert all(floor in (c["geom1"], c["geom2"]) for c in d.contact)
    assert np.all(d.contact["dist"] < 0.1)
    assert np.allclose(np.linalg.norm(d.contact["frame"][:, :3], axis=1), 1)
    assert m.stat.extent > 0 and m.stat.center.shape == (3,)


def test_named_objects(humanoid):
    m, d = humanoid, kx.Data(humanoid)
    pelvis = m.body("pelvis")
    assert pelvis.id == kx.name2id(m, kx.constants.OBJ_BODY, "pelvis") == 1
    assert pelvis.name == "pelvis"
    assert pelvis.mass[0] == m.body_mass[1] and pelvis.body_mass[0] == m.body_mass[1]
    pelvis.mass = 10.0
    assert m.body_mass[1] == 10.0
    kx.forward(m, d)
    np.testing.assert_array_equal(d.body("pelvis").xpos, d.xpos[1])
    # a joint's coordinates and degrees of freedom
    free = d.joint(0)
    assert free.qpos.shape == (7,) and free.qvel.shape == (6,)
    free.qvel = np.arange(6.0)
    np.testing.assert_array_equal(d.qvel[:6], np.arange(6.0))
    with pytest.raises(KeyError, match="no body named 'tail'"):
        m.body("tail")
    with pytest.raises(IndexError):
        m.joint(m.njnt)
    with pytest.raises(AttributeError):
        pelvis.nothing


def test_data_reset_copy_and_keyframes(humanoid):
    m = humanoid
    d = kx.Data(m)
    kx.step(m, d, 20)
    c = d.copy()
    np.testing.assert_array_equal(c.qpos, d.qpos)
    kx.step(m, c)
    assert not np.array_equal(c.qpos, d.qpos)
    d.reset()
    np.testing.assert_array_equal(d.qpos, m.qpos0)
    assert d.time == 0 and not np.any(d.qvel)
    assert "TIME" in str(d)
