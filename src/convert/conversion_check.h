// The conversion's own debug checker: the state a running conversion keeps
// beside the mesh, checked against the mesh. Internal to the conversion
// library and its tests, which run it after every collapse.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "convert/convert_internal.h"

namespace quorvel {

// Every disagreement between the state and the mesh, as readable sentences
// (empty when they agree): corner counts against the faces, the heap order,
// each queued edge's entry pointing back, and no entry left for a deleted
// edge. Linear in the mesh.
[[nodiscard]] std::vector<std::string> checkConversionState(const Ppd* ppd,
                                                            const ConversionState& state,
                                                            std::size_t maxReports = 20);
// The same around one vertex (a collapse's survivor): its corner count, its
// neighbours' fans, the entries of its edges; cheap enough for every collapse.
[[nodiscard]] std::vector<std::string> checkConversionStateAround(const Ppd* ppd,
                                                                  const ConversionState& state,
                                                                  const Vertex* v,
                                                                  std::size_t maxReports = 20);

}  // namespace quorvel
