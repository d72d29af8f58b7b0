#!/usr/bin/env python3
# Compares a model as it came back from a cycle with the model it started as, both as vrzbundle
# extract writes them (OBJ text, one group per mesh). With a placement, the start is first moved as
# Blender moved it: positions by the scale, normals by its inverse transpose, and a mirror's faces
# taken the other way round. Prints one line of figures; exits 1 when the two differ.
#   compare.py BEFORE.obj AFTER.obj [SX SY SZ]
import math
import sys


def read(path):
    meshes, v, vt, vn = [], [], [], []
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "g":
            meshes.append([])
        elif w[0] == "v":
            v.append(tuple(map(float, w[1:4])))
        elif w[0] == "vt":
            vt.append(tuple(map(float, w[1:3])))
        elif w[0] == "vn":
            vn.append(tuple(map(float, w[1:4])))
        elif w[0] == "f":
            corners = [int(c.split("/")[0]) - 1 for c in w[1:4]]
            meshes[-1].append([(v[i], vt[i], vn[i]) for i in corners])
    return meshes


def unit(n):
    length = math.sqrt(sum(c * c for c in n))
    return tuple(c / length for c in n) if length > 0 else n


def moved(meshes, scale):
    mirror = scale[0] * scale[1] * scale[2] < 0
    out = []
    for mesh in meshes:
        triangles = []
        for t in mesh:
            t = [(tuple(p[k] * scale[k] for k in range(3)), uv, unit(tuple(n[k] / scale[k] for k in range(3))))
                 for p, uv, n in t]
            triangles.append([t[0], t[2], t[1]] if mirror else t)
        out.append(triangles)
    return out


def key(t):
    corners = [(tuple(round(c * 1000) for c in p), tuple(round(c * 1000) for c in uv)) for p, uv, _ in t]
    first = corners.index(min(corners))
    return tuple(corners[first:] + corners[:first])


def angle(a, b):
    a, b = unit(a), unit(b)
    return math.degrees(math.acos(max(-1.0, min(1.0, sum(x * y for x, y in zip(a, b))))))


def outward(t):
    (a, _, n0), (b, _, n1), (c, _, n2) = t
    u = [b[k] - a[k] for k in range(3)]
    w = [c[k] - a[k] for k in range(3)]
    face = (u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0])
    return sum(face[k] * (n0[k] + n1[k] + n2[k]) for k in range(3)) > 0


def main():
    before = read(sys.argv[1])
    after = read(sys.argv[2])
    if len(sys.argv) > 3:
        before = moved(before, tuple(float(s) for s in sys.argv[3:6]))
    total = matched = reversed_ = flipped = facing = facing_before = 0
    worst = 0.0
    if len(before) != len(after):
        print("meshes: %d, expected %d" % (len(after), len(before)))
        return 1
    for b, a in zip(before, after):
        found = {}
        for t in a:
            found.setdefault(key(t), []).append(t)
            facing += outward(t)
        for t in b:
            total += 1
            facing_before += outward(t)
            k = key(t)
            if found.get(k):
                got = found[k].pop()
                matched += 1
                corners = {(p, uv): n for p, uv, n in [((tuple(round(c * 1000) for c in p)),
                                                         tuple(round(c * 1000) for c in uv), n) for p, uv, n in got]}
                for p, uv, n in t:
                    worst = max(worst, angle(n, corners[(tuple(round(c * 1000) for c in p)),
                                                         tuple(round(c * 1000) for c in uv)]))
                continue
            if found.get(key([t[0], t[2], t[1]])):
                reversed_ += 1
            elif found.get(key([(p, (uv[0], 1 - uv[1]), n) for p, uv, n in t])):
                flipped += 1
    print("triangles %d, matched %d, winding reversed %d, V turned %d, facing out %d of %d (before %d), "
          "normals off by at most %.2f degrees" % (total, matched, reversed_, flipped, facing, total, facing_before,
                                                    worst))
    return 0 if matched == total and facing == facing_before and worst < 1.0 else 1


sys.exit(main())
