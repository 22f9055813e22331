// quorvel-convert: reads a mesh file, optionally converts it into a Loop
// control mesh (by vertex count or L2 percentage) and refines it, writes it
// in the type its output name asks for, and prints a summary. Options are
// rows of one table, so that adding one is a single entry.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "formats/mesh_io.h"
#include "model/mesh.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"

namespace {

using namespace quorvel;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadableInput = 3;
constexpr int kExitUnwritableOutput = 4;
// Running out of memory is no fault of the input or the output: the same
// files may convert on a machine with more memory.
constexpr int kExitOutOfMemory = 5;

enum class Target { kNone, kVertices, kL2Percent };
enum class Marker { kAutomatic, kPolygon, kSubdivision };

struct Options {
  std::string input;
  std::string output;
  bool help = false;
  Target target = Target::kNone;
  int vertices = 0;
  double l2Percent = 0.0;
  int levels = 0;
  bool quiet = false;
  Marker marker = Marker::kAutomatic;
};

bool parseInt(const char* text, long low, long high, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

bool setTarget(Options& options, Target target, std::string& error) {
  if (options.target != Target::kNone && options.target != target) {
    error = "give either --vertices or --l2, not both";
    return false;
  }
  options.target = target;
  return true;
}

struct OptionSpec {
  const char* name;       // "--help"
  const char* valueName;  // shown in the usage text; null for an option without value
  const char* help;
  // Stores the option; false with `error` set when the value is not valid.
  bool (*apply)(Options& options, const char* value, std::string& error);
};

const OptionSpec kOptionTable[] = {
    {"--help", nullptr, "print this help and exit",
     [](Options& options, const char*, std::string&) {
       options.help = true;
       return true;
     }},
    {"--vertices", "N", "convert to a control mesh of at most N vertices",
     [](Options& options, const char* value, std::string& error) {
       if (!parseInt(value, 0, 2147483647L, options.vertices)) {
         error = std::string("--vertices needs a whole number of at least 0, not ") + value;
         return false;
       }
       return setTarget(options, Target::kVertices, error);
     }},
    {"--l2", "P", "convert until the next collapse would cost P percent of the bbox diagonal",
     [](Options& options, const char* value, std::string& error) {
       char* end = nullptr;
       options.l2Percent = std::strtod(value, &end);
       if (end == value || *end != '\0' || !std::isfinite(options.l2Percent)) {
         error = std::string("--l2 needs a number, not ") + value;
         return false;
       }
       return setTarget(options, Target::kL2Percent, error);
     }},
    {"--levels", "K", "refine K (0 to 3) Loop levels and write the finest",
     [](Options& options, const char* value, std::string& error) {
       if (!parseInt(value, 0, kMaxSubdivisionLevel, options.levels)) {
         error = std::string("--levels needs 0, 1, 2 or 3, not ") + value;
         return false;
       }
       return true;
     }},
    {"--quiet", nullptr, "no progress bar",
     [](Options& options, const char*, std::string&) {
       options.quiet = true;
       return true;
     }},
    {"--marker", "poly|subdiv", "marker line of a .wrl output (default: subdiv for a control mesh)",
     [](Options& options, const char* value, std::string& error) {
       if (std::strcmp(value, "poly") == 0) {
         options.marker = Marker::kPolygon;
       } else if (std::strcmp(value, "subdiv") == 0) {
         options.marker = Marker::kSubdivision;
       } else {
         error = std::string("--marker needs poly or subdiv, not ") + value;
         return false;
       }
       return true;
     }},
};

const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& spec : kOptionTable)
    if (name == spec.name) return &spec;
  return nullptr;
}

void printUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quorvel-convert IN OUT [--vertices N | --l2 P] [--levels K] [--quiet]\n"
               "                       [--marker poly|subdiv]\n"
               "Reads the mesh file IN, converts it into the control mesh of a Loop\n"
               "subdivision surface when a target is given, refines it K levels when asked,\n"
               "and writes it to OUT; the file types follow the extensions (.ppd, .smf,\n"
               ".wrl, .obj, .ply, .off, .stl). Faces with more than three corners are split into triangles before\n"
               "a conversion or refinement. Prints the vertices and faces read and written,\n"
               "the L2 error reached and the conversion time; on a terminal a progress bar\n"
               "runs on standard error during the conversion. What the reading left out of\n"
               "IN (an Inline not loaded, faces with bad indices) is told there as\n"
               "\"warning:\" lines, also with --quiet.\n"
               "options:\n");
  for (const OptionSpec& spec : kOptionTable) {
    std::string left = spec.name;
    if (spec.valueName) left += std::string(" ") + spec.valueName;
    std::fprintf(out, "  %-20s %s\n", left.c_str(), spec.help);
  }
  std::fprintf(out,
               "exit status: 0 done, 2 wrong usage, 3 input not readable, 4 output not "
               "writable,\n"
               "             5 out of memory while splitting, converting or refining\n");
}

