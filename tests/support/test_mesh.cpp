// Shared test fixtures.
#include "test_mesh.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quorvel::test {

// All vertices are made before the first face, so a corner number is an index into vs; a number
// out of range, negative ones included, makes at() throw. The passes over the whole mesh come
// after the last face, because only then is it settled how many faces meet at an edge.
PpdPtr makeMesh(const std::vector<Vector3>& points, const std::vector<std::vector<int>>& faces) {
  PpdPtr ppd(createPpd());
  Solid* solid = createSolid(ppd.get());
  Part* part = createPart(ppd.get());
  std::vector<Vertex*> vs;
  for (const Vector3& p : points) {
    Vertex* v = createVertex(ppd.get());
    v->position = p;
    v->solid = solid;
    vs.push_back(v);
  }
  for (const auto& corners : faces) {
    Face* f = createFace(ppd.get());
    f->solid = solid;
    f->part = part;
    // The corners are appended in the given order, which fixes the face's winding, and the ring is
    // complete before its edges are linked.
    for (int c : corners) appendHalfEdge(f, ppd.get())->vertex = vs.at(static_cast<size_t>(c));
    linkFaceEdges(f, ppd.get());
  }
  removeIsolatedVertices(ppd.get());
  markBoundary(ppd.get());
  anchorBoundaryVertices(ppd.get());
  computeBboxDiagonal(ppd.get());
  return ppd;
}

// Each face is wound counterclockwise seen from outside, so an edge runs in opposite directions in
// its two faces: 1 to 0 in the first face, 0 to 1 in the second.
PpdPtr makeTetrahedron() {
  return makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                  {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
}

PpdPtr makeGrid(int n, double bump) {
  std::vector<Vector3> pts;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = double(i) / n, y = double(j) / n;
      pts.push_back({x, y, bump * std::sin(3.1 * x) * std::cos(2.3 * y)});
    }
  std::vector<std::vector<int>> tris;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Points are stored row by row with n + 1 to a row. For n = 3 and i = j = 1 the square is a
      // = 5, b = 6, c = 9, d = 10, split along the diagonal from 5 to 10.
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      tris.push_back({a, b, d});
      tris.push_back({a, d, c});
    }
  return makeMesh(pts, tris);
}

// The north pole is point 0, the rings follow from north to south, and the south pole comes last.
// 12 rings and 16 segments give 11 * 16 + 2 = 178 vertices and 16 + 320 + 16 = 352 faces.
PpdPtr makeSphere(int rings, int segments) {
  std::vector<Vector3> pts{{0, 0, 1}};
  for (int r = 1; r < rings; ++r) {
    const double t = 3.14159265358979 * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double p = 2 * 3.14159265358979 * s / segments;
      pts.push_back({std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)});
    }
  }
  pts.push_back({0, 0, -1});
  const int south = static_cast<int>(pts.size()) - 1;
  // Valid for r from 1 to rings - 1. The modulo closes the seam: with 16 segments at(1, 16) is 1
  // again, while at(2, 0) is 17.
  auto at = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  std::vector<std::vector<int>> tris;
  for (int s = 0; s < segments; ++s) tris.push_back({0, at(1, s), at(1, s + 1)});
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      tris.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      tris.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  // The south fan takes s + 1 before s, the reverse of the north fan, so that its faces point
  // outwards too.
  for (int s = 0; s < segments; ++s) tris.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
  return makeMesh(pts, tris);
}

