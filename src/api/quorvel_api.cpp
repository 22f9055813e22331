// The public interface (include/quorvel/quorvel.h) on the libraries: plain
// meshes in and out, every failure a Status, nothing thrown across it.
#include "quorvel/quorvel.h"

#include <cmath>
#include <new>

#include "convert/convert.h"
#include "fit/fit.h"
#include "formats/mesh_io.h"
#include "model/mesh.h"
#include "model/parallel.h"
#include "model/topology.h"
#include "refit/refit.h"
#include "repair/repair.h"
#include "subdiv/subdivision.h"

namespace quorvel {
namespace {

Status failure(StatusCode code, std::string message) { return Status{code, std::move(message)}; }

// The text starts with "out of memory", the prefix saysOutOfMemory looks for, so both sources of
// such failures read alike to a caller.
Status outOfMemory(const std::string& what) {
  return failure(StatusCode::kOutOfMemory, "out of memory while " + what);
}

// The library's texts for a failure that means running out of memory begin so.
bool saysOutOfMemory(const std::string& error) { return error.rfind("out of memory", 0) == 0; }

// The process-wide thread count for one call, put back when it ends.
class ThreadsForCall {
 public:
  // The old count is saved in the initialiser, before the body can change it, so the destructor
  // has the right value to put back even when this call changes nothing.
  explicit ThreadsForCall(int threads) : before_(threadCount()) {
    // Zero or a negative number leaves the current count in force. convert turns negatives down
    // beforehand, while refine and measureFit pass theirs straight here.
    if (threads > 0) setThreadCount(threads);
  }
  ~ThreadsForCall() { setThreadCount(before_); }
  // A copy would have a destructor of its own and put the count back a second time, perhaps in the
  // middle of another call.
  ThreadsForCall(const ThreadsForCall&) = delete;
  ThreadsForCall& operator=(const ThreadsForCall&) = delete;

