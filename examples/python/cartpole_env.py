"""A cart-pole environment on models/cartpole.xml with the usual interface:
reset() gives the first observation, step(action) gives (observation,
reward, done). No dependency beyond numpy and kivaro140.

Observation: cart position (m), pole angle from upright (rad), and their
velocities. Action: the motor command in [-1, 1] (10 N at 1). Reward: 1 per
step while the pole is within 0.2 rad of upright and the cart on the rail.
"""
import pathlib

import numpy as np

import kivaro140 as kx

MODEL = pathlib.Path(__file__).resolve().parents[2] / "models" / "cartpole.xml"


class CartPole:
    def __init__(self, frame_skip=2, max_steps=500, model=MODEL):
        self.model = kx.load(model)
        self.data = kx.Data(self.model)
        self.frame_skip = frame_skip      # engine steps per action (0.01 s each)
        self.max_steps = max_steps
        self.steps = 0
        self.rng = np.random.default_rng()

    def observation(self):
        d = self.data
        return np.array([d.qpos[0], d.qpos[1], d.qvel[0], d.qvel[1]])

    def reset(self, seed=None):
        if seed is not None:
            self.rng = np.random.default_rng(seed)
        self.data.reset()
        self.data.qpos[:] = self.rng.uniform(-0.05, 0.05, 2)
        self.data.qvel[:] = self.rng.uniform(-0.05, 0.05, 2)
        kx.forward(self.model, self.data)
        self.steps = 0
        return self.observation()

    def step(self, action):
        self.data.ctrl[0] = float(np.clip(action, -1, 1))
        kx.step(self.model, self.data, self.frame_skip)
        self.steps += 1
        obs = self.observation()
        upright = abs(obs[1]) < 0.2 and abs(obs[0]) < 2.4
        done = not upright or self.steps >= self.max_steps
        return obs, 1.0 if upright else 0.0, done
