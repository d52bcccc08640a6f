"""Offscreen images through the renderer (on an X display: xvfb-run on a
headless machine): colour, depth and segmentation agree with the scene."""
import numpy as np
import pytest

import kivaro140 as kx
from conftest import MODELS


@pytest.fixture(scope="module")
def scene():
    m = kx.load(MODELS / "pile.xml")
    d = kx.Data(m)
    kx.forward(m, d)
    r = kx.Renderer(m, 160, 120, samples=0)
    yield m, d, r
    r.close()


def test_colour_and_depth_images_show_the_scene(scene):
    m, d, r = scene
    rgb, depth = r.render(d, depth=True)
    assert rgb.shape == (120, 160, 3) and rgb.dtype == np.uint8
    assert depth.shape == (120, 160) and depth.dtype == np.float32
    assert len(np.unique(rgb.reshape(-1, 3), axis=0)) > 20  # not blank
    assert np.all((depth >= 0) & (depth <= 1)) and depth.min() < depth.max()
    np.testing.assert_array_equal(r.render(d), rgb)  # the same state, the same image


def test_segmentation_names_the_geoms_in_view(scene):
    m, d, r = scene
    seg = r.segmentation(d)
    assert seg.shape == (120, 160, 2) and seg.dtype == np.int32
    geoms = seg[..., 1][seg[..., 0] == kx.constants.OBJ_GEOM]
    assert geoms.size > 0 and np.all((geoms >= 0) & (geoms < m.ngeom))
    assert len(np.unique(geoms)) > 3  # the floor and several bodies
    # the selection of one pixel agrees with the image
    y, x = np.argwhere(seg[..., 0] == kx.constants.OBJ_GEOM)[0]
    objtype, objid, pos = r.select(d, int(x), int(y))
    assert (objtype, objid) == tuple(seg[y, x]) and pos.shape == (3,)


def test_fixed_cameras_and_bad_arguments(scene):
    m, d, r = scene
    with pytest.raises(ValueError, match="no camera named 'nowhere'"):
        r.render(d, camera="nowhere")
    with pytest.raises(ValueError, match="width and height must be positive"):
        kx.Renderer(m, 0, 10)
    before = r.render(d)
    r.free_camera(lookat=m.stat.center, distance=3 * m.stat.extent, azimuth=0, elevation=-60)
    assert not np.array_equal(r.render(d), before)
