// OBJ, OFF and STL read through Assimp (PLY by our own reader, ply_file.cpp)
// into one solid and one part the way the SMF reader builds a mesh; OBJ, PLY
// and STL written through Assimp from the vertex and face lists. This is the
// only file in the project that includes Assimp headers.
#include "formats/common_formats.h"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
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
#include <unordered_map>
#include <vector>

#include "formats/ply_file.h"
#include "model/safe_file.h"
#include "model/topology.h"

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

// Welding compares exact single-precision positions; -0 and +0 are one.
struct PositionKey {
  std::uint32_t bits[3];
  bool operator==(const PositionKey& o) const {
    return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
  }
};

struct PositionHash {
  std::size_t operator()(const PositionKey& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

PositionKey keyOf(const float* c) {
  PositionKey k{};
  for (int i = 0; i < 3; ++i) {
    const float v = c[i] == 0.0f ? 0.0f : c[i];
    std::memcpy(&k.bits[i], &v, sizeof v);
  }
  return k;
}

bool hasRepeatedCorner(Vertex* const* corners, unsigned count) {
  for (unsigned a = 0; a < count; ++a)
    for (unsigned b = a + 1; b < count; ++b)
      if (corners[a] == corners[b]) return true;
  return false;
}

// The first bytes of a file and its size, for the header checks below.
struct FileHead {
  std::string text;
  std::uint64_t size = 0;
  bool opened = false;
};

FileHead readHead(const std::string& path) {
  FileHead head;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return head;
  head.opened = true;
  // Headers are a few lines; a megabyte without their end is no header.
  head.text.resize(1 << 20);
  head.text.resize(std::fread(head.text.data(), 1, head.text.size(), in));
  if (std::fseek(in, 0, SEEK_END) == 0) {
    const long end = std::ftell(in);
    if (end > 0) head.size = static_cast<std::uint64_t>(end);
  }
  std::fclose(in);
  return head;
}

// Counts past this are treated as this; no file holds that many records.
constexpr std::uint64_t kHugeCount = std::uint64_t{1} << 48;

std::uint64_t parseCount(const std::string& word, bool* ok) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  *ok = result.ec != std::errc::invalid_argument && result.ptr == word.data() + word.size();
  if (result.ec == std::errc::result_out_of_range || value > kHugeCount) value = kHugeCount;
  return value;
}

std::string tooManyRecords(std::uint64_t count, const std::string& what, std::uint64_t size) {
  return "the header declares " + std::to_string(count) + " " + what + ", more than a file of " +
         std::to_string(size) + " bytes can hold";
}

std::string offHeaderProblem(const FileHead& head) {
  // Words of the header, comments skipped, each with the offset just past it.
  const std::string& text = head.text;
  struct Word {
    std::string text;
    std::size_t end;
  };
  std::vector<Word> words;
  std::size_t at = 0;
  while (at < text.size() && words.size() < 5) {
    const char c = text[at];
    if (c == '#') {
      while (at < text.size() && text[at] != '\n') ++at;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else {
      const std::size_t begin = at;
      while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) &&
             text[at] != '#')
        ++at;
      words.push_back({text.substr(begin, at - begin), at});
    }
  }
  if (words.empty()) return {};  // Assimp says
  // Assimp also takes a file without the keyword (it starts with its
  // counts), counts glued to the keyword ("OFF8 6 0"), and after an "n"
  // prefix ("nOFF") a dimension before the counts; bring all of them to
  // keyword, vertices, faces.
  if (std::isdigit(static_cast<unsigned char>(words[0].text[0])) &&
      words[0].text.find("OFF") == std::string::npos)
    words.insert(words.begin(), {"OFF", 0});
  const std::size_t keyword = words[0].text.find("OFF");
  if (keyword == std::string::npos) return {};  // Assimp says
  if (keyword + 3 < words[0].text.size())
    words.insert(words.begin() + 1, {words[0].text.substr(keyword + 3), words[0].end});
  if (words[0].text.find('n') < keyword && words.size() > 1) words.erase(words.begin() + 1);
  if (words.size() < 3) return {};  // no faces: Assimp refuses before allocating
  // Assimp reads a count's leading digits ("2x" is 2, "x" is 0) and
  // allocates that many records, so the leading digits are what is checked.
  bool okV = false, okF = false;
  const std::uint64_t vertices = parseCount(words[1].text, &okV);
  const std::uint64_t faces = parseCount(words[2].text, &okF);
  const std::size_t countsEnd = words[2].end;
  const std::uint64_t body = head.size > countsEnd ? head.size - countsEnd : 0;
  // A vertex takes at least "0 0 0" and a blank, a face at least a count
  // and a blank.
  if (vertices > body / 6) return tooManyRecords(vertices, "vertices", head.size);
  if (faces > (body - vertices * 6) / 2) return tooManyRecords(faces, "faces", head.size);
  return {};
}

