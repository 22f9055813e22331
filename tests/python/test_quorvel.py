"""The Python module on (V, F) numpy arrays, as a trimesh or Open3D user calls it."""
import os
import signal
import threading

import numpy as np
import pytest

import quorvel


def sphere(rings=30, segments=40):
    """A closed UV sphere as (V, F): poles and rings of quads split in two."""
    t = np.pi * np.arange(1, rings) / rings
    p = 2 * np.pi * np.arange(segments) / segments
    ring = np.stack([np.outer(np.sin(t), np.cos(p)), np.outer(np.sin(t), np.sin(p)),
                     np.outer(np.cos(t), np.ones(segments))], axis=-1).reshape(-1, 3)
    V = np.vstack([[0, 0, 1], ring, [0, 0, -1]])
    at = lambda r, s: 1 + (r - 1) * segments + s % segments
    F = []
    for s in range(segments):
        F.append([0, at(1, s), at(1, s + 1)])
        for r in range(1, rings - 1):
            F.append([at(r, s), at(r + 1, s), at(r + 1, s + 1)])
            F.append([at(r, s), at(r + 1, s + 1), at(r, s + 1)])
        F.append([at(rings - 1, s), len(V) - 1, at(rings - 1, s + 1)])
    return V, np.array(F)


@pytest.mark.parametrize("target, check", [
    ({"vertices": 100}, lambda V, F, n: len(V) <= 100),
    ({"faces": 300}, lambda V, F, n: len(F) <= 300),
    ({"ratio": 0.25}, lambda V, F, n: len(V) <= np.ceil(0.25 * n)),
])
def test_convert_reaches_each_kind_of_target(target, check):
    V, F = sphere()
    V2, F2, report = quorvel.convert(V, F, **target)
    assert check(V2, F2, len(V))
    assert V2.shape[1] == 3 and F2.shape[1] == 3 and F2.dtype == np.int64
    assert len(F2) == 2 * len(V2) - 4  # still a closed genus-0 surface
    assert report["vertices_before"] == len(V) and report["vertices_after"] == len(V2)
    assert report["reached_target"]


def test_convert_with_levels_refit_and_fit():
    V, F = sphere()
    V2, F2, report = quorvel.convert(V, F, vertices=150, levels=2, refit=2)
    assert len(F2) == report["faces_after"] * 16
    assert "refit" in report["notes"]
    control_V, control_F, _ = quorvel.convert(V, F, vertices=150)
    fit = quorvel.fit(V, F, control_V, control_F, samples=20000)
    assert 0 < fit["rms_percent"] < 1 and fit["hausdorff_percent"] >= fit["rms_percent"]


@pytest.mark.parametrize("call, error, text", [
    (lambda V, F: quorvel.convert(V, F), ValueError, "needs a target"),
    (lambda V, F: quorvel.convert(V, F, vertices=10, faces=10), ValueError, "one target"),
    (lambda V, F: quorvel.convert(V, F + 10_000, vertices=10), ValueError, "names vertex"),
    (lambda V, F: quorvel.convert(V[:, :2], F, vertices=10), ValueError, "(n, 3)"),
    (lambda V, F: quorvel.refine(V, F, levels=4), ValueError, "0 to 3 levels"),
    (lambda V, F: quorvel.read("no such mesh.obj"), OSError, "no such mesh.obj"),
    (lambda V, F: quorvel.write("mesh.xyz", V, F), OSError, "unsupported file type"),
])
def test_failures_raise_with_the_message(call, error, text):
    V, F = sphere(8, 10)
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        call(V, F)


def test_write_then_read_keeps_the_mesh_and_refine_quadruples_faces(tmp_path):
    V, F = sphere(8, 10)
    path = str(tmp_path / "sphere.ply")
    quorvel.write(path, V, F)
    V2, F2 = quorvel.read(path)
    assert np.array_equal(F2, F)
    assert np.allclose(V2, V, atol=1e-6)
    for levels in range(4):
        _, Fl = quorvel.refine(V, F, levels=levels)
        assert len(Fl) == len(F) * 4 ** levels


def test_progress_reports_fractions_and_false_cancels():
    V, F = sphere(60, 80)
    seen = []
    quorvel.convert(V, F, vertices=200, progress=seen.append)
    assert seen and all(0 < f <= 1 for f in seen) and seen == sorted(seen)
    with pytest.raises(ValueError, match="cancelled"):
        quorvel.convert(V, F, vertices=200, progress=lambda f: False)


def test_ctrl_c_cancels_a_conversion():
    V, F = sphere(60, 80)
    sent = []

    def interrupt(fraction):
        if not sent:
            sent.append(fraction)
            os.kill(os.getpid(), signal.SIGINT)
        return True

    with pytest.raises(KeyboardInterrupt):
        quorvel.convert(V, F, vertices=200, progress=interrupt)


