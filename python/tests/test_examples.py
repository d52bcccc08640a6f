"""The cart-pole example: the environment's interface and dynamics, the
training-free policy, and the clip recorder."""
import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"))
import balance  # noqa: E402
import record_clip  # noqa: E402
from cartpole_env import CartPole  # noqa: E402


def test_environment_interface_and_a_falling_pole():
    env = CartPole(max_steps=300)
    obs = env.reset(seed=0)
    assert obs.shape == (4,) and np.all(np.abs(obs) <= 0.05)
    np.testing.assert_array_equal(env.reset(seed=0), obs)  # seeded resets repeat
    steps, done = 0, False
    while not done:
        obs, reward, done = env.step(0.0)
        steps += 1
    assert reward == 0.0 and abs(obs[1]) >= 0.2 and steps < 300  # unbalanced, it falls


def test_the_lqr_policy_balances_a_whole_episode():
    assert balance.main() == 500


def test_the_recorder_writes_frames_that_move(tmp_path):
    clip = record_clip.frames(nframes=6, width=64, height=48, push_at=0)
    assert clip.shape == (6, 48, 64, 3) and clip.max() > clip.min()
    assert not np.array_equal(clip[0], clip[-1])
    folder = record_clip.write(clip, str(tmp_path / "clip") + "/")
    header = (folder / "frame0005.ppm").read_bytes()[:12]
    assert header == b"P6 64 48 255" and len(list(folder.iterdir())) == 6
