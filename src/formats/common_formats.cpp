// OBJ, PLY, OFF, STL and glTF. The first four are read by our own strict
// readers (obj_file.cpp, ply_file.cpp, off_file.cpp, stl_file.cpp, all built
// into a mesh by polygon_soup.cpp) and written by our own writers beside
// them; glTF 2.0 (.gltf, .glb) is read through Assimp and written by
// gltf_writer.cpp. This is the only file in the project that includes Assimp
// headers.
#include "formats/common_formats.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "formats/gltf_writer.h"
#include "formats/mesh_writing.h"
#include "formats/ply_file.h"
#include "formats/polygon_soup.h"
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

bool isGltfExtension(const std::string& ext) { return ext == ".gltf" || ext == ".glb"; }

// The importer's and exporter's messages may quote a crafted file's bytes:
// printable characters only ("?" for the rest), cut short when very long.
std::string printableReason(const char* text) {
  constexpr std::size_t kLongest = 300;
  std::string shown;
  for (const char* c = text; c && *c && shown.size() < kLongest; ++c)
    shown += std::isprint(static_cast<unsigned char>(*c)) ? *c : '?';
  if (text && std::strlen(text) > kLongest) shown += "...";
  return shown;
}

std::string printableReason(const std::string& text) { return printableReason(text.c_str()); }

// --- glTF reading --------------------------------------------------------------

// The files a glTF file may make the importer open: itself, and regular
// files in its own folder or below it. A URI that leads elsewhere (an
// absolute path, "..", a device such as /dev/zero) is refused, so a
// crafted file can neither read the user's other files nor feed the
// importer an endless stream.
class GltfFolderSystem : public Assimp::DefaultIOSystem {
 public:
  explicit GltfFolderSystem(const std::string& path) {
    std::error_code ec;
    file_ = std::filesystem::weakly_canonical(path, ec);
    folder_ = file_.parent_path();
  }

  bool Exists(const char* file) const override { return allowed(file); }

  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (!allowed(file)) {
      refused_ = file;
      return nullptr;
    }
    return Assimp::DefaultIOSystem::Open(file, mode);
  }

  // The last file refused, for the message.
  [[nodiscard]] const std::string& refused() const { return refused_; }

 private:
  bool allowed(const char* file) const {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::weakly_canonical(file, ec);
    if (ec || !std::filesystem::is_regular_file(path, ec)) return false;
    if (path == file_) return true;
    const auto [end, at] = std::mismatch(folder_.begin(), folder_.end(), path.begin(), path.end());
    return end == folder_.end();
  }

  std::filesystem::path file_;
  std::filesystem::path folder_;
  mutable std::string refused_;
};

// A 4x4 matrix of Assimp's (row-major, applied to column vectors) in double.
struct Transform {
  double m[4][4];
};

Transform transformOf(const aiMatrix4x4& a) {
  const ai_real* in[4] = {&a.a1, &a.b1, &a.c1, &a.d1};
  Transform t{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = in[r][c];
  return t;
}

Transform times(const Transform& a, const Transform& b) {
  Transform t{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) t.m[r][c] += a.m[r][k] * b.m[k][c];
  return t;
}

// The triangles of every mesh the scene's nodes hold, each node's mesh
// placed by the product of the transforms from the root down to it, as
// other viewers show the model. A mesh used by two nodes appears twice.
// Points and lines are not faces and are left out.
class GltfGatherer {
 public:
  GltfGatherer(const aiScene* scene, PolygonSoup* soup) : scene_(scene), soup_(soup) {}

  bool gather(const aiNode* node, const Transform& parent, int depth, std::string* problem) {
    if (depth > kMaxDepth) {
      *problem = "the node tree is deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    const Transform placed = times(parent, transformOf(node->mTransformation));
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
      const unsigned index = node->mMeshes[k];
      if (index >= scene_->mNumMeshes || !scene_->mMeshes[index]) {
        *problem = "a node refers to mesh " + std::to_string(index) + ", which the file lacks";
        return false;
      }
      if (!addMesh(scene_->mMeshes[index], placed, problem)) return false;
    }
    for (unsigned k = 0; k < node->mNumChildren; ++k)
      if (node->mChildren[k] && !gather(node->mChildren[k], placed, depth + 1, problem))
        return false;
    return true;
  }

 private:
  // Far deeper than any model's hierarchy, and shallow enough for the stack.
  static constexpr int kMaxDepth = 1000;

  bool addMesh(const aiMesh* mesh, const Transform& t, std::string* problem) {
    const std::size_t base = soup_->positions.size() / 3;
    if (base + mesh->mNumVertices > std::numeric_limits<std::int32_t>::max() - 1) {
      *problem = "more vertices than a mesh can hold";
      return false;
    }
    if (!mesh->mVertices && mesh->mNumVertices > 0) {
      *problem = "a mesh has no positions";
      return false;
    }
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
      const aiVector3D& v = mesh->mVertices[i];
      for (int r = 0; r < 3; ++r) {
        const double c = t.m[r][0] * v.x + t.m[r][1] * v.y + t.m[r][2] * v.z + t.m[r][3];
        const float value = static_cast<float>(c);
        if (!std::isfinite(value)) {
          *problem = "a placed vertex has a coordinate that is not a finite float";
          return false;
        }
        soup_->positions.push_back(value);
      }
    }
    const std::int64_t vertices = mesh->mNumVertices;
    if (mesh->HasNormals()) soup_->notKept.add(vertices, "normal", "normals");
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_TEXTURECOORDS; ++k)
      if (mesh->HasTextureCoords(k))
        soup_->notKept.add(vertices, "texture coordinate", "texture coordinates");
    for (unsigned k = 0; k < AI_MAX_NUMBER_OF_COLOR_SETS; ++k)
      if (mesh->HasVertexColors(k)) soup_->notKept.add(vertices, "vertex colour", "vertex colours");
    if (mesh->HasTangentsAndBitangents()) soup_->notKept.add(vertices, "tangent", "tangents");
    if (mesh->HasBones()) soup_->notKept.add(mesh->mNumBones, "bone", "bones");
    std::int64_t notTriangles = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) {
        ++notTriangles;
        continue;
      }
      for (unsigned k = 0; k < 3; ++k) {
        if (face.mIndices[k] >= mesh->mNumVertices) {
          *problem = "a triangle refers to vertex " + std::to_string(face.mIndices[k]) +
                     " of a primitive of " + std::to_string(mesh->mNumVertices) + " vertices";
          return false;
        }
        soup_->corners.push_back(static_cast<std::uint32_t>(base + face.mIndices[k]));
      }
      soup_->ringSizes.push_back(3);
    }
    soup_->notKept.add(notTriangles, "point or line", "points and lines");
    return true;
  }

  const aiScene* scene_;
  PolygonSoup* soup_;
};