// Options may come anywhere; "--name=value" and "--name value" both work,
// and "--" makes every later argument a file name.
bool parseArguments(int argc, char** argv, Options& options, std::string& error) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    const std::size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
      hasValue = true;
    }
    const OptionSpec* spec = findOption(arg);
    if (!spec) {
      error = "unknown option " + arg;
      return false;
    }
    if (spec->valueName && !hasValue) {
      if (i + 1 >= argc) {
        error = "option " + arg + " needs a value " + spec->valueName;
        return false;
      }
      value = argv[++i];
      hasValue = true;
    } else if (!spec->valueName && hasValue) {
      error = "option " + arg + " takes no value";
      return false;
    }
    if (!spec->apply(options, hasValue ? value.c_str() : nullptr, error)) return false;
  }
  if (options.help) return true;
  if (files.size() != 2) {
    error = files.size() < 2 ? "needs an input and an output file" : "too many file names";
    return false;
  }
  options.input = files[0];
  options.output = files[1];
  return true;
}

void printSummary(const char* what, const Ppd* ppd) {
  int boundaryEdges = 0;
  for (const Edge* e = ppd->firstEdge; e; e = e->next)
    if (e->boundary != 0) ++boundaryEdges;
  if (what) std::printf("%s: ", what);
  std::printf("vertices %d, faces %d, edges %d, boundary edges %d, bbox diagonal %g\n",
              ppd->vertexCount, ppd->faceCount, ppd->edgeCount, boundaryEdges, ppd->bboxDiagonal);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The progress bar on standard error: collapses done, rate and, for a
// vertex target, the time left. Redrawn at most ten times a second.
struct ProgressBar {
  Clock::time_point start = Clock::now();
  double lastDraw = -1.0;
  bool drawn = false;

  static bool update(void* context, std::int64_t done, std::int64_t expected) {
    auto* bar = static_cast<ProgressBar*>(context);
    const double elapsed = secondsSince(bar->start);
    if (elapsed - bar->lastDraw < 0.1) return true;
    bar->lastDraw = elapsed;
    bar->drawn = true;
    const double rate = elapsed > 0.0 ? double(done) / elapsed : 0.0;
    if (expected > 0) {
      constexpr int kWidth = 30;
      const double part = std::fmin(1.0, double(done) / double(expected));
      const int filled = static_cast<int>(part * kWidth);
      const double left = rate > 0.0 ? double(expected - done) / rate : 0.0;
      std::fprintf(stderr, "\r[%.*s%*s] %lld/%lld collapses, %.0f/s, %.0f s left ", filled,
                   "##############################", kWidth - filled, "",
                   static_cast<long long>(done), static_cast<long long>(expected), rate, left);
    } else {
      std::fprintf(stderr, "\r%lld collapses, %.0f/s ", static_cast<long long>(done), rate);
    }
    std::fflush(stderr);
    return true;
  }

  void finish() const {
    if (drawn) std::fprintf(stderr, "\r\033[K");
  }
};

bool hasPolygons(const Ppd* ppd) {
  for (const Face* f = ppd->firstFace; f; f = f->next)
    if (f->halfEdgeCount != 3) return true;
  return false;
}

// Splits the polygons and rebuilds the topology around the new triangles
// (the split faces are bare rings), keeping the loaded bbox diagonal.
PpdPtr triangulated(PpdPtr ppd) {
  triangulatePolygons(ppd.get());
  PpdPtr copy(copyPpd(ppd.get()));
  if (copy) copy->kind = ppd->kind;
  return copy;
}

// Roughly what one Loop level below `parent` takes: its entities (every
// edge splits in two and every face in four, with three new inner edges),
// the vertex edge links and the builder's scratch tables.
double refinedLevelBytes(const Ppd* parent) {
  const double v = parent->vertexCount, e = parent->edgeCount, f = parent->faceCount;
  const double vertices = v + e, edges = 2 * e + 3 * f, faces = 4 * f;
  return vertices * (sizeof(Vertex) + 2 * sizeof(void*)) + edges * (sizeof(Edge) + sizeof(void*)) +
         faces * (sizeof(Face) + 3 * sizeof(HalfEdge)) + 2 * edges * sizeof(VertexEdgeLink);
}

std::string aboutGigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1e9);
  return text;
}