 private:
  int before_;
};

// Checks what a mesh value says of itself before anything is built from it.
Status checkMesh(const Mesh& mesh, const char* name) {
  const std::string what = std::string(name) + ": ";
  // The order of the checks matters: vertexCount and the later reads of positions at 3 * i + 2
  // rely on whole triples.
  if (mesh.positions.size() % 3 != 0)
    return failure(StatusCode::kInvalidArgument,
                   what + "positions hold " + std::to_string(mesh.positions.size()) +
                       " numbers, not three per vertex");
  const std::size_t vertices = mesh.vertexCount();
  // The limit keeps vertex numbers within a signed 32-bit int, which convertPpd needs when it
  // casts the vertex count to int for the ratio.
  if (vertices >= 0x7fffffffu)
    return failure(StatusCode::kInvalidArgument, what + "too many vertices");
  for (std::size_t i = 0; i < mesh.positions.size(); ++i)
    if (!std::isfinite(mesh.positions[i]))
      return failure(StatusCode::kInvalidArgument,
                     what + "vertex " + std::to_string(i / 3) + " has a coordinate that is not finite");
  // Counts the corners the faces claim, summed as size_t; the index check further down runs up to
  // this number.
  std::size_t corners = 0;
  // An empty faceSizes means that all faces are triangles, so the number of indices alone decides
  // how many there are.
  if (mesh.faceSizes.empty()) {
    if (mesh.indices.size() % 3 != 0)
      return failure(StatusCode::kInvalidArgument,
                     what + "indices hold " + std::to_string(mesh.indices.size()) +
                         " numbers, not three per triangle (give faceSizes for polygons)");
    corners = mesh.indices.size();
  } else {
    for (std::size_t f = 0; f < mesh.faceSizes.size(); ++f) {
      if (mesh.faceSizes[f] < 3)
        return failure(StatusCode::kInvalidArgument,
                       what + "face " + std::to_string(f) + " has fewer than three corners");
      corners += mesh.faceSizes[f];
    }
    // Must hold before indices is read by corner: sizes 3 and 4 need exactly 7 indices. With
    // fewer, the loop below would run past the end, and with more, some would belong to no face.
    if (corners != mesh.indices.size())
      return failure(StatusCode::kInvalidArgument,
                     what + "faceSizes add up to " + std::to_string(corners) + " corners, indices hold " +
                         std::to_string(mesh.indices.size()));
  }
  // Once this has passed, toPpd can use an index to look up its vertex table without a test of its
  // own.
  for (std::size_t i = 0; i < corners; ++i)
    if (mesh.indices[i] >= vertices)
      return failure(StatusCode::kInvalidArgument,
                     what + "corner " + std::to_string(i) + " names vertex " +
                         std::to_string(mesh.indices[i]) + " of " + std::to_string(vertices));
  if (mesh.creases.size() % 2 != 0)
    return failure(StatusCode::kInvalidArgument,
                   what + "creases hold " + std::to_string(mesh.creases.size()) +
                       " numbers, not two per edge");
  // Both lists hold plain vertex numbers, so one loop serves them, and the list's address picks
  // the word for the message. Whether a crease is really an edge can't be told here;
  // setFeatureTags finds that out on the built mesh.
  for (const std::vector<std::uint32_t>* list : {&mesh.creases, &mesh.corners})
    for (const std::uint32_t v : *list)
      if (v >= vertices)
        return failure(StatusCode::kInvalidArgument,
                       what + (list == &mesh.creases ? "a crease" : "a corner") + " names vertex " +
                           std::to_string(v) + " of " + std::to_string(vertices));
  // A default Status stands for success; callers test it with !s.
  return {};
}

// Sets the mesh value's creases and corners on the libraries' mesh made
// from it, whose vertex records `vertices` are by number (`used`: whether a
// face kept the vertex). A crease must be an edge of the mesh; one on the
// boundary adds nothing, the boundary being a feature already.
Status setFeatureTags(const Mesh& mesh, const std::vector<Ref<Vertex>>& vertices,
                      const std::vector<char>& used) {
  // Creases lie in pairs, so entry i starts crease i / 2: entries 4 and 5 are reported as crease
  // 2.
  for (std::size_t i = 0; i + 1 < mesh.creases.size(); i += 2) {
    const std::uint32_t a = mesh.creases[i], b = mesh.creases[i + 1];
    // used is tested first because finishMesh has dropped the vertices no face kept, and their
    // entries in vertices must not be followed. Such a crease ends up in the same error as one
    // between two unconnected vertices.
    Edge* e = used[a] && used[b] ? edgeBetween(vertices[a], vertices[b]) : nullptr;
    if (!e)
      return failure(StatusCode::kInvalidArgument,
                     "crease " + std::to_string(i / 2) + " joins vertices " + std::to_string(a) +
                         " and " + std::to_string(b) + ", which no edge of the mesh joins");
    if (e->boundary == 0) e->crease = 1;
  }
  // A corner on a dropped vertex is passed over in silence, unlike a crease, which is an error in
  // that case.
  for (const std::uint32_t v : mesh.corners)
    if (used[v]) vertices[v]->corner = 1;
  return {};
}

// A checked mesh value as the libraries' mesh: one vertex per position, one
// face per polygon (faces that repeat a corner are left out, as the readers
// leave them out), polygons split into triangles when asked; vertices no
// face uses are dropped. With `tags`, the value's creases and corners are
// set on it too, and a crease that is no edge of it is reported there
// (the mesh is then not to be used). Throws std::bad_alloc when memory runs
// out.
PpdPtr toPpd(const Mesh& mesh, bool splitPolygons, Status* tags = nullptr) {
  PpdPtr ppd(createPpd());
  // Failed creations become bad_alloc here and below; the public functions catch it and return
  // kOutOfMemory, and ppd frees the half-built mesh on the way out.
  if (!ppd) throw std::bad_alloc();
  Solid* solid = createSolid(ppd.get());
  Part* part = createPart(ppd.get());
  if (!solid || !part) throw std::bad_alloc();
  // Entry i is the record of position i, so the value's indices, creases and corners all find
  // their vertex by number.
  std::vector<Ref<Vertex>> vertices(mesh.vertexCount());
  if (!createVertices(ppd.get(), vertices.size(), vertices.data())) throw std::bad_alloc();
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    Vertex* v = vertices[i];
    v->solid = solid;
    v->position = {mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]};
  }
  const std::size_t faces = mesh.faceCount();
  std::size_t at = 0;
  for (std::size_t f = 0; f < faces; ++f) {
    // checkMesh has made sure that a size is at least 3 and that the sizes add up to the number of
    // indices, so ring stays inside the array.
    const std::size_t size = mesh.faceSizes.empty() ? 3 : mesh.faceSizes[f];
    const std::uint32_t* ring = &mesh.indices[at];
    // Moves on before the face can be skipped; otherwise a left-out face would shift the corners
    // of those after it.
    at += size;
    bool repeated = false;
    // Compares the corners pairwise and stops at the first match: ring 4, 7, 4 is caught at i = 0,
    // j = 2. The work grows with the square of the face's size, which matters just for very large
    // polygons.
    for (std::size_t i = 0; i < size && !repeated; ++i)
      for (std::size_t j = i + 1; j < size && !repeated; ++j) repeated = ring[i] == ring[j];
    if (repeated) continue;
    Face* face = createFace(ppd.get());
    if (!face) throw std::bad_alloc();
    face->solid = solid;
    face->part = part;
    // Corners are appended in ring order, which keeps the face's orientation.
    for (std::size_t i = 0; i < size; ++i) {
      HalfEdge* h = appendHalfEdge(face, ppd.get());
      if (!h) throw std::bad_alloc();
      h->vertex = vertices[ring[i]];
    }
  }
  // Which vertices a face keeps, by number, before the unused ones go.
  const bool tagged = tags && !(mesh.creases.empty() && mesh.corners.empty());
  std::vector<char> used;
  if (tagged) {
    // Faces lead to vertex records, not to numbers, so use is first marked by pool slot and then
    // carried over to numbers. This has to happen before finishMesh, while the records of all
    // vertices still exist.
    std::vector<char> usedSlot(ppd->vertexPool.slotCount(), 0);
    for (const Face* f : faceList(ppd)) {
      const HalfEdge* h = f->firstHalfEdge;
      for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next)
        usedSlot[ppd->vertexPool.slot(h->vertex)] = 1;
    }
    used.resize(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i)
      used[i] = usedSlot[ppd->vertexPool.slot(vertices[i])];
  }
  FinishOptions finish;
  finish.splitPolygons = splitPolygons;
  finishMesh(ppd.get(), finish);
  // Set after finishMesh so that creases are looked up on the mesh the caller gets, with its
  // polygons already split if that was asked for.
  if (tagged) *tags = setFeatureTags(mesh, vertices, used);
  return ppd;
}

