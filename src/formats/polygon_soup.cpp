// The mesh builder of the OBJ, PLY, OFF and STL readers and the helpers they
// share: one place for the welding rule, the splitting of polygons and the
// finishing passes, and for how a coordinate word is read.
#include "formats/polygon_soup.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <unordered_map>

#include "model/topology.h"

namespace quorvel {

namespace {

// Welding compares exact single-precision positions; -0 and +0 are one.
struct PositionKey {
  std::uint32_t bits[3];
  bool operator==(const PositionKey& o) const {
    return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
  }
};

struct PositionHash {
  std::size_t operator()(const PositionKey& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

PositionKey keyOf(const float* c) {
  PositionKey k{};
  for (int i = 0; i < 3; ++i) {
    const float v = c[i] == 0.0f ? 0.0f : c[i];
    std::memcpy(&k.bits[i], &v, sizeof v);
  }
  return k;
}

struct Direction {
  double x, y, z;
  bool valid;
};

Direction unitFrom(const float* from, const float* to) {
  const double x = double(to[0]) - from[0], y = double(to[1]) - from[1],
               z = double(to[2]) - from[2];
  const double length = std::sqrt(x * x + y * y + z * z);
  if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0, false};
  return {x / length, y / length, z / length, true};
}

double angleBetween(const Direction& a, const Direction& b) {
  return std::acos(std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0, 1.0));
}

// The corner of a quad whose inner angle is more than half a turn: there the
// diagonal to the opposite corner lies outside the smaller angle between the
// corner's two sides, so the angles from each side to the diagonal add up to
// more than half a turn. 0 when there is none (a convex or degenerate quad).
std::uint32_t reflexCorner(const float* positions, const std::uint32_t* ring) {
  constexpr double kHalfTurn = 3.14159265358979;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const float* at = positions + 3 * std::size_t{ring[i]};
    const Direction right = unitFrom(at, positions + 3 * std::size_t{ring[(i + 1) % 4]});
    const Direction diagonal = unitFrom(at, positions + 3 * std::size_t{ring[(i + 2) % 4]});
    const Direction left = unitFrom(at, positions + 3 * std::size_t{ring[(i + 3) % 4]});
    if (!right.valid || !diagonal.valid || !left.valid) continue;
    if (angleBetween(left, diagonal) + angleBetween(right, diagonal) > kHalfTurn) return i;
  }
  return 0;
}

}  // namespace

void splitRing(const float* positions, const std::uint32_t* ring, std::uint32_t size,
               std::vector<std::uint32_t>& out) {
  if (size < 3) return;
  if (size <= 4) {
    const std::uint32_t start = size == 4 ? reflexCorner(positions, ring) : 0;
    for (std::uint32_t k = 1; k + 1 < size; ++k)
      out.insert(out.end(), {start, (start + k) % size, (start + k + 1) % size});
    return;
  }
  // Triangles cut off at either end of the ring in turn, each keeping the
  // ring's orientation, so no corner gets more than four neighbours: a fan
  // would give its hub as many edges as the polygon has corners, which makes
  // linking, conversion and refinement around it quadratic.
  std::uint32_t low = 0;
  std::uint32_t high = size - 1;
  for (bool atLow = true; high - low > 1; atLow = !atLow) {
    if (atLow) {
      out.insert(out.end(), {low, low + 1, high});
      ++low;
    } else {
      out.insert(out.end(), {low, high - 1, high});
      --high;
    }
  }
}

