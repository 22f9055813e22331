// Temporary SMF loading through makeMesh (which links faces as the SMF
// reader does) until the formats library is in.
#include "mesh_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_mesh.h"

namespace quorvel::test {

PpdPtr loadMesh(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  std::vector<Vector3> points;
  std::vector<std::vector<int>> faces;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == 'v' && line[1] == ' ') {
      Vector3 p;
      if (std::sscanf(line + 2, "%lf %lf %lf", &p.x, &p.y, &p.z) == 3) points.push_back(p);
    } else if (line[0] == 'f' && line[1] == ' ') {
      std::vector<int> face;
      char* s = line + 2;
      char* end;
      for (long k = std::strtol(s, &end, 10); end != s; k = std::strtol(s, &end, 10)) {
        face.push_back(static_cast<int>(k - 1));
        s = end;
      }
      faces.push_back(face);
    }
  }
  std::fclose(f);
  return makeMesh(points, faces);
}

}  // namespace quorvel::test