// The libraries' mesh as a value: vertices and faces in list order.
void fromPpd(const Ppd* ppd, Mesh& out) {
  // The value is built aside and moved into out at the end, so running out of memory halfway
  // leaves the caller's mesh as it was.
  Mesh mesh;
  // Indexed by pool slot, which need not match the place in the list; the table is therefore as
  // long as the slot count, not the vertex count.
  std::vector<std::uint32_t> number(ppd->vertexPool.slotCount(), 0);
  mesh.positions.reserve(3 * static_cast<std::size_t>(ppd->vertexCount));
  std::uint32_t next = 0;
  for (const Vertex* v : vertexList(ppd)) {
    number[ppd->vertexPool.slot(v)] = next++;
    mesh.positions.insert(mesh.positions.end(), {v->position.x, v->position.y, v->position.z});
  }
  // A single face that is not a triangle makes faceSizes necessary for all faces. If there is
  // none, it stays empty, which checkMesh reads as triangles: a quad and a triangle give 4, 3,
  // while two triangles give nothing.
  bool polygons = false;
  for (const Face* f : faceList(ppd)) polygons = polygons || f->halfEdgeCount != 3;
  mesh.indices.reserve(3 * static_cast<std::size_t>(ppd->faceCount));
  for (const Face* f : faceList(ppd)) {
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next)
      mesh.indices.push_back(number[ppd->vertexPool.slot(h->vertex)]);
    if (polygons) mesh.faceSizes.push_back(static_cast<std::uint32_t>(f->halfEdgeCount));
  }
  // Creases and corners go out with the new numbers, so they match the positions written above and
  // not the numbers of the mesh the caller passed in.
  for (const Edge* e : edgeList(ppd)) {
    if (e->crease == 0) continue;
    Vertex *a, *b;
    edgeEnds(e, a, b);
    if (!a || !b) continue;
    mesh.creases.push_back(number[ppd->vertexPool.slot(a)]);
    mesh.creases.push_back(number[ppd->vertexPool.slot(b)]);
  }
  for (const Vertex* v : vertexList(ppd))
    if (v->corner != 0) mesh.corners.push_back(number[ppd->vertexPool.slot(v)]);
  // The last step, and a move, so out changes in one go.
  out = std::move(mesh);
}