int fail(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quorvel-convert: %s\n", message.c_str());
  return status;
}

// What the reader left out, one "warning: " line per note on standard
// error; also with --quiet, which only keeps the progress bar away.
void printWarnings(const std::string& warning) {
  if (warning.empty()) return;
  std::fflush(stdout);
  std::size_t start = 0;
  while (start <= warning.size()) {
    std::size_t end = warning.find('\n', start);
    if (end == std::string::npos) end = warning.size();
    std::fprintf(stderr, "warning: %s\n", warning.substr(start, end - start).c_str());
    start = end + 1;
  }
}

int run(const Options& options) {
  std::string error;
  // Checked first, so that a long read is not wasted on an output type that
  // cannot be written.
  if (!canWriteMeshFile(options.output, &error)) return fail(kExitUnwritableOutput, error);
  std::string warning;
  PpdPtr ppd = readMeshFile(options.input, &error, &warning);
  if (!ppd) return fail(kExitUnreadableInput, error);
  printWarnings(warning);

  const bool converting = options.target != Target::kNone;
  if (converting || options.levels > 0) printSummary("read", ppd.get());
  if ((converting || options.levels > 0) && hasPolygons(ppd.get())) {
    ppd = triangulated(std::move(ppd));
    if (!ppd) return fail(kExitOutOfMemory, "out of memory while splitting polygons");
    printSummary("split into triangles", ppd.get());
  }

  if (converting) {
    const int before = ppd->vertexCount;
    ProgressBar bar;
    ConvertObserver observer;
    if (!options.quiet && isatty(STDERR_FILENO)) {
      observer.progress = &ProgressBar::update;
      observer.context = &bar;
    }
    ConvertParams params;
    resetConvertParams(params);
    const Clock::time_point start = Clock::now();
    try {
      if (options.target == Target::kVertices)
        (void)convertToVertexCount(ppd.get(), options.vertices, params, &observer);
      else
        (void)convertToL2Percent(ppd.get(), options.l2Percent, params, &observer);
    } catch (const std::bad_alloc&) {
      bar.finish();
      return fail(kExitOutOfMemory, "out of memory while converting " +
                                        std::to_string(before) + " vertices");
    }
    const double seconds = secondsSince(start);
    bar.finish();
    ppd->kind = kKindSubdivisionSurface;
    const int collapses = before - ppd->vertexCount;
    printSummary("converted", ppd.get());
    std::printf("l2 %g %%, %d collapses in %.3f s (%.0f collapses/s)\n", ppd->l2Percent, collapses,
                seconds, seconds > 0.0 ? collapses / seconds : 0.0);
  }

  Ppd* written = ppd.get();
  if (options.levels > 0) {
    markControlMesh(ppd.get());
    const Clock::time_point start = Clock::now();
    for (int level = 0; level < options.levels; ++level) {
      // The level above is all triangles and has no level below yet, so a
      // refinement that yields nothing ran out of memory.
      Ppd* finer = nullptr;
      try {
        finer = refineLevel(written, 1);
      } catch (const std::bad_alloc&) {
        finer = nullptr;
      }
      if (!finer)
        return fail(kExitOutOfMemory, "out of memory while refining level " +
                                          std::to_string(level + 1) + " (about " +
                                          aboutGigabytes(refinedLevelBytes(written)) +
                                          " GB needed)");
      finer->kind = kKindEvrmlPolygon;
      copyDefaultMaterial(finer);
      // Only for the summary: a level is not loaded, so it has no diagonal.
      computeBboxDiagonal(finer);
      written = finer;
    }
    std::printf("refined %d levels in %.3f s\n", options.levels, secondsSince(start));
  }

  // A control mesh is marked as a subdivision surface; a refined level or
  // an unconverted mesh is a polygon mesh.
  WriteOptions write;
  if (options.marker == Marker::kAutomatic)
    write.vrmlPolygonMarker = !(converting && written == ppd.get());
  else
    write.vrmlPolygonMarker = options.marker == Marker::kPolygon;
  if (!writeMeshFile(options.output, written, write, &error))
    return fail(kExitUnwritableOutput, error);
  printSummary(converting || options.levels > 0 ? "written" : nullptr, written);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parseArguments(argc, argv, options, error)) {
    std::fprintf(stderr, "quorvel-convert: %s\n", error.c_str());
    std::fprintf(stderr, "Try 'quorvel-convert --help'.\n");
    return kExitUsage;
  }
  if (options.help) {
    printUsage(stdout);
    return kExitOk;
  }
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    return fail(kExitOutOfMemory, "out of memory");
  }
}
