// The Python module "quorvel": the public interface on numpy arrays. The
// interpreter lock is released while the library works; Ctrl-C cancels a
// conversion; failures raise with the library's message.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "quorvel/quorvel.h"

namespace py = pybind11;

namespace {

using Positions = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Indices = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// A (V, F) pair as a mesh value: V of shape (n, 3); F of shape (m, 3) or
// (m, k) for polygons of k corners.
quorvel::Mesh toMesh(const Positions& v, const Indices& f) {
  // The dimension count is tested first, because asking a one-dimensional array for shape(1) would
  // raise pybind11's own index error instead of this message.
  if (v.ndim() != 2 || v.shape(1) != 3) throw py::value_error("V must have the shape (n, 3)");
  if (f.ndim() != 2 || f.shape(1) < 3) throw py::value_error("F must have the shape (m, 3) or (m, k), k >= 3");
  quorvel::Mesh mesh;
  // The c_style and forcecast flags of the array type guarantee contiguous row-major doubles, so
  // the whole (n, 3) block can be copied flat: vertex i sits at 3i, 3i + 1 and 3i + 2.
  mesh.positions.assign(v.data(), v.data() + v.size());
  const std::int64_t vertices = v.shape(0);
  mesh.indices.reserve(static_cast<std::size_t>(f.size()));
  for (py::ssize_t i = 0; i < f.size(); ++i) {
    const std::int64_t index = f.data()[i];
    // The range is tested on the signed 64-bit value, before narrowing. An index of -1 would
    // otherwise turn into 4294967295, so numpy's habit of counting from the end is refused here.
    // With 8 vertices the largest index accepted is 7.
    if (index < 0 || index >= vertices)
      throw py::value_error("F names vertex " + std::to_string(index) + " of " +
                            std::to_string(vertices));
    mesh.indices.push_back(static_cast<std::uint32_t>(index));
  }
  // An empty faceSizes marks a pure triangle mesh, and facesOf relies on the same convention. An F
  // of shape (5, 4) gives five entries of 4.
  if (f.shape(1) != 3) mesh.faceSizes.assign(static_cast<std::size_t>(f.shape(0)), static_cast<std::uint32_t>(f.shape(1)));
  return mesh;
}

// Optional crease and corner arrays onto a mesh value: creases of shape
// (k, 2), vertex pairs; corners a list of vertex numbers. The library checks
// that they name its vertices and edges.
void setFeatures(quorvel::Mesh& mesh, const std::optional<Indices>& creases,
                 const std::optional<Indices>& corners) {
  // Only the 32-bit range is tested here, so that the narrowing below cannot change a number. The
  // name goes into the message to tell the caller which of the two arrays is at fault.
  const auto copy = [](const Indices& a, std::vector<std::uint32_t>& out, const char* name) {
    for (py::ssize_t i = 0; i < a.size(); ++i) {
      const std::int64_t v = a.data()[i];
      if (v < 0 || v > 0xffffffffLL)
        throw py::value_error(std::string(name) + " names vertex " + std::to_string(v));
      out.push_back(static_cast<std::uint32_t>(v));
    }
  };
  if (creases) {
    // The size is tested first so that an empty array of whatever shape passes, such as the (0,)
    // array numpy makes from an empty list. It adds no creases.
    if (creases->size() > 0 && (creases->ndim() != 2 || creases->shape(1) != 2))
      throw py::value_error("creases must have the shape (k, 2)");
    copy(*creases, mesh.creases, "creases");
  }
  if (corners) {
    // A bare number has zero dimensions and size 1, so it passes as a single corner.
    if (corners->ndim() > 1) throw py::value_error("corners must be a list of vertex numbers");
    copy(*corners, mesh.corners, "corners");
  }
}

// The mesh value's creases as a (k, 2) array and its corners as an array.
py::array_t<std::int64_t> creasesOf(const quorvel::Mesh& mesh) {
  // The mesh stores creases flat, two vertex numbers per pair: six numbers become an array of
  // shape (3, 2). The copy widens them to 64 bits, the type toMesh and setFeatures take back.
  py::array_t<std::int64_t> c({static_cast<py::ssize_t>(mesh.creases.size() / 2), py::ssize_t(2)});
  std::copy(mesh.creases.begin(), mesh.creases.end(), c.mutable_data());
  return c;
}
py::array_t<std::int64_t> cornersOf(const quorvel::Mesh& mesh) {
  py::array_t<std::int64_t> c(static_cast<py::ssize_t>(mesh.corners.size()));
  std::copy(mesh.corners.begin(), mesh.corners.end(), c.mutable_data());
  return c;
}

py::array_t<double> positionsOf(const quorvel::Mesh& mesh) {
  // The array is allocated with its own storage and filled by copying, so it stays valid after the
  // caller's local mesh is destroyed.
  py::array_t<double> v({static_cast<py::ssize_t>(mesh.vertexCount()), py::ssize_t(3)});
  std::copy(mesh.positions.begin(), mesh.positions.end(), v.mutable_data());
  return v;
}

// Triangles as an (m, 3) array; polygons as a list of index arrays.
py::object facesOf(const quorvel::Mesh& mesh) {
  // The choice depends on faceSizes alone, not on the sizes in it: a mesh made only of quads still
  // comes back as a list.
  if (mesh.faceSizes.empty()) {
    py::array_t<std::int64_t> f({static_cast<py::ssize_t>(mesh.faceCount()), py::ssize_t(3)});
    std::copy(mesh.indices.begin(), mesh.indices.end(), f.mutable_data());
    return f;
  }
  py::list faces;
  // Start of the current ring in the flat index list. For sizes 4 and 3 the rings cover indices 0
  // to 3 and 4 to 6, and the offset ends at 7.
  std::size_t at = 0;
  for (const std::uint32_t size : mesh.faceSizes) {
    py::array_t<std::int64_t> ring(static_cast<py::ssize_t>(size));
    std::copy(mesh.indices.begin() + at, mesh.indices.begin() + at + size, ring.mutable_data());
    faces.append(ring);
    at += size;
  }
  return faces;
}

// Raises the exception that fits the status.
void check(const quorvel::Status& status) {
  // Touches the Python error state, so callers run it only once their unlocked block has ended and
  // the interpreter lock is held again.
  switch (status.code) {
    case quorvel::StatusCode::kOk:
      return;
    case quorvel::StatusCode::kInvalidArgument:
      throw py::value_error(status.message);
    case quorvel::StatusCode::kReadFailed:
    case quorvel::StatusCode::kWriteFailed:
      // pybind11's error_already_set picks up the error that is pending in the interpreter, so the
      // error has to be set before the throw.
      PyErr_SetString(PyExc_OSError, status.message.c_str());
      throw py::error_already_set();
    case quorvel::StatusCode::kOutOfMemory:
      PyErr_SetString(PyExc_MemoryError, status.message.c_str());
      throw py::error_already_set();
    // Leaves the switch for the general RuntimeError below. The convert wrapper deals with a
    // cancelling callback before it gets here.
    case quorvel::StatusCode::kCancelled:
      break;
  }
  throw std::runtime_error(status.message);
}

// Runs in three stages: the arrays are copied into a mesh value, the library converts and
// optionally refines it with the lock released, and the outcome becomes an exception or a result
// tuple once the lock is back.
py::tuple convert(const Positions& v, const Indices& f, std::optional<int> vertices,
                  std::optional<int> faces, std::optional<double> ratio, std::optional<double> l2,
                  std::optional<double> maxDistance, bool repair, bool scanRules, bool best,
                  int refit, double featureAngle, int levels, int threads,
                  std::optional<py::function> progress) {
  quorvel::Mesh input = toMesh(v, f);
  quorvel::ConvertOptions options;
  // A target left as None is passed on as -1. How many targets were given is not counted here;
  // that is left to the library, whose answer comes back in the status.
  options.vertices = vertices.value_or(-1);
  options.faces = faces.value_or(-1);
  options.ratio = ratio.value_or(-1.0);
  options.l2Percent = l2.value_or(-1.0);
  options.maxDistance = maxDistance.value_or(-1.0);
  options.repair = repair;
  options.scanRules = scanRules;
  options.best = best;
  options.refit = refit;
  options.featureAngle = featureAngle;
  options.threads = threads;
  // Called on the library's thread without the lock: takes it to run the
  // user's callback and to see a pending Ctrl-C.
  bool interrupted = false;
  // Keeps a Python exception met inside the progress callback, so that it need not travel through
  // the library's own frames. It is thrown again after the library has returned.
  std::optional<py::error_already_set> raised;
  options.progress = [&](double fraction) {
    py::gil_scoped_acquire lock;
    // A nonzero result means that a signal handler left a Python exception pending. The empty
    // emplace takes that exception over, and returning false asks the library to stop.
    if (PyErr_CheckSignals() != 0) {
      interrupted = true;
      raised.emplace();
      return false;
    }
    // This comes after the signal test, so Ctrl-C is looked for even when the user gave no
    // callback.
    if (!progress) return true;
    try {
      const py::object answer = (*progress)(fraction);
      // A callback without a return statement answers None, which counts as going on. Otherwise
      // the truth value of the answer decides.
      return answer.is_none() || answer.cast<bool>();
    } catch (py::error_already_set& e) {
      // The exception holds references to Python objects, so it is moved while the lock taken
      // above is still held.
      raised.emplace(std::move(e));
      return false;
    }
  };
  quorvel::Mesh control, output;
  quorvel::ConvertReport report;
  quorvel::Status status;
  {
    // No Python object is touched directly in this block: the input was copied into C++ memory,
    // and the callback takes the lock for itself. Leaving the scope takes the lock back before any
    // exception is raised or array built.
    py::gil_scoped_release unlocked;
    status = quorvel::convert(input, options, control, &report);
    // Refinement starts only from a successful conversion, so a failed one keeps its own status
    // for the checks below. The progress callback is not passed on, so it covers the conversion
    // alone.
    if (status && levels > 0) status = quorvel::refine(control, levels, output, threads);
  }
  // Comes before the status tests, so that the user's own exception or KeyboardInterrupt surfaces
  // instead of a general message about cancelling.
  if (raised) throw std::move(*raised);
  // With no stored exception, a cancelled status means that the callback answered false.
  if (status.code == quorvel::StatusCode::kCancelled && !interrupted)
    throw py::value_error("the conversion was cancelled by the progress callback");
  check(status);
  // With zero or negative levels no refinement ran and output is still empty, so the control mesh
  // is returned.
  const quorvel::Mesh& result = levels > 0 ? output : control;
  py::dict facts;
  // These figures come from the conversion alone. When levels is above 0, vertices_after and
  // faces_after count the control mesh, not the larger arrays returned beside them.
  facts["vertices_before"] = report.verticesBefore;
  facts["faces_before"] = report.facesBefore;
  facts["vertices_after"] = report.verticesAfter;
  facts["faces_after"] = report.facesAfter;
  facts["l2_percent"] = report.l2Percent;
  facts["reached_target"] = report.reachedTarget;
  facts["notes"] = report.notes;
  facts["levels"] = levels;
  // Taken from the same mesh as the returned arrays, so the vertex numbers in them index the
  // returned V.
  facts["creases"] = creasesOf(result);
  facts["corners"] = cornersOf(result);
  return py::make_tuple(positionsOf(result), facesOf(result), facts);
}

py::tuple refine(const Positions& v, const Indices& f, int levels, int threads, bool limit,
                 const std::optional<Indices>& creases, const std::optional<Indices>& corners) {
  quorvel::Mesh control = toMesh(v, f), output;
  // Runs before the lock is released, because it reads numpy arrays and may raise. The same order
  // holds in writeMesh and fit.
  setFeatures(control, creases, corners);
  quorvel::Status status;
  {
    py::gil_scoped_release unlocked;
    status = quorvel::refine(control, levels, output, threads, limit);
  }
  check(status);
  return py::make_tuple(positionsOf(output), facesOf(output));
}

py::tuple readMesh(const std::string& path) {
  quorvel::Mesh mesh;
  std::string warnings;
  quorvel::Status status;
  {
    py::gil_scoped_release unlocked;
    status = quorvel::read(path, mesh, &warnings);
  }
  // A failed read raises here, so warnings are issued only for a mesh that is actually returned.
  check(status);
  if (!warnings.empty()) PyErr_WarnEx(PyExc_UserWarning, warnings.c_str(), 1);
  return py::make_tuple(positionsOf(mesh), facesOf(mesh));
}

void writeMesh(const std::string& path, const Positions& v, const Indices& f,
               const std::optional<Indices>& creases, const std::optional<Indices>& corners) {
  quorvel::Mesh mesh = toMesh(v, f);
  setFeatures(mesh, creases, corners);
  quorvel::Status status;
  {
    py::gil_scoped_release unlocked;
    status = quorvel::write(path, mesh);
  }
  check(status);
}

py::dict fit(const Positions& v, const Indices& f, const Positions& cv, const Indices& cf,
             int levels, std::int64_t samples, int threads, const std::optional<Indices>& creases,
             const std::optional<Indices>& corners) {
  // The input mesh is const and gets no features: creases and corners belong to the control mesh,
  // and their numbers index control_V.
  const quorvel::Mesh input = toMesh(v, f);
  quorvel::Mesh control = toMesh(cv, cf);
  setFeatures(control, creases, corners);
  quorvel::FitReport report;
  quorvel::Status status;
  {
    py::gil_scoped_release unlocked;
    // Argument order matters, as both meshes have the same type: the reference mesh comes first,
    // then the control mesh whose surface is measured against it.
    status = quorvel::measureFit(input, control, levels, report, samples, threads);
  }
  check(status);
  py::dict facts;
  facts["rms_percent"] = report.rmsPercent;
  facts["hausdorff_percent"] = report.hausdorffPercent;
  facts["surface_faces"] = report.surfaceFaces;
  return facts;
}

}  // namespace