// The one target a conversion was given, as a stop rule.
enum class Target { kNone, kVertices, kFaces, kRatio, kL2, kMaxDistance, kSeveral };

// A negative value means "not given", so zero counts as a target. With vertices 500 and ratio 0.5,
// the first take sets kVertices and the second turns it into kSeveral, where it stays whatever
// follows.
Target chosenTarget(const ConvertOptions& o) {
  Target target = Target::kNone;
  auto take = [&](bool given, Target t) {
    if (given) target = target == Target::kNone ? t : Target::kSeveral;
  };
  take(o.vertices >= 0, Target::kVertices);
  take(o.faces >= 0, Target::kFaces);
  // A NaN fails this comparison and so counts as not given, here and in the two tests below.
  take(o.ratio >= 0.0, Target::kRatio);
  take(o.l2Percent >= 0.0, Target::kL2);
  take(o.maxDistance >= 0.0, Target::kMaxDistance);
  return target;
}

// Expects the target chosenTarget found for the same options; convertPpd relies on these ranges
// and does not test them again.
Status checkOptions(const ConvertOptions& o, Target target) {
  if (target == Target::kNone)
    return failure(StatusCode::kInvalidArgument,
                   "convert needs a target: vertices, faces, ratio, l2Percent or maxDistance");
  if (target == Target::kSeveral)
    return failure(StatusCode::kInvalidArgument, "convert takes one target, not several");
  // Tested just when the ratio is the target, since its "not given" value lies outside the range.
  if (target == Target::kRatio && !(o.ratio > 0.0 && o.ratio <= 1.0))
    return failure(StatusCode::kInvalidArgument, "ratio must be above 0 and at most 1");
  // These two are tested whatever the target is, so a NaN that chosenTarget took as not given is
  // still turned down when, say, vertices is set.
  if (!std::isfinite(o.l2Percent) || !std::isfinite(o.maxDistance))
    return failure(StatusCode::kInvalidArgument, "l2Percent and maxDistance must be finite");
  // There is no lower bound: a negative angle is passed on to the conversion as it is.
  if (!std::isfinite(o.featureAngle) || o.featureAngle >= 180.0)
    return failure(StatusCode::kInvalidArgument, "featureAngle must be below 180 degrees");
  // A negative fillHoles gets through on purpose: convertPpd takes it as "fill no holes".
  if (o.fillHoles > kMaxHoleEdgesLimit || o.refit < 0 || o.refit > 1000 || o.threads < 0 || o.threads > 4096)
    return failure(StatusCode::kInvalidArgument,
                   "fillHoles (up to 1000000), refit (0 to 1000) or threads (0 to 4096) out of range");
  return {};
}

// Fits the caller's std::function to the plain function pointer and context that the observer
// takes. It holds a pointer to the function, so the options must outlive the conversion.
struct Progress {
  const std::function<bool(double)>* callback;
  static bool update(void* context, std::int64_t done, std::int64_t expected) {
    const Progress* p = static_cast<const Progress*>(context);
    // 50 done of 200 gives 0.25, and 250 of 200 is held at 1.0. With no expected total the
    // fraction is -1.0, which tells the callback that progress is unknown.
    const double fraction =
        expected > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(expected)) : -1.0;
    return (*p->callback)(fraction);
  }
};

void addNote(ConvertReport& report, const std::string& note) {
  if (!report.notes.empty()) report.notes += '\n';
  report.notes += note;
}

