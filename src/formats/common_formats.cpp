// OBJ, PLY, OFF and STL: read by our own strict readers (obj_file.cpp,
// ply_file.cpp, off_file.cpp, stl_file.cpp, all built into a mesh by
// polygon_soup.cpp); OBJ, PLY and STL written through Assimp's exporters and
// OFF written here. This is the only file in the project that includes
// Assimp headers, and it uses them for writing only.
#include "formats/common_formats.h"

#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Exporter.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "formats/ply_file.h"
#include "formats/polygon_soup.h"
#include "formats/text_writer.h"
#include "model/safe_file.h"

namespace quorvel {

namespace {

std::string lowerExtension(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// --- writing -------------------------------------------------------------------

// The written number of each vertex: its position in the vertex list (0, 1,
// ...), kept by pool slot so that writing leaves the mesh untouched.
class VertexNumbers {
 public:
  explicit VertexNumbers(const Ppd* ppd) : ppd_(ppd), numbers_(ppd->vertexPool.slotCount(), 0) {
    std::uint32_t n = 0;
    for (const Vertex* v : vertexList(ppd))
      numbers_[ppd->vertexPool.slot(v)] = n++;
  }
  [[nodiscard]] std::uint32_t of(const Vertex* v) const {
    return numbers_[ppd_->vertexPool.slot(v)];
  }

 private:
  const Ppd* ppd_;
  std::vector<std::uint32_t> numbers_;
};

// The most corners a face of the format can hold: STL holds triangles only,
// and Assimp's PLY exporter writes a face's corner count as one byte.
std::size_t maxCornersOf(const std::string& ext) {
  return ext == ".stl" ? 3 : ext == ".ply" ? 255 : std::numeric_limits<std::size_t>::max();
}

// A scene of one mesh holding every vertex and face in list order. Assimp
// stores single-precision coordinates, so written OBJ, PLY and STL files
// keep about seven significant digits. A face with more corners than the
// format holds is fanned around its first corner.
aiScene* sceneOf(const Ppd* ppd, const VertexNumbers& numbers, std::size_t maxCorners) {
  auto* mesh = new aiMesh;
  mesh->mNumVertices = static_cast<unsigned>(ppd->vertexCount);
  mesh->mVertices = new aiVector3D[mesh->mNumVertices > 0 ? mesh->mNumVertices : 1];
  unsigned i = 0;
  for (const Vertex* v : vertexList(ppd)) {
    if (i >= mesh->mNumVertices) break;
    mesh->mVertices[i++] =
        aiVector3D(static_cast<ai_real>(v->position.x), static_cast<ai_real>(v->position.y),
                   static_cast<ai_real>(v->position.z));
  }

  std::vector<std::vector<unsigned>> faces;
  faces.reserve(static_cast<std::size_t>(ppd->faceCount));
  std::vector<unsigned> ring;
  unsigned types = 0;
  for (const Face* f : faceList(ppd)) {
    ring.clear();
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next)
      if (h->vertex) ring.push_back(numbers.of(h->vertex));
    if (ring.size() < 3) continue;
    if (ring.size() > maxCorners || ring.size() == 3) {
      for (std::size_t k = 1; k + 1 < ring.size(); ++k)
        faces.push_back({ring[0], ring[k], ring[k + 1]});
      types |= aiPrimitiveType_TRIANGLE;
    } else {
      faces.push_back(ring);
      types |= aiPrimitiveType_POLYGON;
    }
  }
  mesh->mNumFaces = static_cast<unsigned>(faces.size());
  mesh->mFaces = new aiFace[faces.empty() ? 1 : faces.size()];
  for (std::size_t k = 0; k < faces.size(); ++k) {
    aiFace& face = mesh->mFaces[k];
    face.mNumIndices = static_cast<unsigned>(faces[k].size());
    face.mIndices = new unsigned[face.mNumIndices];
    std::copy(faces[k].begin(), faces[k].end(), face.mIndices);
  }
  mesh->mPrimitiveTypes = types ? types : unsigned{aiPrimitiveType_TRIANGLE};
  mesh->mMaterialIndex = 0;

  auto* scene = new aiScene;
  scene->mNumMeshes = 1;
  scene->mMeshes = new aiMesh* [1] { mesh };
  scene->mNumMaterials = 1;
  scene->mMaterials = new aiMaterial* [1] { new aiMaterial };
  scene->mRootNode = new aiNode;
  scene->mRootNode->mNumMeshes = 1;
  scene->mRootNode->mMeshes = new unsigned[1]{0};
  return scene;
}

void appendNumber(std::string& out, double value) {
  char buf[32];
  // Shortest text that reads back as the same double.
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

// The corners of a face that can be written: those with a vertex. A face
// with fewer than three of them is not written (no reader takes it).
void writtenRing(const Face* f, const VertexNumbers& numbers, std::vector<std::uint32_t>& ring) {
  ring.clear();
  const HalfEdge* h = f->firstHalfEdge;
  for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next)
    if (h->vertex) ring.push_back(numbers.of(h->vertex));
}

// Assimp has no OFF exporter; OFF is simple enough to write here, with the
// full double precision.
bool writeOff(const std::string& path, const Ppd* ppd, const VertexNumbers& numbers,
              std::int64_t faces, std::string* error) {
  SafeFileWriter writer(path);
  if (!openForWriting(writer, path, error)) return false;
  std::string text =
      "OFF\n" + std::to_string(ppd->vertexCount) + " " + std::to_string(faces) + " 0\n";
  for (const Vertex* v : vertexList(ppd)) {
    appendNumber(text, v->position.x);
    text += ' ';
    appendNumber(text, v->position.y);
    text += ' ';
    appendNumber(text, v->position.z);
    text += '\n';
    if (text.size() > (1u << 16)) {
      writer.write(text);
      text.clear();
    }
  }
  std::vector<std::uint32_t> ring;
  for (const Face* f : faceList(ppd)) {
    writtenRing(f, numbers, ring);
    if (ring.size() < 3) continue;
    text += std::to_string(ring.size());
    for (const std::uint32_t k : ring) {
      text += ' ';
      text += std::to_string(k);
    }
    text += '\n';
    if (text.size() > (1u << 16)) {
      writer.write(text);
      text.clear();
    }
  }
  writer.write(text);
  if (writer.commit()) return true;
  if (error) *error = writer.errorText();
  return false;
}

// Why the readers would refuse the file written from this mesh, or empty.
// The readers take single-precision coordinates and need at least one
// triangle without a repeated vertex; OBJ and STL files hold positions, not
// vertices (Assimp's OBJ exporter writes one "v" line per distinct
// position), so there two vertices at one position are one.
std::string unreadableBecause(const Ppd* ppd, const VertexNumbers& numbers, bool byPosition,
                              std::size_t maxCorners, std::int64_t* faces) {
  PolygonSoup soup;
  soup.weldPositions = byPosition;
  soup.positions.reserve(3 * static_cast<std::size_t>(ppd->vertexCount));
  std::int64_t number = 1;
  for (const Vertex* v : vertexList(ppd)) {
    for (const double c : {v->position.x, v->position.y, v->position.z}) {
      if (!std::isfinite(c))
        return "vertex " + std::to_string(number) + " has a coordinate that is not a finite number";
      if (std::fabs(c) > std::numeric_limits<float>::max())
        return "vertex " + std::to_string(number) +
               " has a coordinate beyond single precision, which the file cannot hold";
      soup.positions.push_back(static_cast<float>(c));
    }
    ++number;
  }
  std::vector<std::uint32_t> ring;
  *faces = 0;
  for (const Face* f : faceList(ppd)) {
    writtenRing(f, numbers, ring);
    if (ring.size() < 3) continue;
    ++*faces;
    if (ring.size() > maxCorners) {
      for (std::size_t k = 1; k + 1 < ring.size(); ++k) {
        soup.corners.insert(soup.corners.end(), {ring[0], ring[k], ring[k + 1]});
        soup.ringSizes.push_back(3);
      }
    } else {
      soup.corners.insert(soup.corners.end(), ring.begin(), ring.end());
      soup.ringSizes.push_back(static_cast<std::uint32_t>(ring.size()));
    }
  }
  if (*faces == 0) return "the mesh has no faces";
  if (readableTriangleCount(soup) == 0)
    return byPosition
               ? "every face has two corners at one position, so the file would hold no faces"
               : "every face has two corners on one vertex, so the file would hold no faces";
  return {};
}

bool writeScene(const std::string& path, const Ppd* ppd, std::string* error) {
  const std::string ext = lowerExtension(path);
  // "objnomtl": the mesh has no material worth a .mtl file beside it, and a
  // second file could not be replaced together with the first.
  const char* format = ext == ".obj"   ? "objnomtl"
                       : ext == ".ply" ? "plyb"
                       : ext == ".stl" ? "stlb"
                       : ext == ".off" ? ""
                                       : nullptr;
  if (!format) {
    if (error) *error = "cannot write " + path + ": not an OBJ, PLY, OFF or STL file name";
    return false;
  }
  if (ppd->vertexCount > std::numeric_limits<std::int32_t>::max() - 1) {
    if (error) *error = "cannot write " + path + ": the mesh is too large";
    return false;
  }
  const VertexNumbers numbers(ppd);
  std::int64_t faces = 0;
  const std::string problem =
      unreadableBecause(ppd, numbers, ext == ".obj" || ext == ".stl", maxCornersOf(ext), &faces);
  if (!problem.empty()) {
    if (error) *error = "cannot write " + path + ": " + problem;
    return false;
  }
  if (ext == ".off") return writeOff(path, ppd, numbers, faces, error);

  aiScene* scene = sceneOf(ppd, numbers, maxCornersOf(ext));
  Assimp::Exporter exporter;
  const aiExportDataBlob* blob = exporter.ExportToBlob(scene, format);
  bool ok = false;
  if (blob) {
    // The exporter writes to memory; the file itself goes through a
    // temporary file that replaces the target only when complete.
    SafeFileWriter writer(path);
    if (openForWriting(writer, path, error)) {
      writer.write(static_cast<const char*>(blob->data), blob->size);
      ok = writer.commit();
      if (!ok && error) *error = writer.errorText();
    }
  } else if (error) {
    const std::string reason = shownWord(exporter.GetErrorString());
    *error = "cannot write " + path + ": the exporter failed" +
             (reason.size() > 2 ? " (" + reason.substr(1, reason.size() - 2) + ")" : "");
  }
  delete scene;
  return ok;
}

}  // namespace

bool isCommonMeshExtension(const std::string& path) {
  const std::string ext = lowerExtension(path);
  return ext == ".obj" || ext == ".ply" || ext == ".off" || ext == ".stl";
}

// Nothing thrown inside (memory running out while a mesh is built) leaves
// the library.
PpdPtr readCommonMesh(const std::string& path, std::string* error) {
  if (error) error->clear();
  try {
    const std::string ext = lowerExtension(path);
    PolygonSoup soup;
    const bool read = ext == ".ply"   ? readPlySoup(path, &soup, error)
                      : ext == ".obj" ? readObjSoup(path, &soup, error)
                      : ext == ".off" ? readOffSoup(path, &soup, error)
                      : ext == ".stl" ? readStlSoup(path, &soup, error)
                                      : false;
    if (!read) {
      if (error && error->empty()) *error = path + ": not an OBJ, PLY, OFF or STL file name";
      return nullptr;
    }
    return buildSoupMesh(soup, path, error);
  } catch (const std::exception& e) {
    if (error) *error = path + ": " + e.what();
    return nullptr;
  }
}

bool writeCommonMesh(const std::string& path, const Ppd* ppd, std::string* error) {
  if (error) error->clear();
  if (!ppd) {
    if (error) *error = "cannot write " + path + ": no mesh";
    return false;
  }
  try {
    return writeScene(path, ppd, error);
  } catch (const std::exception& e) {
    if (error) *error = "cannot write " + path + ": " + e.what();
    return false;
  }
}

}  // namespace quorvel
