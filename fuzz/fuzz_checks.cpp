// The checks every fuzz target runs on one input; the replay test of the
// normal build runs the same code over the kept corpora and crash inputs.
#include "fuzz_checks.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/conversion_check.h"
#include "convert/convert.h"
#include "formats/common_formats.h"
#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "formats/vrml_file.h"
#include "model/mesh.h"
#include "model/topology.h"
#include "repair_checks.h"
#include "subdiv/subdivision.h"
#include "viewer/camera.h"
#include "viewer/view_file.h"

namespace quorvel::fuzz {

namespace {

const std::string& scratchFolder() {
  static const std::string folder = [] {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                      : std::filesystem::temp_directory_path();
    const std::filesystem::path dir = base / ("quorvel-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir, ec);
    // Removed at exit so that long fuzzing sessions leave no folders behind.
    static const std::string keep = dir.string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(keep, ignored);
    });
    return dir.string();
  }();
  return folder;
}

bool isGltf(Reader reader) { return reader == Reader::kGlb || reader == Reader::kGltf; }

// A folder of the scratch folder: a glTF file may name other files of its
// own folder, so each glTF file, read or written, is kept alone in one.
std::string ownFolder(const std::string& name) {
  const std::string dir = scratchFolder() + "/" + name;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

bool isGltfExtension(const std::string& extension) {
  return extension == ".glb" || extension == ".gltf";
}

bool allTriangles(const Ppd* ppd) {
  for (const Face* f : faceList(ppd))
    if (f->halfEdgeCount != 3) return false;
  return true;
}

struct CollapseWatch {
  std::vector<std::string>* faults;
  const std::string* step;
  long collapses = 0;
};

// Checks the neighbourhood of every collapse, so a fault is caught at the
// collapse that made it rather than somewhere later.
void checkAfterCollapse(void* context, Ppd* ppd, Vertex* survivor) {
  auto* watch = static_cast<CollapseWatch*>(context);
  ++watch->collapses;
  if (watch->faults->size() >= kMaxReports) return;
  addFaults(*watch->faults,
            *watch->step + ", after collapse " + std::to_string(watch->collapses) +
                " (checkPpdAround)",
            checkPpdAround(ppd, survivor, kMaxReports));
}

// Then the conversion's quadrics, corner counts and queue entries around
// the survivor, against the mesh.
void checkStateAfterCollapse(void* context, const ConversionState& state, const Vertex* survivor) {
  auto* watch = static_cast<CollapseWatch*>(context);
  if (watch->faults->size() >= kMaxReports) return;
  addFaults(*watch->faults,
            *watch->step + ", after collapse " + std::to_string(watch->collapses) +
                " (checkConversionStateAround)",
            checkConversionStateAround(state.ppd, state, survivor, kMaxReports));
}

// Copy, convert to half the vertices, refine one level; checked after each.
void convertAndRefine(Ppd* mesh, std::vector<std::string>& faults) {
  PpdPtr copy(copyPpd(mesh));
  if (!copy) {
    faults.push_back("copyPpd: null for a mesh that was read");
    return;
  }
  addFaults(faults, "after copyPpd", checkPpd(copy.get(), kMaxReports));
  if (copy->vertexCount != mesh->vertexCount || copy->faceCount != mesh->faceCount) {
    faults.push_back("copyPpd: counts differ from the original");
  }
  if (!faults.empty()) return;
  if (copy->faceCount == 0 || copy->faceCount > kMaxFacesToConvert || !allTriangles(copy.get()))
    return;
  ConvertParams params;
  resetConvertParams(params);
  convertWithChecks(copy.get(), params, "convertToVertexCount", faults);
  if (!faults.empty()) return;
  if (copy->faceCount == 0) return;
  Ppd* level = refineLevel(copy.get(), 1);
  if (!level) {
    faults.push_back("refineLevel: null");
    return;
  }
  addFaults(faults, "after refineLevel", checkPpd(level, kMaxReports));
  if (level->faceCount != 4 * copy->faceCount)
    faults.push_back("refineLevel: not four faces per face");
}

// The reader and writer of each mesh target, called directly rather than by
// extension so that each target drives exactly one reader.
PpdPtr readWith(Reader reader, const std::string& path, std::string* error,
                std::string* warning) {
  switch (reader) {
    case Reader::kPpd: return readPpd(path, error);
    case Reader::kSmf: return readSmf(path, error);
    case Reader::kVrml: return importVrml(path, error, warning);
    case Reader::kObj:
    case Reader::kPly:
    case Reader::kOff:
    case Reader::kStl:
    case Reader::kRepair: return readCommonMesh(path, error);
    case Reader::kGlb:
    case Reader::kGltf: return readCommonMesh(path, error, warning);
    case Reader::kViewFile: break;
  }
  return nullptr;
}

bool writeWith(Reader reader, const std::string& path, const Ppd* mesh, std::string* error) {
  switch (reader) {
    case Reader::kPpd: return writePpd(path, mesh, error);
    case Reader::kSmf: return writeSmf(path, mesh, error);
    case Reader::kVrml: return writeEvrml(path, mesh, mesh->kind != kSniffEvrmlSubdivision);
    case Reader::kObj:
    case Reader::kPly:
    case Reader::kOff:
    case Reader::kStl:
    case Reader::kRepair:
    case Reader::kGlb:
    case Reader::kGltf: return writeCommonMesh(path, mesh, error);
    case Reader::kViewFile: break;
  }
  return false;
}

// The corners of each face as positions in the vertex list, each ring
// turned to start at its lowest one.
std::vector<std::vector<int>> ringsOf(const Ppd* mesh) {
  std::unordered_map<const Vertex*, int> number;
  int next = 0;
  for (const Vertex* v : vertexList(mesh)) number[v] = next++;
  std::vector<std::vector<int>> rings;
  for (const Face* f : faceList(mesh)) {
    std::vector<int> ring;
    const HalfEdge* h = f->firstHalfEdge;
    for (int k = 0; k < f->halfEdgeCount && h; ++k, h = h->next) ring.push_back(number[h->vertex]);
    std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
    rings.push_back(std::move(ring));
  }
  return rings;
}

// glTF numbers its vertices and holds single-precision positions, as the
// mesh read from it does: the mesh written and read back is the same mesh,
// vertex for vertex (in order, at the same position) and face for face
// (the same corners in the same turn).
void compareGltfReadBack(const Ppd* mesh, const Ppd* back, std::vector<std::string>& faults) {
  if (back->vertexCount != mesh->vertexCount || back->faceCount != mesh->faceCount) {
    faults.push_back("after writing and reading back: " + std::to_string(back->vertexCount) +
                     " vertices and " + std::to_string(back->faceCount) + " faces, not " +
                     std::to_string(mesh->vertexCount) + " and " +
                     std::to_string(mesh->faceCount));
    return;
  }
  int index = 0;
  auto written = vertexList(mesh).begin();
  for (const Vertex* v : vertexList(back)) {
    const Vertex* w = *written;
    ++written;
    if (v->position.x != w->position.x || v->position.y != w->position.y ||
        v->position.z != w->position.z) {
      faults.push_back("after writing and reading back: vertex " + std::to_string(index) +
                       " moved");
      return;
    }
    ++index;
  }
  if (ringsOf(back) != ringsOf(mesh))
    faults.push_back("after writing and reading back: the faces' corners differ");
}

// What was read and could be written must read back in the same format. A
// writer may refuse a mesh it cannot represent (the PPD writer refuses faces
// on vertices of no solid), but it must say why.
void writeAndReadBack(Reader reader, const Ppd* mesh, std::vector<std::string>& faults) {
  const std::string extension = readerInfo(reader).extension;
  const std::string path =
      (isGltf(reader) ? ownFolder("written" + extension.substr(1)) : scratchFolder()) +
      "/written" + extension;
  std::string error;
  if (!writeWith(reader, path, mesh, &error)) {
    if (error.empty() && reader != Reader::kVrml)
      faults.push_back("writing failed without a message for a mesh that was read");
    return;
  }
  PpdPtr back = readWith(reader, path, &error, nullptr);
  if (!back) {
    faults.push_back("the written file does not read back: " + error);
    return;
  }
  addFaults(faults, "after writing and reading back", checkPpd(back.get(), kMaxReports));
  if (faults.empty() && isGltf(reader)) compareGltfReadBack(mesh, back.get(), faults);
}

void runMeshReader(Reader reader, const std::string& path, std::vector<std::string>& faults) {
  std::string error;
  std::string warning;
  PpdPtr mesh;
  if (reader == Reader::kVrml) {
    const int kind = sniffVrmlKind(path);
    if (kind < kSniffPlainVrml || kind > kSniffEvrmlSubdivision)
      faults.push_back("sniffVrmlKind: code " + std::to_string(kind) + " for a readable file");
  }
  mesh = readWith(reader, path, &error, &warning);
  if (reader == Reader::kVrml || isGltf(reader)) {
    // What the user is told about a world or a glTF file is printable text,
    // one note a line, and a refused file says why.
    auto printable = [](const std::string& text) {
      for (const char c : text)
        if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f))
          return false;
      return true;
    };
    const std::string reading = reader == Reader::kVrml ? "importVrml" : "readCommonMesh";
    if (!printable(error)) faults.push_back(reading + ": an unprintable byte in its error");
    if (!printable(warning)) faults.push_back(reading + ": an unprintable byte in its warning");
    if (!mesh && error.empty()) faults.push_back(reading + ": refused without a message");
  }
  if (!mesh) return;  // refused: that is a fine answer to a malformed file
  addFaults(faults, "after reading", checkPpd(mesh.get(), kMaxReports));
  if (!faults.empty()) return;
  if (reader == Reader::kRepair) {
    repairAndConvert(mesh.get(), faults);
    return;
  }
  convertAndRefine(mesh.get(), faults);
  if (!faults.empty()) return;
  if (mesh->faceCount <= kMaxFacesToConvert)
    writeAndReadBack(reader, mesh.get(), faults);
}