// The file's first bytes must be glTF's: the importer would otherwise pick
// a reader by content and open an OBJ or PLY behind a glTF name.
bool looksLikeGltf(const std::string& path, const std::string& ext, std::string* error) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  char head[64] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, in);
  std::fclose(in);
  if (ext == ".glb") {
    if (got >= 4 && std::memcmp(head, "glTF", 4) == 0) return true;
    if (error) *error = path + ": not a binary glTF file (it does not start with \"glTF\")";
    return false;
  }
  std::size_t at = textStart(std::string_view(head, got));
  while (at < got && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
  if (at < got && head[at] == '{') return true;
  if (error) *error = path + ": not a glTF file (it does not start with a JSON object)";
  return false;
}

bool readGltfSoup(const std::string& path, PolygonSoup* soup, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (error)
      *error = path + (std::filesystem::exists(path, ec) ? ": not a file" : ": cannot be read");
    return false;
  }
  if (!looksLikeGltf(path, lowerExtension(path), error)) return false;
  Assimp::Importer importer;
  auto* files = new GltfFolderSystem(path);
  importer.SetIOHandler(files);  // the importer owns it
  // The structure check refuses indices beyond a primitive's vertices and
  // other broken references before anything reads them.
  const aiScene* scene = importer.ReadFile(path, aiProcess_ValidateDataStructure);
  if (!scene || !scene->mRootNode) {
    if (error) {
      std::string reason = printableReason(importer.GetErrorString());
      if (reason.empty()) reason = "the importer found no scene";
      if (!files->refused().empty())
        reason += " (the file refers to \"" + printableReason(files->refused()) +
                  "\", which is no file in its folder)";
      *error = path + ": " + reason;
    }
    return false;
  }
  *soup = PolygonSoup{};
  GltfGatherer gatherer(scene, soup);
  std::string problem;
  const Transform identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  if (!gatherer.gather(scene->mRootNode, identity, 0, &problem)) {
    if (error) *error = path + ": " + problem;
    return false;
  }
  return true;
}

// --- dispatch ------------------------------------------------------------------

bool writeMesh(const std::string& path, const Ppd* ppd, std::string* error) {
  const std::string ext = lowerExtension(path);
  if (!isCommonMeshExtension(path)) {
    if (error) *error = "cannot write " + path + ": not an OBJ, PLY, OFF, STL or glTF file name";
    return false;
  }
  if (ppd->vertexCount > std::numeric_limits<std::int32_t>::max() - 1) {
    if (error) *error = "cannot write " + path + ": the mesh is too large";
    return false;
  }
  const WrittenMesh written(ppd);
  const std::string problem = written.unreadableBecause(ext == ".stl");
  if (!problem.empty()) {
    if (error) *error = "cannot write " + path + ": " + problem;
    return false;
  }
  if (ext == ".obj") return writeObjFile(path, written, error);
  if (ext == ".ply") return writePlyFile(path, written, error);
  if (ext == ".stl") return writeStlFile(path, written, error);
  if (ext == ".off") return writeOffFile(path, written, error);
  return writeGltfFile(path, written, ext == ".glb", error);
}

}  // namespace

bool isCommonMeshExtension(const std::string& path) {
  const std::string ext = lowerExtension(path);
  return ext == ".obj" || ext == ".ply" || ext == ".off" || ext == ".stl" || isGltfExtension(ext);
}

// Nothing thrown inside (memory running out while a mesh is built) leaves
// the library.
PpdPtr readCommonMesh(const std::string& path, std::string* error, std::string* warning) {
  if (error) error->clear();
  if (warning) warning->clear();
  try {
    const std::string ext = lowerExtension(path);
    PolygonSoup soup;
    const bool read = ext == ".ply"             ? readPlySoup(path, &soup, error)
                      : ext == ".obj"           ? readObjSoup(path, &soup, error)
                      : ext == ".off"           ? readOffSoup(path, &soup, error)
                      : ext == ".stl"           ? readStlSoup(path, &soup, error)
                      : isGltfExtension(ext)    ? readGltfSoup(path, &soup, error)
                                                : false;
    if (!read) {
      if (error && error->empty())
        *error = path + ": not an OBJ, PLY, OFF, STL or glTF file name";
      return nullptr;
    }
    PpdPtr ppd = buildSoupMesh(soup, path, error);
    if (ppd && warning) *warning = notKeptWarning(path, soup.notKept);
    return ppd;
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
    return writeMesh(path, ppd, error);
  } catch (const std::exception& e) {
    if (error) *error = "cannot write " + path + ": " + e.what();
    return false;
  }
}

}  // namespace quorvel