// Runs the steps in a fixed order: measure the input, repair, work out the target, convert, refit.
// The repair may put another mesh into ppd, so callers must not keep a raw pointer across the
// call. On failure the report can be half filled; convert therefore passes a local one.
Status convertPpd(PpdPtr& ppd, const ConvertOptions& given, Target target, ConvertReport& report) {
  // A copy, because best switches on other options; a refit count the caller gave is kept.
  ConvertOptions o = given;
  if (o.best) {
    o.repair = true;
    o.scanRules = true;
    if (o.refit == 0) o.refit = RefitSettings{}.iterations;
  }
  // Counted before the repair but after toPpd, so unused vertices are already gone and a quad
  // counts as two faces.
  report.verticesBefore = static_cast<std::size_t>(ppd->vertexCount);
  report.facesBefore = static_cast<std::size_t>(ppd->faceCount);
  std::string error;

  // The fit and the refit measure against the input as it came.
  FitReferencePtr reference;
  // Built just for this target, since the other targets never read it, and before the repair can
  // replace the mesh.
  if (target == Target::kMaxDistance) {
    reference = makeFitReference(ppd.get(), FitSettings{}, &error);
    if (!reference)
      return failure(saysOutOfMemory(error) ? StatusCode::kOutOfMemory : StatusCode::kInvalidArgument,
                     error);
  }
  // The refit keeps only its samples of the input, not a copy of it.
  RefitSettings refitSettings;
  refitSettings.iterations = o.refit > 0 ? o.refit : refitSettings.iterations;
  RefitSamples refitSamples;
  // The samples are taken now because repair and conversion change the mesh they come from.
  if (o.refit > 0 && !drawRefitSamples(ppd.get(), refitSettings, &refitSamples, &error))
    return outOfMemory("drawing the input's samples for the refit");

  if (o.repair) {
    RepairParams repairParams;
    // fillHoles matters just when repair is on: negative repairs without filling, zero or more is
    // passed on as the largest hole in edges.
    repairParams.fillHoles = o.fillHoles >= 0;
    if (o.fillHoles >= 0) repairParams.maxHoleEdges = o.fillHoles;
    RepairReport repairReport;
    PpdPtr repaired;
    if (!repairMesh(ppd.get(), repairParams, repairReport, repaired, &error))
      return failure(saysOutOfMemory(error) ? StatusCode::kOutOfMemory : StatusCode::kInvalidArgument,
                     error);
    // Without a new mesh from the repair, the one at hand is kept.
    if (repaired) ppd = std::move(repaired);
    addNote(report, repairSummary(repairReport, repairParams));
    if (ppd->faceCount == 0)
      return failure(StatusCode::kInvalidArgument, "the repair left no face");
  }

  // The order counts: scan rules are laid over the base parameters, and the caller's angle is set
  // last so that neither can override it.
  ConvertParams params = convertParamsFor(o.repair);
  if (o.scanRules) params = withScanRules(params);
  params.featureAngle = o.featureAngle;

  // With a face or L2 target this number goes unused; for a ratio or a distance it is replaced
  // below.
  int count = o.vertices;
  // The ratio refers to the vertices before the repair, so a repair that removes some does not
  // lower the target as well.
  if (target == Target::kRatio)
    count = vertexCountForRatio(o.ratio, static_cast<int>(report.verticesBefore));
  // Turns the distance into a vertex count, and the ordinary conversion then runs to that count.
  // The observer is set up later, so the search neither reports progress nor can be cancelled
  // through the callback.
  if (target == Target::kMaxDistance) {
    DistanceSearch search;
    if (!findFewestVerticesWithin(ppd.get(), *reference, o.maxDistance, kFitLevels, params, &search,
                                  &error))
      return failure(saysOutOfMemory(error) ? StatusCode::kOutOfMemory : StatusCode::kInvalidArgument,
                     error);
    count = search.vertices;
  }

  // The observer points at locals of this function, progress and reason, so it must not be kept
  // beyond these calls.
  ConvertObserver observer;
  Progress progress{&o.progress};
  if (o.progress) {
    observer.progress = &Progress::update;
    observer.context = &progress;
  }
  StopReason reason = StopReason::kTarget;
  observer.stopReason = &reason;
  ConvertOutcome outcome;
  // A vertex count, a ratio and a distance all share the default branch, since each has become a
  // number in count by now.
  switch (target) {
    case Target::kFaces:
      outcome = convertToFaceCount(ppd.get(), o.faces, params, &observer);
      break;
    case Target::kL2:
      outcome = convertToL2Percent(ppd.get(), o.l2Percent, params, &observer);
      break;
    default:
      outcome = convertToVertexCount(ppd.get(), count, params, &observer);
      break;
  }
  if (outcome == ConvertOutcome::kOutOfMemory) return outOfMemory("converting");
  if (outcome == ConvertOutcome::kCancelled)
    return failure(StatusCode::kCancelled, "the conversion was cancelled");
  ppd->kind = kKindSubdivisionSurface;
  report.l2Percent = ppd->l2Percent;
  // At most the number asked for counts as reached: 998 faces for a target of 1000 is a success.
  // An L2 target leaves reachedTarget at its initial value.
  if (target == Target::kFaces)
    report.reachedTarget = ppd->faceCount <= o.faces;
  else if (target != Target::kL2)
    report.reachedTarget = ppd->vertexCount <= count;
  // Stopping on tail cost has its own note and takes precedence, even when the count was reached;
  // the general reason is added just for a missed target.
  if (reason == StopReason::kTailCost)
    addNote(report, tailStopText(ppd->vertexCount, params.tailCostRatio));
  else if (!report.reachedTarget)
    addNote(report, stopReason(ppd->vertexCount, countMeshDefects(ppd.get(), params.minTriangleQuality)));

  // Comes last because it fits the control mesh the conversion has left, using the samples drawn
  // at the start.
  if (o.refit > 0) {
    RefitReport refit;
    if (!refitControlMesh(ppd.get(), refitSamples, refitSettings, &refit, &error))
      return failure(saysOutOfMemory(error) ? StatusCode::kOutOfMemory : StatusCode::kInvalidArgument,
                     error);
    addNote(report, "refit: " + std::to_string(refit.iterations) + " iterations, rms " +
                        std::to_string(refit.rmsBefore) + " -> " + std::to_string(refit.rmsAfter) + " %");
  }
  report.verticesAfter = static_cast<std::size_t>(ppd->vertexCount);
  report.facesAfter = static_cast<std::size_t>(ppd->faceCount);
  return {};
}

}  // namespace

