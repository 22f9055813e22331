// Shared test fixtures: small meshes built in code, paths to the real data
// and to the build tree's output folder, and the mesh-invariant assertion.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "model/mesh.h"
#include "model/topology.h"

namespace quorvel::test {

// A mesh with one solid and one part, faces linked as the SMF reader links
// them (linkFaceEdges per face, then the boundary passes and the diagonal).
// Faces may have any number of corners; corner numbers are 0-based.
PpdPtr makeMesh(const std::vector<Vector3>& points, const std::vector<std::vector<int>>& faces);

PpdPtr makeTetrahedron();                  // closed, 4 vertices
PpdPtr makeGrid(int n, double bump = 0.0);  // (n+1)^2 vertices, open square
PpdPtr makeSphere(int rings, int segments);  // closed UV sphere
// A closed octahedron (6 vertices at the unit axes, 8 faces) whose vertices
// sit in pool slots out of list order (freed slots taken again by vertices
// made later): numbering by slot instead of by list order shows here.
PpdPtr makeOctahedronOnReusedSlots();
// makeSphere(12, 16) with its second face written the other way round and
// its first face written twice: a misoriented spot and a duplicate face.
PpdPtr makeDamagedSphere();

// The vertex positions in list order and every face's corners as 0-based
// numbers in that order: what makeMesh takes to build the same mesh again.
std::vector<Vector3> vertexPositions(const Ppd* ppd);
std::vector<std::vector<int>> faceCorners(const Ppd* ppd);
// Every face's corners as positions {x, y, z}, whatever the vertex numbering.
std::vector<std::vector<std::array<double, 3>>> cornerPositions(const Ppd* ppd);

// ../shared/data/<relative>, resolved from the project root.
std::string dataPath(const std::string& relative);
// A path in this test's own folder below the build tree's test-output
// folder (the folder exists).
std::string outputPath(const std::string& name);
std::string readFileText(const std::string& path);
void writeFileText(const std::string& path, const std::string& text);
// The names of the entries of a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder);

}  // namespace quorvel::test

// Fails the test with every violated invariant listed.
#define EXPECT_MESH_SOUND(ppd)                                         \
  do {                                                                 \
    const auto problems_ = ::quorvel::checkPpd(ppd);                   \
    std::string joined_;                                               \
    for (const auto& p_ : problems_) joined_ += p_ + "\n";             \
    EXPECT_TRUE(problems_.empty()) << joined_;                         \
  } while (0)