namespace {

// The vertex of each position: its own (the file's numbering), or with
// welding the first position of its value. Returns the number of vertices.
std::size_t numberPositions(const PolygonSoup& soup, std::vector<std::uint32_t>& vertexOf) {
  const std::size_t positionCount = soup.positions.size() / 3;
  vertexOf.resize(positionCount);
  if (!soup.weldPositions) {
    for (std::size_t i = 0; i < positionCount; ++i) vertexOf[i] = static_cast<std::uint32_t>(i);
    return positionCount;
  }
  std::unordered_map<PositionKey, std::uint32_t, PositionHash> welded;
  welded.reserve(positionCount);
  for (std::size_t i = 0; i < positionCount; ++i) {
    const auto [found, fresh] = welded.try_emplace(keyOf(&soup.positions[3 * i]),
                                                   static_cast<std::uint32_t>(welded.size()));
    vertexOf[i] = found->second;
  }
  return welded.size();
}

// Calls `use` with the vertices of every triangle the soup yields, in order.
// Points and lines are not faces; a triangle with two corners on one vertex
// (repeated in the file, or made so by welding) would put an edge from a
// vertex to itself into the mesh and is left out.
template <typename Use>
void forEachTriangle(const PolygonSoup& soup, const std::vector<std::uint32_t>& vertexOf, Use use) {
  const std::size_t positionCount = vertexOf.size();
  std::size_t first = 0;
  std::vector<std::uint32_t> triangles;
  for (const std::uint32_t size : soup.ringSizes) {
    const std::uint32_t* ring = soup.corners.data() + first;
    first += size;
    if (size < 3 || first > soup.corners.size()) continue;
    if (std::any_of(ring, ring + size, [&](std::uint32_t k) { return k >= positionCount; }))
      continue;
    triangles.clear();
    splitRing(soup.positions.data(), ring, size, triangles);
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
      const std::uint32_t a = vertexOf[ring[triangles[t]]];
      const std::uint32_t b = vertexOf[ring[triangles[t + 1]]];
      const std::uint32_t c = vertexOf[ring[triangles[t + 2]]];
      if (a == b || b == c || a == c) continue;
      use(a, b, c);
    }
  }
}

}  // namespace

std::size_t readableTriangleCount(const PolygonSoup& soup) {
  std::vector<std::uint32_t> vertexOf;
  numberPositions(soup, vertexOf);
  std::size_t count = 0;
  forEachTriangle(soup, vertexOf, [&](std::uint32_t, std::uint32_t, std::uint32_t) { ++count; });
  return count;
}

PpdPtr buildSoupMesh(const PolygonSoup& soup, const std::string& path, std::string* error) {
  if (soup.positions.size() / 3 + soup.corners.size() >
      std::numeric_limits<std::int32_t>::max() - 1) {
    if (error) *error = path + ": the mesh is too large";
    return nullptr;
  }
  PpdPtr ppd(createPpd());
  if (!ppd) throw std::bad_alloc();
  Solid* solid = createSolid(ppd.get());
  Part* part = createPart(ppd.get());

  // One vertex per position in file order (the file's own numbering), or per
  // distinct position in order of first appearance when welding.
  std::vector<std::uint32_t> vertexOf;
  std::vector<Vertex*> table(numberPositions(soup, vertexOf), nullptr);
  for (std::size_t i = 0; i < vertexOf.size(); ++i) {
    Vertex*& slot = table[vertexOf[i]];
    if (slot) continue;
    const float* p = &soup.positions[3 * i];
    slot = createVertex(ppd.get());
    if (!slot) throw std::bad_alloc();
    slot->solid = solid;
    slot->position = {p[0], p[1], p[2]};
  }

  // Which vertices a face uses: they are the ones the topology passes keep.
  std::vector<bool> used(table.size(), false);
  forEachTriangle(soup, vertexOf, [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    used[a] = used[b] = used[c] = true;
    Face* out = createFace(ppd.get());
    if (!out) throw std::bad_alloc();
    out->solid = solid;
    out->part = part;
    for (const std::uint32_t k : {a, b, c}) {
      HalfEdge* h = appendHalfEdge(out, ppd.get());
      if (!h) throw std::bad_alloc();
      h->vertex = table[k];
    }
  });
  // An open that shows nothing is a failed open.
  if (ppd->faceCount == 0) {
    if (error) *error = path + ": holds no faces";
    return nullptr;
  }
  finishMesh(ppd.get());
  // The tags, on vertices a face uses (the others are gone with the
  // topology passes).
  auto kept = [&](std::uint32_t n) { return n < vertexOf.size() && used[vertexOf[n]]; };
  for (std::size_t k = 0; k + 1 < soup.creaseEdges.size(); k += 2) {
    const std::uint32_t a = soup.creaseEdges[k], b = soup.creaseEdges[k + 1];
    if (!kept(a) || !kept(b)) continue;
    Edge* e = edgeBetween(table[vertexOf[a]], table[vertexOf[b]]);
    if (e && !e->boundary) e->crease = 1;
  }
  for (const std::uint32_t v : soup.cornerVertices)
    if (kept(v)) table[vertexOf[v]]->corner = 1;
  return ppd;
}