void runViewFile(const std::string& path, std::vector<std::string>& faults) {
  ViewState view;
  if (!readViewFile(path, view)) {
    faults.push_back("readViewFile: false for a file that exists");
    return;
  }
  // Whatever values the file gave, a frame's camera step must survive them.
  prepareCamera(view);
  double projection[16];
  double modelview[16];
  projectionMatrix(view, projection);
  modelviewMatrix(view, modelview);
  (void)cameraPosition(view);
  const std::string written = scratchFolder() + "/written.vw";
  if (!writeViewFile(written, view, modelview, projection)) {
    faults.push_back("writeViewFile failed");
    return;
  }
  ViewState back;
  if (!readViewFile(written, back)) faults.push_back("the written view file does not read back");
}

}  // namespace

void addFaults(std::vector<std::string>& faults, const std::string& step,
               const std::vector<std::string>& problems) {
  for (const std::string& p : problems) {
    if (faults.size() >= kMaxReports) return;
    faults.push_back(step + ": " + p);
  }
}

void convertWithChecks(Ppd* mesh, const ConvertParams& params, const std::string& step,
                       std::vector<std::string>& faults) {
  CollapseWatch watch{&faults, &step};
  ConvertObserver observer;
  observer.afterCollapse = checkAfterCollapse;
  observer.afterCollapseState = checkStateAfterCollapse;
  observer.context = &watch;
  const ConvertOutcome outcome =
      convertToVertexCount(mesh, mesh->vertexCount / 2, params, &observer);
  // The meshes converted here are small: running out of memory is a fault.
  if (outcome != ConvertOutcome::kFinished)
    faults.push_back(step + ": the conversion did not finish");
  addFaults(faults, "after " + step, checkPpd(mesh, kMaxReports));
}