def test_the_interpreter_runs_other_threads_while_it_works():
    V, F = sphere(150, 200)
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(1)
            done.wait(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        quorvel.convert(V, F, vertices=500, threads=1)
    finally:
        done.set()
        counter.join()
    assert len(ticks) > 5


def test_help_describes_the_arguments():
    assert "vertices" in quorvel.convert.__doc__ and "ratio" in quorvel.convert.__doc__
    assert quorvel.__version__.count(".") == 2


def grid_cube(n=6):
    """The cube [-1, 1]^3 with faces of n x n quads split in two, outward facing."""
    keys, P, F = {}, [], []

    def vert(p):
        k = tuple(int(round(c * n)) for c in p)
        if k not in keys:
            keys[k] = len(P)
            P.append(p)
        return keys[k]

    for axis in range(3):
        for side in (-1, 1):
            for i in range(n):
                for j in range(n):
                    q = []
                    for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1)):
                        p = [0.0, 0.0, 0.0]
                        p[axis] = side
                        p[(axis + 1) % 3] = -1 + 2 * (i + di) / n
                        p[(axis + 2) % 3] = -1 + 2 * (j + dj) / n
                        q.append(vert(p))
                    if side > 0:
                        F += [[q[0], q[1], q[2]], [q[0], q[2], q[3]]]
                    else:
                        F += [[q[0], q[2], q[1]], [q[0], q[3], q[2]]]
    return np.array(P), np.array(F)


def test_a_converted_cube_refined_by_its_creases_and_corners_stays_a_cube(tmp_path):
    V, F = grid_cube()
    C, CF, report = quorvel.convert(V, F, vertices=30, feature_angle=40)
    creases, corners = report["creases"], report["corners"]
    assert creases.ndim == 2 and creases.shape[1] == 2 and len(creases) > 0
    assert len(corners) == 8 and np.all(np.abs(C[corners]) == 1)
    on_cube = lambda W: np.max(np.abs(W), axis=1)
    fine, _ = quorvel.refine(C, CF, levels=3, creases=creases, corners=corners)
    assert np.allclose(on_cube(fine), 1.0, atol=1e-9)
    rounded, _ = quorvel.refine(C, CF, levels=3)
    assert np.min(on_cube(rounded)) < 0.99
    # convert's own levels refine by the same lists.
    direct, _, direct_report = quorvel.convert(V, F, vertices=30, feature_angle=40, levels=3)
    assert np.allclose(on_cube(direct), 1.0, atol=1e-9)
    assert len(direct_report["creases"]) == 8 * len(creases)
    # The fit of the creased surface is the cube itself.
    assert quorvel.fit(V, F, C, CF, samples=20000, creases=creases, corners=corners)["rms_percent"] < 1e-6
    assert quorvel.fit(V, F, C, CF, samples=20000)["rms_percent"] > 0.01
    # An .obj file keeps them.
    path = str(tmp_path / "cube.obj")
    quorvel.write(path, C, CF, creases=creases, corners=corners)
    lines = open(path).read().splitlines()
    assert sum(l.startswith("t crease ") for l in lines) == len(creases)
    assert sum(l.startswith("t corner ") for l in lines) == 8
    # Without a feature angle there are none.
    _, _, plain = quorvel.convert(V, F, vertices=30)
    assert plain["creases"].shape == (0, 2) and len(plain["corners"]) == 0


@pytest.mark.parametrize("creases, corners, text", [
    (np.array([[0, 7]]), None, "names vertex 7"),
    (np.array([0, 1, 2]), None, "shape (k, 2)"),
    (None, np.array([9]), "names vertex 9"),
    (np.array([[1, 3]]), None, "no edge of the mesh joins"),
])
def test_refine_refuses_creases_and_corners_off_the_mesh(creases, corners, text):
    V = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], dtype=float)
    F = np.array([[0, 1, 2], [0, 2, 3]])
    with pytest.raises(ValueError, match=text.replace("(", r"\(").replace(")", r"\)")):
        quorvel.refine(V, F, levels=1, creases=creases, corners=corners)


def test_feature_angle_keeps_a_cubes_corners_and_limit_moves_vertices():
    V, F = grid_cube(6)
    corners = lambda W: int(np.sum(np.all(np.abs(np.abs(W) - 1) < 1e-12, axis=1)))
    plain, _, _ = quorvel.convert(V, F, vertices=30)
    kept, _, _ = quorvel.convert(V, F, vertices=30, feature_angle=40)
    assert corners(plain) == 0 and corners(kept) == 8
    Vl, Fl = quorvel.refine(V, F, levels=0, limit=True)
    assert np.array_equal(Fl, F) and np.all(np.linalg.norm(Vl, axis=1) <= np.linalg.norm(V, axis=1) + 1e-12)