std::string counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void NotKept::add(std::int64_t count, const char* one, const char* many) {
  if (count > 0) add(counted(count, one, many), count == 1);
}

std::string notKeptWarning(const std::string& path, const NotKept& notKept) {
  const std::vector<NotKept::Item>& items = notKept.items;
  if (items.empty()) return {};
  std::string text = path + ": ";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) text += k + 1 == items.size() ? " and " : ", ";
    text += items[k].text;
  }
  const bool one = items.size() == 1 && items[0].singular;
  return text + (one ? " is not kept" : " are not kept");
}

bool readRegularFile(const std::string& path, std::string* data, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (error)
      *error = path + (std::filesystem::exists(path, ec) ? ": not a file" : ": cannot be read");
    return false;
  }
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  bool ok = std::fseek(in, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(in) : -1;
  ok = ok && size >= 0 && std::fseek(in, 0, SEEK_SET) == 0;
  if (ok) {
    data->resize(static_cast<std::size_t>(size));
    ok = std::fread(data->data(), 1, data->size(), in) == data->size();
  }
  std::fclose(in);
  if (!ok && error) *error = path + ": cannot be read";
  return ok;
}

std::size_t textStart(std::string_view data) { return data.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; }

RealStatus parseCoordinate(std::string_view word, float& value) {
  const char* first = word.data();
  const char* last = first + word.size();
  // from_chars takes no "+"; "+-1" is no number.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return RealStatus::kNotANumber;
  }
  if (first == last) return RealStatus::kNotANumber;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::invalid_argument || ptr != last) return RealStatus::kNotANumber;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a float; a long double tells which (beyond
    // its own range too, the sign of the exponent does).
    long double wide = 0;
    const std::string_view digits(first, static_cast<std::size_t>(last - first));
    bool tiny;
    if (std::from_chars(first, last, wide).ec == std::errc()) {
      tiny = std::fabs(wide) < 1;
    } else {
      const std::size_t exponent = digits.find_first_of("eE");
      tiny = exponent != std::string_view::npos && exponent + 1 < digits.size() &&
             digits[exponent + 1] == '-';
    }
    if (!tiny) return RealStatus::kOutOfRange;
    value = *first == '-' ? -0.0f : 0.0f;
    return RealStatus::kOk;
  }
  if (!std::isfinite(value)) return RealStatus::kNotFinite;
  return RealStatus::kOk;
}

std::string coordinateProblem(std::string_view word, RealStatus status, const char* what) {
  std::string shown = what;
  shown += ' ';
  shown += shownWord(word);
  switch (status) {
    case RealStatus::kNotFinite:
      return shown + " is not a finite number";
    case RealStatus::kOutOfRange:
      return shown + " is out of range for a single-precision float";
    case RealStatus::kNotANumber:
    case RealStatus::kOk:
      break;
  }
  return shown + " is not a number";
}

std::string shownWord(std::string_view word) {
  constexpr std::size_t kLongest = 40;
  std::string text(1, '"');
  for (char c : word.substr(0, kLongest))
    text += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  if (word.size() > kLongest) text += "...";
  text += '"';
  return text;
}

}  // namespace quorvel
