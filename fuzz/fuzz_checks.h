// What every fuzz target does with one input, shared with the replay test of
// the normal build: read the file with one reader, check the mesh, and for a
// small triangle mesh copy, convert and refine it, checking after each step.
// The repair target reads OBJ and runs the repair before the conversion.
// The two glTF targets read binary (.glb) and text (.gltf) glTF through the
// importer behind readCommonMesh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "model/mesh.h"

namespace quorvel::fuzz {

// kRepair: the OBJ reader, then the repair (repair_checks.h) and the
// conversion of what it made. kGlb and kGltf: readCommonMesh on a .glb or
// .gltf file alone in a folder of its own, so the only file a URI in it can
// reach is itself.
enum class Reader { kPpd, kSmf, kViewFile, kVrml, kObj, kPly, kOff, kStl, kRepair, kGlb, kGltf };

struct ReaderInfo {
  Reader reader;
  const char* name;       // the fuzz target's name and its corpus folder
  const char* extension;  // the readers that choose by extension need it
};

// One row per fuzz target, in the order above.
[[nodiscard]] const std::vector<ReaderInfo>& readerTable();
[[nodiscard]] const ReaderInfo& readerInfo(Reader reader);

// Meshes up to this many faces (all triangles) are also converted and
// refined; larger ones only read and checked, to keep each run short.
inline constexpr int kMaxFacesToConvert = 2000;

// A badly broken mesh would otherwise fill the log; the first few faults
// name the problem.
inline constexpr std::size_t kMaxReports = 8;

// Adds "<step>: <problem>" for each problem while fewer than kMaxReports
// faults are listed.
void addFaults(std::vector<std::string>& faults, const std::string& step,
               const std::vector<std::string>& problems);

// Converts `mesh` in place to half its vertices with `params`, checking the
// mesh and the conversion's own state around the survivor of every collapse
// and the whole mesh at the end; the faults found are added to `faults`.
void convertWithChecks(Ppd* mesh, const ConvertParams& params, const std::string& step,
                       std::vector<std::string>& faults);

// Writes the bytes to a file of this process (in /dev/shm when it exists,
// so a run costs no disk traffic) and returns its path. The same path is
// reused for every input of one extension. A .gltf or .glb input gets a
// folder of its own, which holds nothing else.
[[nodiscard]] std::string writeInputFile(const std::uint8_t* data, std::size_t size,
                                         const char* extension);

// Reads `path` with the reader and runs the checks. The result lists every
// fault found (a mesh invariant broken after a step, a written file that
// does not read back); empty when all is well. Refusing the file is fine.
[[nodiscard]] std::vector<std::string> runInput(Reader reader, const std::string& path);

// For the fuzz targets: runInput on the bytes, aborting with the faults
// printed when there are any, so that libFuzzer keeps the input.
void runOrAbort(Reader reader, const std::uint8_t* data, std::size_t size);

}  // namespace quorvel::fuzz
