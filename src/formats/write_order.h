// The order in which the PPD and SMF writers emit a mesh: vertices and
// normals solid by solid, faces solid by solid and part by part, each in list
// order within its group. Found by counting sorts, so a mesh with many solids
// and parts costs no nested walks over the whole lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/mesh.h"

namespace quorvel {

// Consecutive written faces of one solid and one part.
struct FaceRun {
  std::int32_t solid;  // ordinals in the solid and part lists
  std::int32_t part;
  std::int32_t count;  // at least 1
};

struct WriteOrder {
  std::int32_t solidCount = 0;  // solids and parts in list order
  std::int32_t partCount = 0;
  std::vector<Vertex*> vertices;  // written vertices; each has index = 1, 2, ...
  std::vector<Normal*> normals;   // written normals; each has index = 1, 2, ...
  std::vector<Face*> faces;       // written faces in face-block order
  std::vector<std::int32_t> verticesPerSolid;
  std::vector<std::int32_t> normalsPerSolid;
  std::vector<std::int32_t> facesPerSolid;
  // Filled only on request (the PPD solid and part blocks need them): the
  // runs of faces of one solid and part in face-block order (solid by
  // solid, part by part), and the number of parts that belong to each
  // solid. Both grow
  // with what the mesh holds, never with solids times parts.
  std::vector<FaceRun> faceRuns;
  std::vector<std::int32_t> partsPerSolid;
};

// Numbers the written entities and sets every other vertex's and normal's
// index to -1, so that no stale number from an earlier pass can be written.
// False with `error` set when what would be written cannot be read back: a
// coordinate that is not finite, vertices whose bounding box cannot be
// measured, a corner whose vertex is not written, or (when the mesh has
// normals) a corner without a written normal.
[[nodiscard]] bool orderForWriting(Ppd* ppd, bool withNormals, bool withPartCounts,
                                   WriteOrder& order, std::string* error);

}  // namespace quorvel
