// OBJ, PLY, OFF, STL and glTF. The first four are read by our own strict
// readers (obj_file.cpp, ply_file.cpp, off_file.cpp, stl_file.cpp, all built
// into a mesh by polygon_soup.cpp) and written by our own writers beside
// them; glTF 2.0 (.gltf, .glb) is read and written through Assimp. This is
// the only file in the project that includes Assimp headers.
#include "formats/common_formats.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/DefaultIOSystem.h>
#include <assimp/Exporter.hpp>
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

// --- glTF writing --------------------------------------------------------------

// Every file the exporter writes (a .gltf and its .bin) goes to a temporary
// of its own; all replace their targets together once the export is done,
// the buffer first, so that a .gltf never names a missing one.
class SafeFileSystem : public Assimp::IOSystem {
 public:
  struct Written {
    std::string path;
    std::unique_ptr<SafeFileWriter> writer;
  };

  explicit SafeFileSystem(std::vector<Written>* files) : files_(files) {}

  bool Exists(const char*) const override { return false; }
  char getOsSeparator() const override { return '/'; }
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    if (!mode || mode[0] != 'w') return nullptr;
    files_->push_back({file, std::make_unique<SafeFileWriter>(file)});
    if (!files_->back().writer->isOpen()) return nullptr;
    return new Stream(files_->back().writer.get());
  }
  void Close(Assimp::IOStream* stream) override { delete stream; }

 private:
  // The binary exporter goes back to fill in its header, so a file is
  // kept in memory while it is written and handed to its writer on Close.
  class Stream : public Assimp::IOStream {
   public:
    explicit Stream(SafeFileWriter* writer) : writer_(writer) {}
    ~Stream() override { writer_->write(bytes_); }
    size_t Read(void*, size_t, size_t) override { return 0; }
    size_t Write(const void* data, size_t size, size_t count) override {
      const std::size_t n = size * count;
      if (at_ + n > bytes_.size()) bytes_.resize(at_ + n);
      std::memcpy(bytes_.data() + at_, data, n);
      at_ += n;
      return count;
    }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
      // It seeks past the end to leave room for the header: a later write
      // fills the gap.
      const std::size_t base =
          origin == aiOrigin_SET ? 0 : origin == aiOrigin_CUR ? at_ : bytes_.size();
      at_ = base + offset;
      return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return at_; }
    size_t FileSize() const override { return bytes_.size(); }
    void Flush() override {}

   private:
    SafeFileWriter* writer_;
    std::string bytes_;
    std::size_t at_ = 0;
  };

  std::vector<Written>* files_;
};

// A scene of one mesh and one node: every vertex in list order and every
// face as the triangles splitRing makes of it (glTF holds triangles).
aiScene* sceneOf(const WrittenMesh& written) {
  const std::vector<float>& positions = written.positions();
  auto* mesh = new aiMesh;
  mesh->mNumVertices = static_cast<unsigned>(positions.size() / 3);
  mesh->mVertices = new aiVector3D[std::max(1u, mesh->mNumVertices)];
  for (unsigned i = 0; i < mesh->mNumVertices; ++i)
    mesh->mVertices[i] = aiVector3D(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);

  std::vector<std::uint32_t> corners;
  std::vector<std::uint32_t> ring;
  std::vector<std::uint32_t> triangles;
  for (const Face* f : faceList(written.mesh())) {
    written.ringOf(f, ring);
    if (ring.size() < 3) continue;
    triangles.clear();
    splitRing(positions.data(), ring.data(), static_cast<std::uint32_t>(ring.size()), triangles);
    for (const std::uint32_t k : triangles) corners.push_back(ring[k]);
  }
  mesh->mNumFaces = static_cast<unsigned>(corners.size() / 3);
  mesh->mFaces = new aiFace[std::max(1u, mesh->mNumFaces)];
  for (unsigned k = 0; k < mesh->mNumFaces; ++k) {
    aiFace& face = mesh->mFaces[k];
    face.mNumIndices = 3;
    face.mIndices = new unsigned[3]{corners[3 * k], corners[3 * k + 1], corners[3 * k + 2]};
  }
  mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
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

bool writeGltf(const std::string& path, const WrittenMesh& written, bool binary,
               std::string* error) {
  std::unique_ptr<aiScene> scene(sceneOf(written));
  std::vector<SafeFileSystem::Written> files;
  Assimp::Exporter exporter;
  exporter.SetIOHandler(new SafeFileSystem(&files));  // the exporter owns it
  const aiReturn result = exporter.Export(scene.get(), binary ? "glb2" : "gltf2", path);
  for (const SafeFileSystem::Written& file : files) {
    if (!file.writer->isOpen()) {
      if (error) *error = file.writer->errorText();
      return false;
    }
  }
  if (result != aiReturn_SUCCESS) {
    if (error) {
      const std::string reason = printableReason(exporter.GetErrorString());
      *error = "cannot write " + path + ": the exporter failed" +
               (reason.empty() ? "" : " (" + reason + ")");
    }
    return false;
  }
  // The buffer before the file that names it.
  std::stable_partition(files.begin(), files.end(),
                        [&](const SafeFileSystem::Written& f) { return f.path != path; });
  for (SafeFileSystem::Written& file : files) {
    if (!file.writer->commit()) {
      if (error) *error = file.writer->errorText();
      return false;
    }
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
  return writeGltf(path, written, ext == ".glb", error);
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
