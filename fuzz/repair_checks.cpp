// The repair target's checks: every promise of repairMesh (repair/repair.h)
// that can be seen from the meshes before and after it, and the conversion
// that quorvel-convert runs on what the repair made.
#include "repair_checks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "fuzz_checks.h"
#include "model/topology.h"
#include "repair/repair.h"

namespace quorvel::fuzz {

namespace {

using Corners = std::array<Vector3, 3>;
using Ring = std::array<std::size_t, 3>;

bool same(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool sameCorners(const Corners& a, const Corners& b) {
  return same(a[0], b[0]) && same(a[1], b[1]) && same(a[2], b[2]);
}

bool lexicallyBefore(const Vector3& a, const Vector3& b) {
  return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
}

// A mesh as the checks compare it: positions in vertex-list order, and each
// face's corners from its first half-edge, as positions and as numbers in
// that order. Taken of triangle meshes only.
struct Snapshot {
  std::vector<Vector3> positions;
  std::vector<Corners> faces;
  std::vector<Ring> rings;
};

Snapshot snapshotOf(const Ppd* mesh) {
  Snapshot shot;
  std::vector<std::size_t> number(mesh->vertexPool.slotCount(), 0);
  for (const Vertex* v : vertexList(mesh)) {
    number[mesh->vertexPool.slot(v)] = shot.positions.size();
    shot.positions.push_back(v->position);
  }
  for (const Face* f : faceList(mesh)) {
    const HalfEdge* h = f->firstHalfEdge;
    Corners corners;
    Ring ring;
    for (std::size_t k = 0; k < 3; ++k, h = h->next) {
      corners[k] = h->vertex->position;
      ring[k] = number[mesh->vertexPool.slot(h->vertex)];
    }
    shot.faces.push_back(corners);
    shot.rings.push_back(ring);
  }
  return shot;
}

bool sameSnapshot(const Snapshot& a, const Snapshot& b) {
  if (a.positions.size() != b.positions.size() || a.rings != b.rings) return false;
  for (std::size_t i = 0; i < a.positions.size(); ++i)
    if (!same(a.positions[i], b.positions[i])) return false;
  return true;
}

// The faults of one step, each line starting with the step's name.
class StepFaults {
 public:
  StepFaults(std::vector<std::string>& faults, std::string step)
      : faults_(faults), step_(std::move(step)) {}
  void add(const std::string& what) {
    if (faults_.size() < kMaxReports) faults_.push_back(step_ + ": " + what);
  }
  void addAll(const std::string& what, const std::vector<std::string>& problems) {
    addFaults(faults_, step_ + ", " + what, problems);
  }
  // "`name` is 3, expected 5" when the two differ.
  void expectEqual(const char* name, long long value, long long expected) {
    if (value != expected)
      add(std::string(name) + " is " + std::to_string(value) + ", expected " +
          std::to_string(expected));
  }

 private:
  std::vector<std::string>& faults_;
  std::string step_;
};

// One call of repairMesh and what it handed back.
struct Repair {
  bool ok = false;
  RepairReport report;
  PpdPtr repaired;
  std::string error;
};

// A triangle mesh can always be repaired, unless memory runs out; a refusal
// says why and hands back no mesh, and a mesh comes back exactly when the
// report says something changed.
Repair runRepair(const Ppd* mesh, const RepairParams& params, StepFaults& faults) {
  Repair r;
  r.ok = repairMesh(mesh, params, r.report, r.repaired, &r.error);
  if (!r.ok) {
    if (r.error.find("out of memory") == std::string::npos)
      faults.add("refused a triangle mesh: \"" + r.error + "\"");
    if (r.repaired) faults.add("refused, yet handed back a mesh");
    return r;
  }
  if (r.report.changed != (r.repaired != nullptr))
    faults.add(r.report.changed ? "reported a change but handed back no mesh"
                                : "handed back a mesh but reported no change");
  return r;
}

// The faces no hole filling added: all but the last facesAdded.
std::size_t keptFaceCount(const Snapshot& out, const RepairReport& report) {
  const std::size_t added = static_cast<std::size_t>(std::max(report.facesAdded, 0));
  return out.faces.size() >= added ? out.faces.size() - added : 0;
}

// The surviving faces keep their order and their rings, a turned ring
// starting again at its old first corner (copies of split and seam vertices
// sit where their originals did): each face is one of the input's, later than
// the one before it.
void checkFaceOrder(const Snapshot& in, const Snapshot& out, const RepairReport& report,
                    StepFaults& faults) {
  const std::size_t kept = keptFaceCount(out, report);
  std::size_t at = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    const Corners& face = out.faces[i];
    auto matches = [&face](const Corners& old) {
      return same(face[0], old[0]) && ((same(face[1], old[1]) && same(face[2], old[2])) ||
                                       (same(face[1], old[2]) && same(face[2], old[1])));
    };
    while (at < in.faces.size() && !matches(in.faces[at])) ++at;
    if (at == in.faces.size()) {
      faults.add("face " + std::to_string(i) +
                 " is no face of the input after the one before it, the same way or turned "
                 "about its first corner");
      return;
    }
    ++at;
  }
  const long long dropped = static_cast<long long>(report.zeroAreaFacesRemoved) +
                            report.duplicateFacesRemoved + report.strayFacesRemoved;
  faults.expectEqual("the count of surviving faces", static_cast<long long>(kept),
                     static_cast<long long>(in.faces.size()) - dropped);
}

// The surviving vertices first, in their order (all the input's but those
// dropped), then the copies of split and seam vertices (at their originals'
// positions), then the vertices hole filling added.
void checkVertexOrder(const Snapshot& in, const Snapshot& out, const RepairReport& report,
                      StepFaults& faults) {
  const std::size_t added = static_cast<std::size_t>(std::max(report.verticesAdded, 0));
  if (added > out.positions.size()) {
    faults.add("more vertices added than the mesh has");
    return;
  }
  const std::size_t old = out.positions.size() - added;
  // The longest start of the list that keeps the input's order holds at
  // least the surviving vertices; what follows must all be copies.
  std::size_t i = 0;
  for (std::size_t at = 0; i < old && at < in.positions.size(); ++at)
    if (same(out.positions[i], in.positions[at])) ++i;
  const long long surviving =
      static_cast<long long>(in.positions.size()) - std::max(report.verticesDropped, 0);
  if (static_cast<long long>(i) < surviving)
    faults.add("only " + std::to_string(i) + " vertices keep the input's order, but " +
               std::to_string(surviving) + " survive");
  std::vector<Vector3> sorted = in.positions;
  std::sort(sorted.begin(), sorted.end(), lexicallyBefore);
  const std::size_t copies = old - i;
  for (; i < old; ++i) {
    const auto found =
        std::lower_bound(sorted.begin(), sorted.end(), out.positions[i], lexicallyBefore);
    if (found == sorted.end() || !same(*found, out.positions[i])) {
      faults.add("vertex " + std::to_string(i) + " is neither an input vertex nor a copy of one");
      return;
    }
  }
  const long long made = static_cast<long long>(report.vertexCopies) + report.seamVertexCopies;
  if (static_cast<long long>(copies) > made)
    faults.add(std::to_string(copies) + " vertices out of the input's order, but " +
               std::to_string(made) + " copies made");
}

// No face that repeats a vertex, and no two faces on the same three
// vertices, among the faces that were there before hole filling.
void checkNoDegenerateRings(const Snapshot& out, const RepairReport& report, StepFaults& faults) {
  const std::size_t kept = keptFaceCount(out, report);
  std::vector<Ring> sorted;
  sorted.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    Ring r = out.rings[i];
    if (r[0] == r[1] || r[1] == r[2] || r[2] == r[0]) {
      faults.add("face " + std::to_string(i) + " repeats a vertex");
      return;
    }
    std::sort(r.begin(), r.end());
    sorted.push_back(r);
  }
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    faults.add("two faces on the same three vertices");
}

// The counts of the report agree with each other and with what was asked.
void checkReportCounts(const RepairReport& report, const RepairParams& params,
                       StepFaults& faults) {
  if ((report.nonManifoldVerticesSplit == 0) != (report.vertexCopies == 0) ||
      report.nonManifoldVerticesSplit > report.vertexCopies)
    faults.add("vertices split (" + std::to_string(report.nonManifoldVerticesSplit) +
               ") do not fit the copies made (" + std::to_string(report.vertexCopies) + ")");
  if ((report.componentsReoriented == 0) != (report.facesFlipped == 0) ||
      report.componentsReoriented > report.facesFlipped)
    faults.add("components reoriented (" + std::to_string(report.componentsReoriented) +
               ") do not fit the faces flipped (" + std::to_string(report.facesFlipped) + ")");
  if ((report.nonOrientableComponentsCut == 0) != (report.seamEdgesCut == 0) ||
      report.nonOrientableComponentsCut > report.seamEdgesCut)
    faults.add("components cut (" + std::to_string(report.nonOrientableComponentsCut) +
               ") do not fit the seam edges cut (" + std::to_string(report.seamEdgesCut) + ")");
  if ((report.holesClosed > 0) != (report.facesAdded > 0))
    faults.add("holes closed (" + std::to_string(report.holesClosed) +
               ") do not fit the faces added (" + std::to_string(report.facesAdded) + ")");
  if (!params.fillHoles) {
    const int filling = report.holesClosed + report.outerRimsSkipped + report.holesLeft +
                        report.holesNotFilled + report.facesAdded + report.verticesAdded;
    if (filling != 0) faults.add("hole filling counts without hole filling");
  } else {
    faults.expectEqual("loopsLeftOpen with hole filling", report.loopsLeftOpen, 0);
  }
  if (!report.changed) {
    const int changes = report.zeroAreaFacesRemoved + report.duplicateFacesRemoved +
                        report.strayFacesRemoved + report.vertexCopies +
                        report.seamVertexCopies + report.facesFlipped + report.facesAdded +
                        report.verticesDropped;
    if (changes != 0) faults.add("changes counted, yet nothing reported changed");
  }
}

// What one repair made, held against its input; `result` is the repaired
// mesh, or the input itself when nothing changed.
void checkRepaired(const Ppd* input, const Snapshot& in, const Repair& r, const Ppd* result,
                   const Snapshot& out, const RepairParams& params, StepFaults& faults) {
  checkReportCounts(r.report, params, faults);
  if (r.repaired) {
    faults.addAll("checkPpd", checkPpd(result, kMaxReports));
    if (result->bboxDiagonal != input->bboxDiagonal) faults.add("the bbox diagonal changed");
    if (result->l2Percent != input->l2Percent) faults.add("l2Percent changed");
    if (result->kind != input->kind) faults.add("the kind changed");
    if (!std::equal(std::begin(result->material), std::end(result->material),
                    std::begin(input->material)))
      faults.add("the material changed");
  }
  const MeshDefects defects = countMeshDefects(result, 0.0);
  faults.expectEqual("non-manifold vertices left", defects.nonManifoldVertices, 0);
  checkNoDegenerateRings(out, r.report, faults);
  checkFaceOrder(in, out, r.report, faults);
  checkVertexOrder(in, out, r.report, faults);
  if (!params.fillHoles)
    faults.expectEqual("loopsLeftOpen", r.report.loopsLeftOpen, defects.holes);
}

// Filling runs after the other repairs and only adds: the same report for
// them, every boundary loop the repair without filling left accounted for,
// and that repair's faces and vertices first, as they were.
void checkFillingOnlyAdds(const RepairReport& plain, const Ppd* plainResult,
                          const Snapshot& plainShot, const Repair& filled, const Ppd* filledResult,
                          const Snapshot& filledShot, StepFaults& faults) {
  const RepairReport& f = filled.report;
  const struct {
    const char* name;
    int RepairReport::*count;
  } steps[] = {
      {"nonManifoldVerticesSplit", &RepairReport::nonManifoldVerticesSplit},
      {"vertexCopies", &RepairReport::vertexCopies},
      {"componentsReoriented", &RepairReport::componentsReoriented},
      {"facesFlipped", &RepairReport::facesFlipped},
      {"nonOrientableComponentsCut", &RepairReport::nonOrientableComponentsCut},
      {"seamEdgesCut", &RepairReport::seamEdgesCut},
      {"seamVertexCopies", &RepairReport::seamVertexCopies},
      {"duplicateFacesRemoved", &RepairReport::duplicateFacesRemoved},
      {"zeroAreaFacesRemoved", &RepairReport::zeroAreaFacesRemoved},
      {"strayFacesRemoved", &RepairReport::strayFacesRemoved},
      {"verticesDropped", &RepairReport::verticesDropped},
  };
  for (const auto& step : steps) faults.expectEqual(step.name, f.*step.count, plain.*step.count);
  const int loops = countMeshDefects(plainResult, 0.0).holes;
  faults.expectEqual("the boundary loops filling accounted for",
                     f.holesClosed + f.outerRimsSkipped + f.holesLeft + f.holesNotFilled, loops);
  faults.expectEqual("the boundary loops left", countMeshDefects(filledResult, 0.0).holes,
                     loops - f.holesClosed);
  faults.expectEqual("the faces before the filled ones",
                     static_cast<long long>(keptFaceCount(filledShot, f)),
                     static_cast<long long>(plainShot.faces.size()));
  const std::size_t faces = std::min(keptFaceCount(filledShot, f), plainShot.faces.size());
  for (std::size_t i = 0; i < faces; ++i) {
    if (!sameCorners(filledShot.faces[i], plainShot.faces[i])) {
      faults.add("face " + std::to_string(i) + " differs from the repair without filling");
      break;
    }
  }
  const std::size_t vertices = std::min(filledShot.positions.size(), plainShot.positions.size());
  if (filledShot.positions.size() < plainShot.positions.size())
    faults.add("fewer vertices than the repair without filling");
  for (std::size_t i = 0; i < vertices; ++i) {
    if (!same(filledShot.positions[i], plainShot.positions[i])) {
      faults.add("vertex " + std::to_string(i) + " differs from the repair without filling");
      break;
    }
  }
}

// What quorvel-convert does next: the repaired mesh converted in place (a
// copy of the input when nothing needed repair), by the rules of a
// repaired mesh. A conversion keeps a manifold a manifold.
void convertRepaired(const Ppd* input, PpdPtr repaired, const ConvertParams& params,
                     const std::string& step, std::vector<std::string>& faults) {
  PpdPtr mesh = repaired ? std::move(repaired) : PpdPtr(copyPpd(input));
  if (!mesh) {
    faults.push_back(step + ": copyPpd gave null");
    return;
  }
  if (mesh->faceCount > kMaxFacesToConvert) return;
  convertWithChecks(mesh.get(), params, step, faults);
  if (!faults.empty()) return;
  StepFaults after(faults, "after " + step);
  after.expectEqual("non-manifold vertices", countMeshDefects(mesh.get(), 0.0).nonManifoldVertices,
                    0);
}

}  // namespace