// Assimp's OFF loader, like its PLY loader did, allocates what the header
// declares before reading anything; a file whose declared records cannot
// fit in its size is refused first.
std::string headerProblem(const std::string& path) {
  if (lowerExtension(path) != ".off") return {};
  const FileHead head = readHead(path);
  if (!head.opened) return {};  // Assimp says why
  return offHeaderProblem(head);
}

std::string sceneProblem(const aiScene* scene) {
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    if (!mesh) return "mesh " + std::to_string(m) + " is missing";
    unsigned present = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices == 0 || !face.mIndices)
        return "face " + std::to_string(f) + " has no corners";
      for (unsigned k = 0; k < face.mNumIndices; ++k)
        if (face.mIndices[k] >= mesh->mNumVertices)
          return "face " + std::to_string(f) + " refers to a vertex that is not there";
      present |= face.mNumIndices == 1   ? aiPrimitiveType_POINT
                 : face.mNumIndices == 2 ? aiPrimitiveType_LINE
                 : face.mNumIndices == 3 ? aiPrimitiveType_TRIANGLE
                                         : aiPrimitiveType_POLYGON;
    }
    const unsigned claimed = mesh->mPrimitiveTypes & ~unsigned{aiPrimitiveType_NGONEncodingFlag};
    if (mesh->mNumFaces > 0 && present != claimed) return "the face data is inconsistent";
  }
  return {};
}

// --- writing -------------------------------------------------------------------

// Numbers vertices 0, 1, ... in list order in their index.
std::int64_t numberVertices(Ppd* ppd) {
  std::int32_t n = 0;
  for (Vertex* v = ppd->firstVertex; v; v = v->next) v->index = n++;
  return n;
}

