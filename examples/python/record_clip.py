"""Records a clip of the balancing cart-pole through the offscreen renderer
(an X display is needed: xvfb-run on a headless machine). With ffmpeg on
PATH the frames become an MP4 file; otherwise, or for a name ending in "/",
they are written as PPM images into that folder.

    PYTHONPATH=build/python xvfb-run -a /usr/bin/python3 examples/python/record_clip.py cartpole.mp4
"""
import pathlib
import shutil
import subprocess
import sys

import numpy as np

import kivaro140 as kx
from balance import linearise, lqr
from cartpole_env import CartPole


def frames(nframes=100, width=320, height=240, push_at=40):
    """Colour frames (nframes, H, W, 3) of the balancing cart-pole seen by the
    model's side camera, with a push on the pole at frame push_at."""
    env = CartPole(max_steps=nframes)
    A, B = linearise(env)
    K = lqr(A, B, Q=np.diag([1.0, 10.0, 0.1, 0.1]), R=np.array([[1.0]]))
    renderer = kx.Renderer(env.model, width, height)
    obs = env.reset(seed=2)
    out = np.empty((nframes, height, width, 3), np.uint8)
    for i in range(nframes):
        if i == push_at:
            env.data.qvel[1] += 0.5
        obs, _, _ = env.step(-(K @ obs)[0])
        out[i] = renderer.render(env.data, camera="side")
    renderer.close()
    return out


def write(clip, target, fps=50):
    target = str(target)
    if target.endswith("/") or not shutil.which("ffmpeg"):
        folder = pathlib.Path(target.rstrip("/") if target.endswith("/") else target + ".frames")
        folder.mkdir(parents=True, exist_ok=True)
        for i, frame in enumerate(clip):
            h, w, _ = frame.shape
            (folder / f"frame{i:04d}.ppm").write_bytes(b"P6 %d %d 255\n" % (w, h) + frame.tobytes())
        return folder
    n, h, w, _ = clip.shape
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    "-s", f"{w}x{h}", "-r", str(fps), "-i", "-", "-pix_fmt", "yuv420p", target],
                   input=clip.tobytes(), check=True)
    return pathlib.Path(target)


if __name__ == "__main__":
    print(write(frames(), sys.argv[1] if len(sys.argv) > 1 else "cartpole.mp4"))
