"""A training-free policy for the cart-pole: linear state feedback from the
discrete-time LQR of the engine's own linearisation about the upright pose
(finite differences of one environment step), then one episode run with it.

    PYTHONPATH=build/python /usr/bin/python3 examples/python/balance.py
"""
import numpy as np

import kivaro140 as kx
from cartpole_env import CartPole


def linearise(env, eps=1e-6):
    """A, B of x' = A x + B u for one environment step about x = 0, u = 0."""
    m = env.model

    def advance(x, u):
        d = kx.Data(m)
        d.qpos[:], d.qvel[:] = x[:2], x[2:]
        d.ctrl[0] = u
        kx.step(m, d, env.frame_skip)
        return np.concatenate([d.qpos, d.qvel])

    x0 = np.zeros(4)
    f0 = advance(x0, 0.0)
    A = np.column_stack([(advance(x0 + eps * e, 0.0) - f0) / eps for e in np.eye(4)])
    B = ((advance(x0, eps) - f0) / eps)[:, None]
    return A, B


def lqr(A, B, Q, R, iterations=2000):
    """Gain K of u = -K x from the Riccati recursion."""
    P = Q
    for _ in range(iterations):
        K = np.linalg.solve(R + B.T @ P @ B, B.T @ P @ A)
        P = Q + A.T @ P @ (A - B @ K)
    return K


def main():
    env = CartPole()
    A, B = linearise(env)
    K = lqr(A, B, Q=np.diag([1.0, 10.0, 0.1, 0.1]), R=np.array([[1.0]]))
    obs, total, done = env.reset(seed=1), 0.0, False
    while not done:
        obs, reward, done = env.step(-(K @ obs)[0])
        total += reward
    print(f"gain {np.round(K[0], 3)}: return {total:.0f} of {env.max_steps} steps, "
          f"final angle {obs[1]:+.4f} rad, cart at {obs[0]:+.3f} m")
    return total


if __name__ == "__main__":
    main()
