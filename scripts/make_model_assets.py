#!/usr/bin/env python3
"""Writes the asset files of the bundled models: binary STL meshes of the
7-dof arm and of the mesh-and-hull model, and the terrain height map (an
8-bit grey PNG). Deterministic: running it again gives the same bytes.

    python3 scripts/make_model_assets.py     # from the repository root
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "models")


def write_stl(path, triangles):
    """Binary STL: 80-byte header, count, then normal, 3 corners, attribute."""
    with open(path, "wb") as f:
        f.write(b"kivaro140 bundled model mesh".ljust(80, b" "))
        f.write(struct.pack("<I", len(triangles)))
        for a, b, c in triangles:
            u = [b[i] - a[i] for i in range(3)]
            v = [c[i] - a[i] for i in range(3)]
            n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]]
            length = math.sqrt(sum(x * x for x in n)) or 1.0
            f.write(struct.pack("<3f", *[x / length for x in n]))
            for p in (a, b, c):
                f.write(struct.pack("<3f", *p))
            f.write(b"\0\0")


def cylinder(radius, z0, z1, segments=24):
    """Closed cylinder about z from z0 to z1, outward triangles."""
    tris = []
    ring = [(radius * math.cos(2 * math.pi * k / segments),
             radius * math.sin(2 * math.pi * k / segments)) for k in range(segments)]
    for k in range(segments):
        (x0, y0), (x1, y1) = ring[k], ring[(k + 1) % segments]
        tris.append(((x0, y0, z0), (x1, y1, z0), (x1, y1, z1)))
        tris.append(((x0, y0, z0), (x1, y1, z1), (x0, y0, z1)))
        tris.append(((0, 0, z1), (x0, y0, z1), (x1, y1, z1)))
        tris.append(((0, 0, z0), (x1, y1, z0), (x0, y0, z0)))
    return tris


def box(lo, hi):
    """Axis-aligned box between corners lo and hi, outward triangles."""
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    p = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
         (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    quads = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (2, 3, 7, 6), (1, 2, 6, 5), (0, 4, 7, 3)]
    tris = []
    for a, b, c, d in quads:
        tris.append((p[a], p[b], p[c]))
        tris.append((p[a], p[c], p[d]))
    return tris


def arm_meshes():
    """Base, seven links and a gripper block: each link a cylinder along z
    from just above its joint to the next, with a wider collar at the joint.
    The 5 mm gap keeps each link clear of the part below it, which the base
    (welded to the world) would otherwise always touch."""
    out = os.path.join(ROOT, "meshes", "arm")
    os.makedirs(out, exist_ok=True)
    write_stl(os.path.join(out, "base.stl"), cylinder(0.09, 0.0, 0.12))
    lengths = [0.2, 0.25, 0.22, 0.22, 0.2, 0.12, 0.08]
    radii = [0.06, 0.055, 0.05, 0.045, 0.04, 0.035, 0.03]
    for i, (length, radius) in enumerate(zip(lengths, radii)):
        tris = cylinder(radius, 0.005, length) + cylinder(radius * 1.2, 0.005, 0.03)
        write_stl(os.path.join(out, "link%d.stl" % (i + 1)), tris)
    write_stl(os.path.join(out, "gripper.stl"), box((-0.04, -0.02, 0.0), (0.04, 0.02, 0.06)))


def star_mesh():
    """A non-convex six-pointed star prism; the compiler's hull of it is
    what collides."""
    tris = []
    points = []
    for k in range(12):
        r = 0.15 if k % 2 == 0 else 0.07
        a = math.pi * k / 6
        points.append((r * math.cos(a), r * math.sin(a)))
    h = 0.05
    for k in range(12):
        (x0, y0), (x1, y1) = points[k], points[(k + 1) % 12]
        tris.append(((0, 0, h), (x0, y0, h), (x1, y1, h)))
        tris.append(((0, 0, -h), (x1, y1, -h), (x0, y0, -h)))
        tris.append(((x0, y0, -h), (x1, y1, -h), (x1, y1, h)))
        tris.append(((x0, y0, -h), (x1, y1, h), (x0, y0, h)))
    write_stl(os.path.join(ROOT, "meshes", "star.stl"), tris)


def png_grey(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def terrain():
    """Rolling hills from a sum of sines, 64 x 64 samples, a flat middle."""
    n = 64
    rows = []
    for r in range(n):
        row = []
        for c in range(n):
            x, y = c / (n - 1), r / (n - 1)
            h = 0.5 + 0.25 * math.sin(2 * math.pi * 2 * x) * math.cos(2 * math.pi * 1.5 * y) \
                + 0.15 * math.sin(2 * math.pi * 5 * (x + y))
            d = math.hypot(x - 0.5, y - 0.5)
            if d < 0.15:
                h = 0.5
            row.append(max(0, min(255, int(round(255 * h)))))
        rows.append(row)
    png_grey(os.path.join(ROOT, "terrain.png"), n, n, rows)


if __name__ == "__main__":
    arm_meshes()
    star_mesh()
    terrain()
