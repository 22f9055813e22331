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
  std::vector<const Vertex*> vertices;  // written vertices, numbered 1, 2, ... in this order
  std::vector<const Normal*> normals;   // written normals, numbered 1, 2, ... in this order
  std::vector<const Face*> faces;       // written faces in face-block order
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

  // The written number of a vertex or normal of the ordered mesh, or 0 for
  // one that is not written.
  [[nodiscard]] std::int32_t number(const Vertex* v) const {
    const std::uint32_t slot = mesh->vertexPool.slot(v);
    return slot < vertexNumbers.size() ? vertexNumbers[slot] : 0;
  }
  [[nodiscard]] std::int32_t number(const Normal* n) const {
    const std::uint32_t slot = mesh->normalPool.slot(n);
    return slot < normalNumbers.size() ? normalNumbers[slot] : 0;
  }

  // Written numbers by pool slot (0: not written). The numbers live here and
  // not in the records, so ordering reads the mesh without changing it.
  const Ppd* mesh = nullptr;
  std::vector<std::int32_t> vertexNumbers;
  std::vector<std::int32_t> normalNumbers;
};

// Numbers the written entities (normals only with `withNormals`).
// False with `error` set when what would be written cannot be read back: a
// coordinate that is not finite, vertices whose bounding box cannot be
// measured, a corner whose vertex is not written, or (when the mesh has
// normals) a corner without a written normal.
[[nodiscard]] bool orderForWriting(const Ppd* ppd, bool withNormals, bool withPartCounts,
                                   WriteOrder& order, std::string* error);

}  // namespace quorvel