void repairAndConvert(const Ppd* mesh, std::vector<std::string>& faults) {
  for (const Face* f : faceList(mesh)) {
    if (f->halfEdgeCount != 3) {
      faults.push_back("the OBJ reader left a face of " + std::to_string(f->halfEdgeCount) +
                       " corners");
      return;
    }
  }
  const Snapshot input = snapshotOf(mesh);

  // As --repair runs it: no hole filling.
  StepFaults plainFaults(faults, "repairMesh");
  const RepairParams plainParams;
  Repair plain = runRepair(mesh, plainParams, plainFaults);
  if (!plain.ok) return;
  const Ppd* plainResult = plain.repaired ? plain.repaired.get() : mesh;
  const Snapshot plainShot = snapshotOf(plainResult);
  if (!sameSnapshot(snapshotOf(mesh), input)) plainFaults.add("the input mesh changed");
  checkRepaired(mesh, input, plain, plainResult, plainShot, plainParams, plainFaults);
  if (!faults.empty()) return;

  // What the repair made needs nothing more.
  StepFaults againFaults(faults, "repairMesh of its own result");
  const Repair again = runRepair(plainResult, plainParams, againFaults);
  if (again.ok && again.report.changed)
    againFaults.add("changed it again: " + repairSummary(again.report, plainParams));
  if (!faults.empty()) return;

  // As --fill-holes runs it.
  StepFaults filledFaults(faults, "repairMesh with hole filling");
  RepairParams fillParams;
  fillParams.fillHoles = true;
  Repair filled = runRepair(mesh, fillParams, filledFaults);
  if (!filled.ok) return;
  const Ppd* filledResult = filled.repaired ? filled.repaired.get() : mesh;
  const Snapshot filledShot = snapshotOf(filledResult);
  if (!sameSnapshot(snapshotOf(mesh), input)) filledFaults.add("the input mesh changed");
  checkRepaired(mesh, input, filled, filledResult, filledShot, fillParams, filledFaults);
  checkFillingOnlyAdds(plain.report, plainResult, plainShot, filled, filledResult, filledShot,
                       filledFaults);
  // The texts quorvel-convert prints are made of every count, whatever they are.
  (void)repairSummary(plain.report, plainParams);
  (void)repairSummary(filled.report, fillParams);
  if (!faults.empty()) return;

  convertRepaired(mesh, std::move(plain.repaired), convertParamsFor(true),
                  "convertToVertexCount after repairMesh", faults);
  if (!faults.empty()) return;
  convertRepaired(mesh, std::move(filled.repaired), withScanRules(convertParamsFor(true)),
                  "convertToVertexCount (scan rules) after repairMesh with hole filling", faults);
}

}  // namespace quorvel::fuzz