PYBIND11_MODULE(quorvel, m) {
  m.doc() =
      "Quorvel: turns a dense triangle mesh into the control mesh of a Loop subdivision "
      "surface, refines control meshes and measures how well a surface fits a mesh.\n\n"
      "Meshes are (V, F) pairs of numpy arrays: V of shape (n, 3), F of shape (m, 3).";
  m.attr("__version__") = quorvel::version();
  // The names are matched to the parameters of the C++ function by position, so their order here
  // must follow its signature; swapping ratio and l2 would compile and exchange their meanings. A
  // default of None arrives as an empty optional.
  m.def("convert", &convert, py::arg("V"), py::arg("F"), py::kw_only(),
        py::arg("vertices") = py::none(), py::arg("faces") = py::none(),
        py::arg("ratio") = py::none(), py::arg("l2") = py::none(),
        py::arg("max_distance") = py::none(), py::arg("repair") = false,
        py::arg("scan_rules") = false, py::arg("best") = false, py::arg("refit") = 0,
        py::arg("feature_angle") = 0.0, py::arg("levels") = 0, py::arg("threads") = 0, py::arg("progress") = py::none(),
        "convert(V, F, *, vertices=None, faces=None, ratio=None, l2=None, max_distance=None,\n"
        "        repair=False, scan_rules=False, best=False, refit=0, feature_angle=0,\n"
        "        levels=0, threads=0, progress=None) -> (V2, F2, report)\n\n"
        "Converts the triangle mesh (V, F) into the control mesh of a Loop subdivision surface\n"
        "by cheapest-first edge collapses. Give exactly one target: vertices (at most that many),\n"
        "faces (at most that many), ratio (keep that fraction of the vertices, 0 < ratio <= 1),\n"
        "l2 (stop when the next collapse's error reaches that % of the bounding-box diagonal) or\n"
        "max_distance (the fewest vertices whose 3-level surface stays within that RMS %).\n"
        "repair splits non-manifold vertices and drops stray faces first; scan_rules suits real\n"
        "scans; best is repair, scan rules and a refit together; refit=K moves the control\n"
        "vertices in K rounds of least squares; feature_angle=A keeps edges whose faces turn by\n"
        "more than A degrees as creases; levels=K returns the K-level Loop surface instead\n"
        "of the control mesh. threads=0 uses every core. progress(fraction) is called now and\n"
        "then (fraction -1 when unknown); returning False cancels (ValueError). Ctrl-C cancels\n"
        "(KeyboardInterrupt). report is a dict of the counts before and after, l2_percent,\n"
        "reached_target, notes, and the returned mesh's creases (a (k, 2) array of vertex\n"
        "pairs) and corners (an array of vertex numbers), empty without feature_angle: give\n"
        "them to refine, fit or write to keep the features sharp.");
  // The keyword-only marker stands after limit, so levels, threads and limit may be passed by
  // position while creases and corners must be named.
  m.def("refine", &refine, py::arg("V"), py::arg("F"), py::arg("levels") = 1,
        py::arg("threads") = 0, py::arg("limit") = false, py::kw_only(),
        py::arg("creases") = py::none(), py::arg("corners") = py::none(),
        "refine(V, F, levels=1, threads=0, limit=False, *, creases=None, corners=None)\n"
        "    -> (V2, F2)\n\n"
        "The Loop surface `levels` (0 to 3) steps below the control mesh (V, F); with limit,\n"
        "every vertex moved to its point on the limit surface. creases ((k, 2) vertex pairs,\n"
        "each an edge of F) and corners (vertex numbers), as convert's report gives them, are\n"
        "refined by the crease rules: a corner stays, a crease line stays sharp.");
  m.def("read", &readMesh, py::arg("path"),
        "read(path) -> (V, F)\n\n"
        "Reads a mesh file (.ppd, .smf, .wrl, .obj, .ply, .off, .stl). F is an (m, 3) array for\n"
        "triangles, a list of index arrays when the file has polygons. What the reader left out\n"
        "comes as a UserWarning. Raises OSError naming the file and line of a bad file.");
  m.def("write", &writeMesh, py::arg("path"), py::arg("V"), py::arg("F"), py::kw_only(),
        py::arg("creases") = py::none(), py::arg("corners") = py::none(),
        "write(path, V, F, *, creases=None, corners=None)\n\n"
        "Writes the mesh in the format its extension names, through a temporary file; an .obj\n"
        "file keeps the creases and corners given.");
  // The Python names control_V and control_F stand for the parameters cv and cf, again paired by
  // position.
  m.def("fit", &fit, py::arg("V"), py::arg("F"), py::arg("control_V"), py::arg("control_F"),
        py::arg("levels") = 3, py::arg("samples") = 1000000, py::arg("threads") = 0,
        py::kw_only(), py::arg("creases") = py::none(), py::arg("corners") = py::none(),
        "fit(V, F, control_V, control_F, levels=3, samples=1000000, threads=0, *,\n"
        "    creases=None, corners=None) -> dict\n\n"
        "How far the control mesh's `levels`-level Loop surface lies from the mesh (V, F):\n"
        "rms_percent and hausdorff_percent (two-sided, in % of the bounding-box diagonal of\n"
        "(V, F)) and surface_faces. creases and corners are the control mesh's, as refine\n"
        "takes them.");
}
