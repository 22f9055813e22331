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
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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
    if (got < 4 || std::memcmp(head, "glTF", 4) != 0) {
      if (error) *error = path + ": not a binary glTF file (it does not start with \"glTF\")";
      return false;
    }
    // The header's length and the first chunk's must fit the file: the
    // importer would otherwise reserve what they claim before it reads.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const auto word = [&](int at) {
      return std::uint32_t(static_cast<unsigned char>(head[at])) |
             std::uint32_t(static_cast<unsigned char>(head[at + 1])) << 8 |
             std::uint32_t(static_cast<unsigned char>(head[at + 2])) << 16 |
             std::uint32_t(static_cast<unsigned char>(head[at + 3])) << 24;
    };
    if (got < 20 || ec || word(8) > size || word(8) < 20 || word(12) > word(8) - 20) {
      if (error)
        *error = path + ": a binary glTF file whose header claims more than its " +
                 std::to_string(ec ? 0 : size) + " bytes";
      return false;
    }
    return true;
  }
  std::size_t at = textStart(std::string_view(head, got));
  while (at < got && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
  if (at < got && head[at] == '{') return true;
  if (error) *error = path + ": not a glTF file (it does not start with a JSON object)";
  return false;
}

// The import itself, through Assimp.
bool importGltfSoup(const std::string& path, PolygonSoup* soup, std::string* error) {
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

// --- the import in a process of its own ----------------------------------------

// Assimp's glTF importer can crash on a hostile file (a line loop with
// indices and no positions reads a null pointer), so it runs in a child
// process that hands back the soup, or its refusal, through a pipe; a child
// that dies refuses the file. (The fuzz build imports in-process, so that
// the fuzzer sees what the importer does.)
void putBytes(std::string& out, const void* data, std::size_t size) {
  if (size > 0) out.append(static_cast<const char*>(data), size);
}
template <typename T>
void putVector(std::string& out, const std::vector<T>& v) {
  const std::uint64_t n = v.size();
  putBytes(out, &n, sizeof n);
  putBytes(out, v.data(), n * sizeof(T));
}
void putString(std::string& out, const std::string& text) {
  putVector(out, std::vector<char>(text.begin(), text.end()));
}

class Unpacker {
 public:
  explicit Unpacker(const std::string& bytes) : bytes_(bytes) {}
  bool bytes(void* data, std::size_t size) {
    if (size > bytes_.size() - at_) return false;
    if (size == 0) return true;  // an empty vector's data may be null
    std::memcpy(data, bytes_.data() + at_, size);
    at_ += size;
    return true;
  }
  template <typename T>
  bool vector(std::vector<T>& v) {
    std::uint64_t n = 0;
    if (!bytes(&n, sizeof n) || n > (bytes_.size() - at_) / sizeof(T)) return false;
    v.resize(n);
    return bytes(v.data(), n * sizeof(T));
  }
  bool string(std::string& text) {
    std::vector<char> chars;
    if (!vector(chars)) return false;
    text.assign(chars.begin(), chars.end());
    return true;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

std::string packedSoup(bool ok, const PolygonSoup& soup, const std::string& error) {
  std::string out;
  const std::uint8_t flag = ok ? 1 : 0;
  putBytes(out, &flag, 1);
  putString(out, error);
  putVector(out, soup.positions);
  putVector(out, soup.corners);
  putVector(out, soup.ringSizes);
  const std::uint64_t items = soup.notKept.items.size();
  putBytes(out, &items, sizeof items);
  for (const NotKept::Item& item : soup.notKept.items) {
    putString(out, item.text);
    const std::uint8_t singular = item.singular ? 1 : 0;
    putBytes(out, &singular, 1);
  }
  return out;
}

bool unpackSoup(const std::string& bytes, bool& ok, PolygonSoup* soup, std::string& error) {
  Unpacker in(bytes);
  std::uint8_t flag = 0;
  std::uint64_t items = 0;
  if (!in.bytes(&flag, 1) || !in.string(error) || !in.vector(soup->positions) ||
      !in.vector(soup->corners) || !in.vector(soup->ringSizes) || !in.bytes(&items, sizeof items))
    return false;
  for (std::uint64_t i = 0; i < items; ++i) {
    NotKept::Item item;
    std::uint8_t singular = 0;
    if (!in.string(item.text) || !in.bytes(&singular, 1)) return false;
    item.singular = singular != 0;
    soup->notKept.items.push_back(std::move(item));
  }
  ok = flag != 0;
  return true;
}

bool importGltfSoupApart(const std::string& path, PolygonSoup* soup, std::string* error) {
#if defined(QUORVEL_IN_PROCESS_IMPORT)
  return importGltfSoup(path, soup, error);
#else
  int fds[2];
  if (pipe(fds) != 0) return importGltfSoup(path, soup, error);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return importGltfSoup(path, soup, error);
  }
  if (child == 0) {
    close(fds[0]);
    PolygonSoup read;
    std::string problem;
    bool ok = false;
    try {
      ok = importGltfSoup(path, &read, &problem);
    } catch (const std::bad_alloc&) {
      problem = "out of memory while reading " + path;
    } catch (...) {
      problem = path + ": the glTF importer failed";
    }
    const std::string bytes = packedSoup(ok, read, problem);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) _exit(2);
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  bool ok = false;
  std::string problem;
  *soup = PolygonSoup{};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !unpackSoup(bytes, ok, soup, problem)) {
    *soup = PolygonSoup{};
    if (error)
      *error = path + ": the glTF importer failed on this file" +
               (WIFSIGNALED(status) ? " (it stopped with signal " + std::to_string(WTERMSIG(status)) + ")"
                                    : std::string());
    return false;
  }
  if (!ok && error) *error = problem;
  return ok;
#endif
}

bool readGltfSoup(const std::string& path, PolygonSoup* soup, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    if (error)
      *error = path + (std::filesystem::exists(path, ec) ? ": not a file" : ": cannot be read");
    return false;
  }
  if (!looksLikeGltf(path, lowerExtension(path), error)) return false;
  return importGltfSoupApart(path, soup, error);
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