PpdPtr makeOctahedronOnReusedSlots() {
  PpdPtr ppd(createPpd());
  Solid* solid = createSolid(ppd.get());
  Part* part = createPart(ppd.get());
  const Vector3 points[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::vector<Vertex*> vs;
  // Slots 0 and 2 are freed and taken again by the last two vertices, so
  // the list holds slots 1, 3, 4, 5, 2, 0.
  Vertex* spare0 = createVertex(ppd.get());
  vs.push_back(createVertex(ppd.get()));
  Vertex* spare1 = createVertex(ppd.get());
  vs.push_back(createVertex(ppd.get()));
  vs.push_back(createVertex(ppd.get()));
  vs.push_back(createVertex(ppd.get()));
  // The deletes must follow the fourth kept vertex, or a kept vertex would take a freed slot too
  // early. The slot freed last is taken first: vs[4], the +z point, gets slot 2 and vs[5], the -z
  // point, gets slot 0.
  deleteVertex(spare0, ppd.get());
  deleteVertex(spare1, ppd.get());
  vs.push_back(createVertex(ppd.get()));
  vs.push_back(createVertex(ppd.get()));
  for (std::size_t k = 0; k < vs.size(); ++k) {
    vs[k]->position = points[k];
    vs[k]->solid = solid;
  }
  const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                           {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (const auto& corners : faces) {
    Face* f = createFace(ppd.get());
    f->solid = solid;
    f->part = part;
    for (int c : corners) appendHalfEdge(f, ppd.get())->vertex = vs[static_cast<std::size_t>(c)];
    linkFaceEdges(f, ppd.get());
  }
  markBoundary(ppd.get());
  anchorBoundaryVertices(ppd.get());
  computeBboxDiagonal(ppd.get());
  return ppd;
}

std::vector<Vector3> vertexPositions(const Ppd* ppd) {
  std::vector<Vector3> points;
  for (const Vertex* v : vertexList(ppd)) points.push_back(v->position);
  return points;
}

std::vector<std::vector<int>> faceCorners(const Ppd* ppd) {
  // Translates a pool slot into the vertex's place in the list; slots without a listed vertex stay
  // at -1. On the octahedron above, slot 1 becomes 0 and slot 0 becomes 5.
  std::vector<int> numbers(ppd->vertexPool.slotCount(), -1);
  int n = 0;
  for (const Vertex* v : vertexList(ppd))
    numbers[ppd->vertexPool.slot(v)] = n++;
  std::vector<std::vector<int>> out;
  for (const Face* f : faceList(ppd)) {
    std::vector<int> ring;
    const HalfEdge* h = f->firstHalfEdge;
    for (int i = 0; i < f->halfEdgeCount; ++i, h = h->next)
      ring.push_back(numbers[ppd->vertexPool.slot(h->vertex)]);
    out.push_back(ring);
  }
  return out;
}

// Two meshes compare equal here only if their faces come in the same order and start at the same
// corner.
std::vector<std::vector<std::array<double, 3>>> cornerPositions(const Ppd* ppd) {
  std::vector<std::vector<std::array<double, 3>>> out;
  for (const Face* f : faceList(ppd)) {
    std::vector<std::array<double, 3>> ring;
    const HalfEdge* h = f->firstHalfEdge;
    for (int i = 0; i < f->halfEdgeCount; ++i, h = h->next)
      ring.push_back({h->vertex->position.x, h->vertex->position.y, h->vertex->position.z});
    out.push_back(ring);
  }
  return out;
}

std::string dataPath(const std::string& relative) {
  return std::string(QUORVEL_SOURCE_DIR) + "/../shared/data/" + relative;
}

std::string outputPath(const std::string& name) {
  // ctest runs every test as its own process, many at once: each test gets a
  // folder of its own so that no two write the same file.
  std::string dir = QUORVEL_TEST_OUTPUT;
  // Outside a running test there is no test info, and the path lies directly in the base folder.
  // Names of parameterised tests contain slashes, which are replaced so that the folder stays a
  // single level.
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::string folder = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : folder)
      if (c == '/') c = '_';
    dir += "/" + folder;
  }
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

// Binary mode keeps line ends as they are stored. A file that cannot be opened gives an empty
// string.
std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  // The directory iterator promises no order, so the names are sorted to make comparisons
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

PpdPtr makeDamagedSphere() {
  PpdPtr sphere = makeSphere(12, 16);
  std::vector<std::vector<int>> faces = faceCorners(sphere.get());
  // Swapping two corners turns {0, 2, 3} into {0, 3, 2}, which reverses the winding and leaves the
  // vertices alone.
  std::swap(faces[1][1], faces[1][2]);
  faces.push_back(faces[0]);
  return makeMesh(vertexPositions(sphere.get()), faces);
}

}  // namespace quorvel::test
