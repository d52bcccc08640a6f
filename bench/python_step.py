"""Python overhead of stepping: steps per second of a Python loop calling
kivaro140.step once per step on models/humanoid.xml, against the same steps
run by one call (the C loop in the library) in the same process, and
against the figure of the C `test` program on the same model, measured in
the same run. Pin it to a core:

    PYTHONPATH=build-rel/python taskset -c 3 /usr/bin/python3 bench/python_step.py build-rel/bin/test
"""
import pathlib
import re
import subprocess
import sys
import time

import kivaro140 as kx

MODEL = pathlib.Path(__file__).resolve().parents[1] / "models" / "humanoid.xml"


def best_rate(run, nstep, repeats=5):
    best = 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        run(nstep)
        best = max(best, nstep / (time.perf_counter() - start))
    return best


def main():
    m = kx.load(MODEL)
    d = kx.Data(m)
    nstep = 2000  # 10 s of the humanoid at 5 ms, standing then fallen

    def python_loop(n):
        d.reset()
        step = kx.step
        for _ in range(n):
            step(m, d)

    def one_call(n):
        d.reset()
        kx.step(m, d, n)

    loop = best_rate(python_loop, nstep)
    c_loop = best_rate(one_call, nstep)
    print(f"python loop      {loop:10.0f} steps/s")
    print(f"one call (C)     {c_loop:10.0f} steps/s   ratio {c_loop / loop:.3f}")
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], str(MODEL), "s", "10"], capture_output=True,
                             text=True, check=True).stdout
        ms = float(re.search(r"Time per step\s*:\s*([0-9.]+) ms", out).group(1))
        print(f"test program     {1000 / ms:10.0f} steps/s   ratio {1000 / ms / loop:.3f}"
              f"   ({ms} ms per step as printed)")


if __name__ == "__main__":
    main()