// A scene of one mesh holding every vertex and face in list order. Assimp
// stores single-precision coordinates, so written OBJ, PLY and STL files
// keep about seven significant digits. STL holds triangles only: polygons
// are fanned around their first corner.
aiScene* sceneOf(Ppd* ppd, bool trianglesOnly) {
  numberVertices(ppd);
  auto* mesh = new aiMesh;
  mesh->mNumVertices = static_cast<unsigned>(ppd->vertexCount);
  mesh->mVertices = new aiVector3D[mesh->mNumVertices > 0 ? mesh->mNumVertices : 1];
  unsigned i = 0;
  for (const Vertex* v = ppd->firstVertex; v && i < mesh->mNumVertices; v = v->next, ++i)
    mesh->mVertices[i] =
        aiVector3D(static_cast<ai_real>(v->position.x), static_cast<ai_real>(v->position.y),
                   static_cast<ai_real>(v->position.z));

  std::vector<std::vector<unsigned>> faces;
  faces.reserve(static_cast<std::size_t>(ppd->faceCount));
  std::vector<unsigned> ring;
  unsigned types = 0;
  for (const Face* f = ppd->firstFace; f; f = f->next) {
    ring.clear();
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next)
      if (h->vertex) ring.push_back(static_cast<unsigned>(h->vertex->index));
    if (ring.size() < 3) continue;
    if (trianglesOnly || ring.size() == 3) {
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

// Assimp has no OFF exporter; OFF is simple enough to write here, with the
// full double precision.
bool writeOff(const std::string& path, Ppd* ppd) {
  SafeFileWriter writer(path);
  if (!writer.isOpen()) return false;
  numberVertices(ppd);
  std::string text =
      "OFF\n" + std::to_string(ppd->vertexCount) + " " + std::to_string(ppd->faceCount) + " 0\n";
  for (const Vertex* v = ppd->firstVertex; v; v = v->next) {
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
  for (const Face* f = ppd->firstFace; f; f = f->next) {
    text += std::to_string(f->halfEdgeCount);
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t k = 0; h && k < f->halfEdgeCount; ++k, h = h->next) {
      text += ' ';
      text += std::to_string(h->vertex ? h->vertex->index : 0);
    }
    text += '\n';
    if (text.size() > (1u << 16)) {
      writer.write(text);
      text.clear();
    }
  }
  writer.write(text);
  return writer.commit();
}

PpdPtr readScene(const std::string& path, std::string* error) {
  Assimp::Importer importer;
  // Node transforms are applied (pre-transform step): OBJ, PLY, OFF and STL
  // carry none, and where a loader makes some, the placed model is what a
  // user sees in other tools. Only positions matter; dropping normals,
  // colours and texture coordinates first lets the join step weld corners
  // that differ only in those (STL gives every triangle its own corners
  // with the face normal).
  importer.SetPropertyInteger(
      AI_CONFIG_PP_RVC_FLAGS,
      aiComponent_NORMALS | aiComponent_TANGENTS_AND_BITANGENTS | aiComponent_COLORS |
          aiComponent_TEXCOORDS | aiComponent_BONEWEIGHTS | aiComponent_ANIMATIONS |
          aiComponent_TEXTURES | aiComponent_LIGHTS | aiComponent_CAMERAS | aiComponent_MATERIALS);
  if (const std::string reason = headerProblem(path); !reason.empty()) {
    if (error) *error = path + ": " + reason;
    return nullptr;
  }
  const aiScene* scene = importer.ReadFile(path, aiProcess_ValidateDataStructure);
  if (!scene) {
    if (error) *error = path + ": " + importer.GetErrorString();
    return nullptr;
  }
  // Some of Assimp's loaders hand torn files over as faces without corners
  // or with primitive flags that do not match the faces, and its own
  // triangulation then stops the program on an assertion; such files are
  // refused before any step runs.
  if (const std::string reason = sceneProblem(scene); !reason.empty()) {
    if (error) *error = path + ": " + reason;
    return nullptr;
  }
  const unsigned steps = aiProcess_RemoveComponent | aiProcess_JoinIdenticalVertices |
                         aiProcess_Triangulate | aiProcess_PreTransformVertices;
  scene = importer.ApplyPostProcessing(steps);
  if (!scene) {
    if (error) *error = path + ": " + importer.GetErrorString();
    return nullptr;
  }

  // The meshes of the scene are merged into one list; the join step welds
  // within each mesh, the soup's builder across them (an OBJ whose groups
  // share vertices arrives as several meshes).
  PolygonSoup soup;
  std::size_t positions = 0;
  std::size_t corners = 0;
  std::size_t rings = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    positions += mesh->mNumVertices;
    rings += mesh->mNumFaces;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) corners += mesh->mFaces[f].mNumIndices;
  }
  if (positions + corners > std::numeric_limits<std::int32_t>::max() - 1) {
    if (error) *error = path + ": the mesh is too large";
    return nullptr;
  }
  soup.positions.reserve(3 * positions);
  soup.corners.reserve(corners);
  soup.ringSizes.reserve(rings);
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    const auto base = static_cast<std::uint32_t>(soup.positions.size() / 3);
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
      const aiVector3D& p = mesh->mVertices[i];
      // Assimp reads "nan" and "inf" as numbers; like the other readers,
      // refuse them (a NaN position also welds with everything on writing).
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        // Assimp has renumbered the vertices by now, so none is named.
        if (error) *error = path + ": a vertex coordinate is not a finite number";
        return nullptr;
      }
      soup.positions.insert(soup.positions.end(), {p.x, p.y, p.z});
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      // An index beyond its own mesh must not reach the next mesh's vertices.
      if (std::any_of(face.mIndices, face.mIndices + face.mNumIndices,
                      [&](unsigned k) { return k >= mesh->mNumVertices; }))
        continue;
      for (unsigned k = 0; k < face.mNumIndices; ++k)
        soup.corners.push_back(base + face.mIndices[k]);
      soup.ringSizes.push_back(face.mNumIndices);
    }
  }
  // Assimp turns some garbage into a scene without usable faces; opening it
  // must say so rather than show an empty model.
  PpdPtr mesh = buildSoupMesh(soup, path, error);
  if (mesh && mesh->faceCount == 0) {
    if (error) *error = path + ": holds no faces";
    return nullptr;
  }
  return mesh;
}

