// An OpenMesh triangle mesh with double-precision points (Quorvel computes in
// double too), filled from plain triangle arrays and read back into them.
#pragma once

#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Core/System/omstream.hh>

#include "bench_mesh.h"

namespace bench {

struct OpenMeshDoubleTraits : public OpenMesh::DefaultTraits {
  typedef OpenMesh::Vec3d Point;
  typedef OpenMesh::Vec3d Normal;
};
using OmMesh = OpenMesh::TriMesh_ArrayKernelT<OpenMeshDoubleTraits>;

struct OmLoadCounts {
  std::size_t facesDropped = 0;     // add_face refused them: non-manifold or misoriented
  std::size_t isolatedRemoved = 0;  // vertices left without a face
};

// OpenMesh refuses faces that would make an edge or vertex non-manifold (it
// reports them on its own error stream, which is muted here and counted
// instead). Vertices that no face keeps are deleted, as Quorvel's reader
// deletes them, so that a vertex target means the same on both sides.
inline OmLoadCounts fillOpenMesh(const TriangleArrays& arrays, OmMesh* mesh) {
  OmLoadCounts counts;
  omerr().disable();
  std::vector<OmMesh::VertexHandle> handles(arrays.vertexCount());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    handles[i] = mesh->add_vertex(
        OmMesh::Point(arrays.points[3 * i], arrays.points[3 * i + 1], arrays.points[3 * i + 2]));
  }
  for (std::size_t t = 0; t < arrays.triangleCount(); ++t) {
    const std::uint32_t* c = &arrays.triangles[3 * t];
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2] ||
        !mesh->add_face(handles[c[0]], handles[c[1]], handles[c[2]]).is_valid()) {
      ++counts.facesDropped;
    }
  }
  mesh->request_vertex_status();
  for (OmMesh::VertexHandle v : mesh->vertices()) {
    if (mesh->is_isolated(v)) {
      mesh->delete_vertex(v, false);
      ++counts.isolatedRemoved;
    }
  }
  mesh->garbage_collection();
  mesh->release_vertex_status();
  omerr().enable();
  return counts;
}

inline TriangleArrays openMeshArrays(const OmMesh& mesh) {
  TriangleArrays arrays;
  arrays.points.reserve(3 * mesh.n_vertices());
  for (OmMesh::VertexHandle v : mesh.vertices()) {
    const OmMesh::Point& p = mesh.point(v);
    arrays.points.insert(arrays.points.end(), {p[0], p[1], p[2]});
  }
  arrays.triangles.reserve(3 * mesh.n_faces());
  for (OmMesh::FaceHandle f : mesh.faces()) {
    for (OmMesh::VertexHandle v : mesh.fv_range(f)) {
      arrays.triangles.push_back(static_cast<std::uint32_t>(v.idx()));
    }
  }
  return arrays;
}

}  // namespace bench