const char* version() { return QUORVEL_VERSION_STRING; }

// mesh is written after the file has been read in full, so a failed read leaves it alone.
Status read(const std::string& path, Mesh& mesh, std::string* warnings) {
  try {
    std::string error;
    PpdPtr ppd = readMeshFile(path, &error, warnings);
    if (!ppd)
      return failure(saysOutOfMemory(error) ? StatusCode::kOutOfMemory : StatusCode::kReadFailed,
                     error);
    fromPpd(ppd.get(), mesh);
    return {};
  } catch (const std::bad_alloc&) {
    return outOfMemory("reading " + path);
  }
}

Status write(const std::string& path, const Mesh& mesh) {
  try {
    if (Status s = checkMesh(mesh, "write"); !s) return s;
    std::string error;
    // Asked before the mesh is built, so a path that can't be written costs no conversion work.
    if (!canWriteMeshFile(path, &error)) return failure(StatusCode::kWriteFailed, error);
    Status tags;
    // Polygons stay whole, so the file gets the faces as given and a crease has to be one of their
    // own edges, not a diagonal.
    PpdPtr ppd = toPpd(mesh, false, &tags);
    if (!tags) return tags;
    if (!writeMeshFile(path, ppd.get(), WriteOptions{}, &error))
      return failure(saysOutOfMemory(error) ? StatusCode::kOutOfMemory : StatusCode::kWriteFailed,
                     error);
    return {};
  } catch (const std::bad_alloc&) {
    return outOfMemory("writing " + path);
  }
}