bool writeScene(const std::string& path, Ppd* ppd, std::string* error) {
  const std::string ext = lowerExtension(path);
  if (ext == ".off") {
    const bool ok = writeOff(path, ppd);
    if (!ok && error) *error = path + ": cannot be written";
    return ok;
  }
  // "objnomtl": the mesh has no material worth a .mtl file beside it, and a
  // second file could not be replaced together with the first.
  const char* format = ext == ".obj"   ? "objnomtl"
                       : ext == ".ply" ? "plyb"
                       : ext == ".stl" ? "stlb"
                                       : nullptr;
  if (!format) {
    if (error) *error = path + ": not an OBJ, PLY, OFF or STL file name";
    return false;
  }
  aiScene* scene = sceneOf(ppd, ext == ".stl");
  Assimp::Exporter exporter;
  const aiExportDataBlob* blob = exporter.ExportToBlob(scene, format);
  bool ok = false;
  if (blob) {
    // The exporter writes to memory; the file itself goes through a
    // temporary file that replaces the target only when complete.
    SafeFileWriter writer(path);
    writer.write(static_cast<const char*>(blob->data), blob->size);
    ok = writer.commit();
    if (!ok && error) *error = path + ": cannot be written";
  } else if (error) {
    *error = path + ": " + exporter.GetErrorString();
  }
  delete scene;
  return ok;
}

}  // namespace

PpdPtr buildSoupMesh(const PolygonSoup& soup, const std::string& path, std::string* error) {
  const std::size_t positionCount = soup.positions.size() / 3;
  if (positionCount + soup.corners.size() > std::numeric_limits<std::int32_t>::max() - 1) {
    if (error) *error = path + ": the mesh is too large";
    return nullptr;
  }
  PpdPtr ppd(createPpd());
  if (!ppd) {
    if (error) *error = path + ": out of memory";
    return nullptr;
  }
  Solid* solid = createSolid(ppd.get());
  Part* part = createPart(ppd.get());

  std::unordered_map<PositionKey, Vertex*, PositionHash> welded;
  std::vector<Vertex*> table(positionCount);
  for (std::size_t i = 0; i < positionCount; ++i) {
    const float* p = &soup.positions[3 * i];
    auto [slot, fresh] = welded.try_emplace(keyOf(p), nullptr);
    if (fresh) {
      Vertex* v = createVertex(ppd.get());
      if (!v) throw std::bad_alloc();
      v->solid = solid;
      v->position = {p[0], p[1], p[2]};
      slot->second = v;
    }
    table[i] = slot->second;
  }

  // Points and lines are not faces. Polygons are fanned around their first
  // corner; a triangle that welding made degenerate (two corners on one
  // vertex) would put an edge from a vertex to itself into the mesh and is
  // left out.
  std::size_t first = 0;
  for (const std::uint32_t size : soup.ringSizes) {
    const std::uint32_t* ring = soup.corners.data() + first;
    first += size;
    if (size < 3 || first > soup.corners.size()) continue;
    if (std::any_of(ring, ring + size, [&](std::uint32_t k) { return k >= positionCount; }))
      continue;
    for (std::uint32_t k = 1; k + 1 < size; ++k) {
      Vertex* const corners[3] = {table[ring[0]], table[ring[k]], table[ring[k + 1]]};
      if (hasRepeatedCorner(corners, 3)) continue;
      Face* out = createFace(ppd.get());
      if (!out) throw std::bad_alloc();
      out->solid = solid;
      out->part = part;
      for (Vertex* v : corners) {
        HalfEdge* h = appendHalfEdge(out, ppd.get());
        if (!h) throw std::bad_alloc();
        h->vertex = v;
      }
      linkFaceEdges(out, ppd.get());
      computeFaceNormal(out);
    }
  }
  removeIsolatedVertices(ppd.get());
  markBoundary(ppd.get());
  anchorBoundaryVertices(ppd.get());
  computeBboxDiagonal(ppd.get());
  return ppd;
}

bool isCommonMeshExtension(const std::string& path) {
  const std::string ext = lowerExtension(path);
  return ext == ".obj" || ext == ".ply" || ext == ".off" || ext == ".stl";
}

// Nothing thrown inside (memory running out while a mesh is built) leaves
// the library.
PpdPtr readCommonMesh(const std::string& path, std::string* error) {
  if (error) error->clear();
  try {
    // Assimp's PLY loader hangs and corrupts memory on crafted files.
    if (lowerExtension(path) == ".ply") return readPly(path, error);
    return readScene(path, error);
  } catch (const std::exception& e) {
    if (error) *error = path + ": " + e.what();
    return nullptr;
  }
}

bool writeCommonMesh(const std::string& path, Ppd* ppd, std::string* error) {
  if (error) error->clear();
  if (!ppd) return false;
  try {
    return writeScene(path, ppd, error);
  } catch (const std::exception& e) {
    if (error) *error = path + ": " + e.what();
    return false;
  }
}

}  // namespace quorvel
