// Write order of the mesh writers, by counting sorts over solid and part
// ordinals.
#include "formats/write_order.h"

#include <cmath>
#include <unordered_map>

#include "formats/text_reader.h"

namespace quorvel {

namespace {

// Position of a solid or part in its list, or -1 for one that is not in it
// (null included). Meshes nearly always have one solid and one part, so a
// short list is scanned; a long one is hashed.
template <typename T>
class Ordinals {
 public:
  explicit Ordinals(const T* first) {
    for (const T* t = first; t; t = t->next) items_.push_back(t);
    if (items_.size() > kScanLimit)
      for (std::size_t i = 0; i < items_.size(); ++i)
        map_.emplace(items_[i], static_cast<std::int32_t>(i));
  }
  [[nodiscard]] std::int32_t size() const { return static_cast<std::int32_t>(items_.size()); }
  [[nodiscard]] std::int32_t of(const T* t) const {
    if (!t) return -1;
    if (items_.size() <= kScanLimit) {
      for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == t) return static_cast<std::int32_t>(i);
      return -1;
    }
    const auto it = map_.find(t);
    return it == map_.end() ? -1 : it->second;
  }

 private:
  static constexpr std::size_t kScanLimit = 8;
  std::vector<const T*> items_;
  std::unordered_map<const T*, std::int32_t> map_;
};

// An entity with the solid (and part) ordinals that place it.
template <typename T>
struct Keyed {
  std::int32_t solid;
  std::int32_t part;
  const T* item;
};

// Stable counting sort by key(item), each key in 0..bucketCount-1; returns
// the number of items per bucket.
template <typename T, typename KeyFn>
std::vector<std::int32_t> countingSort(std::vector<T>& items, std::int32_t bucketCount, KeyFn key) {
  std::vector<std::int32_t> counts(static_cast<std::size_t>(bucketCount), 0);
  for (const T& t : items) ++counts[static_cast<std::size_t>(key(t))];
  std::vector<std::size_t> starts(counts.size(), 0);
  std::size_t sum = 0;
  for (std::size_t b = 0; b < counts.size(); ++b) {
    starts[b] = sum;
    sum += static_cast<std::size_t>(counts[b]);
  }
  std::vector<T> sorted(items.size());
  for (const T& t : items) sorted[starts[static_cast<std::size_t>(key(t))]++] = t;
  items.swap(sorted);
  return counts;
}

// Entities of one list grouped by solid, list order within each solid; the
// written ones are numbered 1, 2, ... in `numbers` (by pool slot), all
// others keep 0.
template <typename T>
std::vector<std::int32_t> orderBySolid(const Pool<T>& pool,
                                       const Ordinals<Solid>& solids, std::vector<const T*>& out,
                                       std::vector<std::int32_t>& numbers) {
  std::vector<Keyed<T>> keyed;
  for (const T* t : LiveRecords<T>(pool)) {
    const std::int32_t s = solids.of(t->solid);
    if (s >= 0) keyed.push_back({s, 0, t});
  }
  std::vector<std::int32_t> counts =
      countingSort(keyed, solids.size(), [](const Keyed<T>& k) { return k.solid; });
  out.reserve(keyed.size());
  numbers.assign(pool.slotCount(), 0);
  std::int32_t number = 0;
  for (const Keyed<T>& k : keyed) {
    numbers[pool.slot(k.item)] = ++number;
    out.push_back(k.item);
  }
  return counts;
}

}  // namespace

bool orderForWriting(const Ppd* ppd, bool withNormals, bool withPartCounts, WriteOrder& order,
                     std::string* error) {
  const Ordinals<Solid> solids(ppd->firstSolid);
  const Ordinals<Part> parts(ppd->firstPart);
  order.mesh = ppd;
  order.solidCount = solids.size();
  order.partCount = parts.size();
  order.verticesPerSolid = orderBySolid(ppd->vertexPool, solids, order.vertices, order.vertexNumbers);
  if (withNormals)
    order.normalsPerSolid = orderBySolid(ppd->normalPool, solids, order.normals, order.normalNumbers);

  // Faces by solid and then part: sorted by part first, then stably by solid.
  std::vector<Keyed<Face>> faces;
  for (const Face* f : faceList(ppd)) {
    const std::int32_t s = solids.of(f->solid);
    const std::int32_t p = parts.of(f->part);
    if (s >= 0 && p >= 0) faces.push_back({s, p, f});
  }
  countingSort(faces, order.partCount, [](const Keyed<Face>& k) { return k.part; });
  order.facesPerSolid =
      countingSort(faces, order.solidCount, [](const Keyed<Face>& k) { return k.solid; });
  order.faces.reserve(faces.size());
  for (const Keyed<Face>& k : faces) order.faces.push_back(k.item);
  if (withPartCounts) {
    for (const Keyed<Face>& k : faces) {
      if (!order.faceRuns.empty() && order.faceRuns.back().solid == k.solid &&
          order.faceRuns.back().part == k.part)
        ++order.faceRuns.back().count;
      else
        order.faceRuns.push_back(FaceRun{k.solid, k.part, 1});
    }
    order.partsPerSolid.assign(static_cast<std::size_t>(order.solidCount), 0);
    for (const Part* part = ppd->firstPart; part; part = part->next) {
      const std::int32_t s = solids.of(part->solid);
      if (s >= 0) ++order.partsPerSolid[static_cast<std::size_t>(s)];
    }
  }

  // Coordinates the readers would refuse (NaN, infinities, a bounding box
  // beyond measure) are refused here, so no writer makes such a file.
  BoundingBoxWatch box;
  std::int32_t vertexNumber = 0;
  for (const Vertex* v : order.vertices) {
    ++vertexNumber;
    const Vector3& p = v->position;
    const bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    if (!finite || !box.add(p.x, p.y, p.z)) {
      if (error)
        *error = "vertex " + std::to_string(vertexNumber) + ": " +
                 (finite ? unmeasurableBoxMessage(p.x, p.y, p.z)
                         : std::string("a coordinate is not a finite number"));
      return false;
    }
  }
  std::int32_t normalNumber = 0;
  for (const Normal* n : order.normals) {
    ++normalNumber;
    if (!std::isfinite(n->vector.x) || !std::isfinite(n->vector.y) || !std::isfinite(n->vector.z)) {
      if (error)
        *error = "normal " + std::to_string(normalNumber) + ": a coordinate is not a finite number";
      return false;
    }
  }

  // Every corner of a written face must name a written vertex (and normal).
  std::int32_t faceNumber = 0;
  for (const Face* f : order.faces) {
    ++faceNumber;
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; i < f->halfEdgeCount; ++i, h = h->next) {
      if (!h->vertex || order.number(h->vertex) == 0) {
        if (error)
          *error = "face " + std::to_string(faceNumber) + " uses a vertex that belongs to no solid";
        return false;
      }
      const Normal* normal = withNormals ? halfEdgeNormal(ppd, h) : nullptr;
      if (withNormals && (!normal || order.number(normal) == 0)) {
        if (error)
          *error = "face " + std::to_string(faceNumber) +
                   (normal ? " uses a normal that belongs to no solid"
                           : " has a corner without a normal");
        return false;
      }
    }
  }
  return true;
}

}  // namespace quorvel