// output and report are written after the whole conversion has succeeded; a failure or a cancel
// leaves both untouched. As toPpd copies the input first, input and output may be the same object.
Status convert(const Mesh& input, const ConvertOptions& options, Mesh& output,
               ConvertReport* report) {
  try {
    if (Status s = checkMesh(input, "convert"); !s) return s;
    const Target target = chosenTarget(options);
    if (Status s = checkOptions(options, target); !s) return s;
    // Set once the options have passed their checks, and in force until the function returns by
    // whichever path.
    ThreadsForCall threads(options.threads);
    // No tags are asked for, so the input's creases and corners are checked for range but not set
    // on the mesh being converted.
    PpdPtr ppd = toPpd(input, true);
    // Tested on the built mesh and not on the input, because faces with a repeated corner are gone
    // by now and may have been all there were.
    if (ppd->faceCount == 0)
      return failure(StatusCode::kInvalidArgument, "convert: the mesh has no faces");
    ConvertReport facts;
    if (Status s = convertPpd(ppd, options, target, facts); !s) return s;
    fromPpd(ppd.get(), output);
    if (report) *report = std::move(facts);
    return {};
  } catch (const std::bad_alloc&) {
    return outOfMemory("converting");
  }
}

Status refine(const Mesh& control, int levels, Mesh& output, int threads, bool limit) {
  try {
    if (Status s = checkMesh(control, "refine"); !s) return s;
    if (levels < 0 || levels > kMaxSubdivisionLevel)
      return failure(StatusCode::kInvalidArgument, "refine takes 0 to 3 levels, not " +
                                                       std::to_string(levels));
    ThreadsForCall team(threads);
    Status tags;
    // Split into triangles, as Loop subdivision works on triangles; with tags, so creases and
    // corners shape the surface.
    PpdPtr ppd = toPpd(control, true, &tags);
    if (!tags) return tags;
    markControlMesh(ppd.get());
    // Nothing here frees surface, and ppd is kept alive until fromPpd has copied the result out.
    Ppd* surface = loopSurface(ppd.get(), levels);
    if (!surface) return outOfMemory("refining");
    if (limit && !moveToLimit(surface)) return outOfMemory("moving the vertices to the limit");
    fromPpd(surface, output);
    return {};
  } catch (const std::bad_alloc&) {
    return outOfMemory("refining");
  }
}

// Samples the input, subdivides the control mesh and compares the two. Messages begin with "input:
// " or "control: " where the library's own text would not say which mesh is meant.
Status measureFit(const Mesh& input, const Mesh& control, int levels, FitReport& report,
                  std::int64_t samples, int threads) {
  try {
    if (Status s = checkMesh(input, "measureFit input"); !s) return s;
    if (Status s = checkMesh(control, "measureFit control"); !s) return s;
    if (levels < 0 || levels > kMaxSubdivisionLevel)
      return failure(StatusCode::kInvalidArgument, "measureFit takes 0 to 3 levels, not " +
                                                       std::to_string(levels));
    if (samples < 1 || samples > 1000000000)
      return failure(StatusCode::kInvalidArgument, "samples must be from 1 to 1000000000");
    ThreadsForCall team(threads);
    // The input is measured as it stands, with whole polygons and no tags; creases and corners
    // matter just for the control mesh, which is subdivided.
    PpdPtr original = toPpd(input, false);
    Status tags;
    PpdPtr ppd = toPpd(control, true, &tags);
    if (!tags) return failure(tags.code, "control: " + tags.message);
    FitSettings settings;
    settings.samplesPerSide = samples;
    settings.threads = threads;
    std::string error;
    FitReferencePtr reference = makeFitReference(original.get(), settings, &error);
    if (!reference)
      return failure(saysOutOfMemory(error) ? StatusCode::kOutOfMemory : StatusCode::kInvalidArgument,
                     "input: " + error);
    markControlMesh(ppd.get());
    Ppd* surface = loopSurface(ppd.get(), levels);
    if (!surface) return outOfMemory("refining the control mesh");
    FitResult fit;
    // The arguments select the library's measureFit, not this function.
    if (!measureFit(*reference, surface, &fit, &error))
      return failure(saysOutOfMemory(error) ? StatusCode::kOutOfMemory : StatusCode::kInvalidArgument,
                     "control: " + error);
    // The report is filled after the last step that can fail, so an error leaves it as it was.
    report.rmsPercent = fit.rms;
    report.hausdorffPercent = fit.hausdorff;
    report.surfaceFaces = static_cast<std::size_t>(fit.surfaceTriangles);
    return {};
  } catch (const std::bad_alloc&) {
    return outOfMemory("measuring the fit");
  }
}

}  // namespace quorvel