const std::vector<ReaderInfo>& readerTable() {
  static const std::vector<ReaderInfo> table = {
      {Reader::kPpd, "ppd", ".ppd"},       {Reader::kSmf, "smf", ".smf"},
      {Reader::kViewFile, "view", ".vw"},  {Reader::kVrml, "vrml", ".wrl"},
      {Reader::kObj, "obj", ".obj"},       {Reader::kPly, "ply", ".ply"},
      {Reader::kOff, "off", ".off"},       {Reader::kStl, "stl", ".stl"},
      {Reader::kRepair, "repair", ".obj"},  {Reader::kGlb, "glb", ".glb"},
      {Reader::kGltf, "gltf", ".gltf"},
  };
  return table;
}

const ReaderInfo& readerInfo(Reader reader) {
  return readerTable()[static_cast<std::size_t>(reader)];
}

std::string writeInputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
  const std::string path =
      (isGltfExtension(extension) ? ownFolder(std::string("input") + (extension + 1))
                                  : scratchFolder()) +
      "/input" + extension;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::abort();  // the harness itself is broken, not the reader
  }
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

std::vector<std::string> runInput(Reader reader, const std::string& path) {
  std::vector<std::string> faults;
  if (reader == Reader::kViewFile)
    runViewFile(path, faults);
  else
    runMeshReader(reader, path, faults);
  return faults;
}

void runOrAbort(Reader reader, const std::uint8_t* data, std::size_t size) {
  const std::string path = writeInputFile(data, size, readerInfo(reader).extension);
  const std::vector<std::string> faults = runInput(reader, path);
  if (faults.empty()) return;
  for (const std::string& f : faults) std::fprintf(stderr, "quorvel fuzz fault: %s\n", f.c_str());
  std::abort();
}

}  // namespace quorvel::fuzz
