// quorvel-convert: reads a mesh file, optionally converts it into a Loop
// control mesh (by vertex count or L2 percentage) and refines it, writes it
// in the type its output name asks for, and prints a summary. Options are
// rows of one table, so that adding one is a single entry. "-" as IN or OUT
// stands for standard input or output, through temporary files that the
// ordinary readers and writers use.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "fit/fit.h"
#include "formats/mesh_io.h"
#include "formats/text_reader.h"
#include "model/features.h"
#include "model/mesh.h"
#include "model/parallel.h"
#include "model/safe_file.h"
#include "model/topology.h"
#include "quorvel/version.h"
#include "refit/refit.h"
#include "repair/mesh_statistics.h"
#include "repair/repair.h"
#include "subdiv/subdivision.h"

namespace {

using namespace quorvel;

// These values are the program's contract with scripts and appear a second time, as text, at the
// end of printUsage; a changed or added code has to be edited in both places. Status 1 is not used
// by any path here.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadableInput = 3;
constexpr int kExitUnwritableOutput = 4;
// Running out of memory is no fault of the input or the output: the same
// files may convert on a machine with more memory.
constexpr int kExitOutOfMemory = 5;
constexpr int kExitNoDistance = 6;  // a surface without area to measure

enum class Target { kNone, kVertices, kFaces, kRatio, kL2Percent, kMaxDistance };
// kAutomatic leaves the choice to run(), which knows by then whether the mesh written is a control
// mesh or a refined level.
enum class Marker { kAutomatic, kPolygon, kSubdivision };

// The name that stands for standard input or output, as IN, OUT or the
// --report-json file.
const char* const kStandardStream = "-";

struct Options {
  std::string input;      // the file read: IN, or the temporary that holds standard input
  std::string output;     // the file written: OUT, or the temporary copied to standard output
  std::string inputName;  // IN as given, for the report
  bool help = false;
  bool version = false;
  std::string format;  // with "-" as IN or OUT: the extension it stands for ("obj")
  Target target = Target::kNone;
  int vertices = 0;
  int faces = 0;
  double ratio = 0.0;
  double l2Percent = 0.0;
  double maxDistance = 0.0;
  int levels = 0;
  bool levelsGiven = false;
  bool quiet = false;
  Marker marker = Marker::kAutomatic;
  bool limit = false;
  bool repair = false;
  bool scanRules = false;
  double featureAngle = 0.0;  // above 0: the conversion keeps sharp features
  bool maxHoleGiven = false;
  RepairParams repairParams;
  bool report = false;
  std::string reportJson;
  bool statistics = false;  // --stats: IN's figures only, nothing converted or written
  int threads = 0;
  int samples = 1000000;
  bool refit = false;
  int refitIterations = RefitSettings{}.iterations;
};

// Option values are numbers as the mesh readers take them (parseInteger,
// parseDouble): an optional sign, decimal digits, for a real a fraction and
// an exponent; no hexadecimal ("0x10"), no blanks around it, and no
// infinity or NaN where a real is asked for.
bool parseInt(const char* text, long low, long high, int& out) {
  std::int64_t v = 0;
  if (parseInteger(text, v) != NumberStatus::kOk || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

bool parseReal(const char* text, double& out) {
  double v = 0.0;
  if (parseDouble(text, v) != NumberStatus::kOk || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool setTarget(Options& options, Target target, std::string& error) {
  if (options.target != Target::kNone && options.target != target) {
    // The older targets keep the messages they always gave.
    const auto isCount = [](Target t) { return t == Target::kFaces || t == Target::kRatio; };
    if (isCount(options.target) || isCount(target))
      error = "give only one of --vertices, --faces, --ratio, --l2 and --max-distance";
    else if (options.target == Target::kMaxDistance || target == Target::kMaxDistance)
      error = "give only one of --vertices, --l2 and --max-distance";
    else
      error = "give either --vertices or --l2, not both";
    return false;
  }
  options.target = target;
  return true;
}

// One row drives both the parser and the help text. valueName decides how apply is called: a row
// with null there gets a null value, and any other row gets a non-null string, so those functions
// read value without testing it. The string lives only for the call, and what must last is copied.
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
    {"-h", nullptr, "the same as --help",
     [](Options& options, const char*, std::string&) {
       options.help = true;
       return true;
     }},
    {"--version", nullptr, "print the version and exit",
     [](Options& options, const char*, std::string&) {
       options.version = true;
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
    {"--faces", "N", "convert to a control mesh of at most N faces",
     [](Options& options, const char* value, std::string& error) {
       if (!parseInt(value, 0, 2147483647L, options.faces)) {
         error = std::string("--faces needs a whole number of at least 0, not ") + value;
         return false;
       }
       return setTarget(options, Target::kFaces, error);
     }},
    {"--ratio", "R",
     "convert to a control mesh of the fraction R (above 0, at most 1) of IN's vertices, "
     "rounded up",
     [](Options& options, const char* value, std::string& error) {
       if (!parseReal(value, options.ratio) || !(options.ratio > 0.0 && options.ratio <= 1.0)) {
         error = std::string("--ratio needs a number above 0 and at most 1, not ") + value;
         return false;
       }
       return setTarget(options, Target::kRatio, error);
     }},
    {"--l2", "P",
     "convert until the next collapse's weighted error reaches P (not a distance: see above)",
     [](Options& options, const char* value, std::string& error) {
       if (!parseReal(value, options.l2Percent)) {
         error = std::string("--l2 needs a number, not ") + value;
         return false;
       }
       return setTarget(options, Target::kL2Percent, error);
     }},
    {"--max-distance", "P",
     "convert to the fewest vertices whose K-level surface is within P % RMS of IN",
     [](Options& options, const char* value, std::string& error) {
       if (!parseReal(value, options.maxDistance) || options.maxDistance < 0.0) {
         error = std::string("--max-distance needs a number of at least 0, not ") + value;
         return false;
       }
       return setTarget(options, Target::kMaxDistance, error);
     }},
    {"--levels", "K", "refine K (0 to 3) Loop levels and write the finest",
     [](Options& options, const char* value, std::string& error) {
       if (!parseInt(value, 0, kMaxSubdivisionLevel, options.levels)) {
         error = std::string("--levels needs 0, 1, 2 or 3, not ") + value;
         return false;
       }
       options.levelsGiven = true;
       return true;
     }},
    {"--report", nullptr, "measure the K-level surface's distance from IN (K: --levels, or 3)",
     [](Options& options, const char*, std::string&) {
       options.report = true;
       return true;
     }},
    {"--report-json", "FILE", "measure as --report does and write the figures to FILE",
     [](Options& options, const char* value, std::string& error) {
       if (*value == '\0') {
         error = "--report-json needs a file name";
         return false;
       }
       options.reportJson = value;
       return true;
     }},
    {"--stats", nullptr,
     "print IN's statistics (counts, defects, bounding box, Euler characteristic) and exit; "
     "with --report-json FILE they go there as JSON too",
     [](Options& options, const char*, std::string&) {
       options.statistics = true;
       return true;
     }},
    {"--samples", "N", "samples on each surface for measuring distances (default 1000000)",
     [](Options& options, const char* value, std::string& error) {
       if (!parseInt(value, 1, 1000000000L, options.samples)) {
         error = std::string("--samples needs a whole number from 1 to 1000000000, not ") + value;
         return false;
       }
       return true;
     }},
    {"--threads", "T",
     "threads for converting, refining and measuring (default: one per core; the same output "
     "for any T)",
     [](Options& options, const char* value, std::string& error) {
       if (!parseInt(value, 1, 4096, options.threads)) {
         error = std::string("--threads needs a whole number from 1 to 4096, not ") + value;
         return false;
       }
       return true;
     }},
    {"--repair", nullptr,
     "mend non-manifold spots, orientation and degenerate faces before converting (holes: "
     "--fill-holes)",
     [](Options& options, const char*, std::string&) {
       options.repair = true;
       return true;
     }},
    {"--max-hole", "H",
     "the same as --fill-holes H, with --repair (so --repair --max-hole 64 fills holes as it "
     "always did)",
     [](Options& options, const char* value, std::string& error) {
       if (!parseInt(value, 0, kMaxHoleEdgesLimit, options.repairParams.maxHoleEdges)) {
         error = std::string("--max-hole needs a whole number from 0 to 1000000, not ") + value;
         return false;
       }
       options.repairParams.fillHoles = true;
       options.maxHoleGiven = true;
       return true;
     }},
    {"--fill-holes", "[H]",
     "repair as --repair does, then close holes of at most H boundary edges (default 64); a "
     "loop spanning a quarter of its component's bbox diagonal is an outer rim and stays open",
     [](Options& options, const char* value, std::string& error) {
       if (value && !parseInt(value, 0, kMaxHoleEdgesLimit, options.repairParams.maxHoleEdges)) {
         error = std::string("--fill-holes needs a whole number from 0 to 1000000, not ") + value;
         return false;
       }
       options.repair = true;
       options.repairParams.fillHoles = true;
       return true;
     }},
    {"--refit", "[K]",
     "after converting, move the control vertices so that the 3-level surface fits IN closer "
     "(with --limit: the written mesh of limit points), in K rounds of least squares (default 5)",
     [](Options& options, const char* value, std::string& error) {
       if (value && !parseInt(value, 1, 1000L, options.refitIterations)) {
         error = std::string("--refit needs a whole number from 1 to 1000, not ") + value;
         return false;
       }
       options.refit = true;
       return true;
     }},
    {"--best", nullptr,
     "the best fit: --repair (no hole filling), --scan-rules and --refit together; without "
     "it the conversion is the classic one",
     [](Options& options, const char*, std::string&) {
       options.repair = true;
       options.scanRules = true;
       options.refit = true;
       return true;
     }},
    {"--scan-rules", nullptr,
     "rules for scans: only near-degenerate slivers that a collapse makes or worsens are "
     "refused, an empty queue is gathered again, the conversion stops before its last "
     "collapses grow ruinously dear, and it measures in the model's unit (the same result "
     "at any size)",
     [](Options& options, const char*, std::string&) {
       options.scanRules = true;
       return true;
     }},
    {"--feature-angle", "A",
     "keep sharp features: edges whose faces meet at more than A degrees (above 0, below "
     "180) stay creases through the conversion, the refinement and the report, on lines long "
     "and smooth enough to be no scan noise",
     [](Options& options, const char* value, std::string& error) {
       if (!parseReal(value, options.featureAngle) ||
           !(options.featureAngle > 0.0 && options.featureAngle < 180.0)) {
         error = std::string("--feature-angle needs a number above 0 and below 180, not ") + value;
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
    {"--limit", nullptr,
     "write every vertex at its Loop limit point (of the mesh or level written); with --refit "
     "or --best the refit fits those limit points' flat triangles",
     [](Options& options, const char*, std::string&) {
       options.limit = true;
       return true;
     }},
    {"--format", "EXT", "the file type of a - given as IN or OUT (obj, ply, stl, ...)",
     [](Options& options, const char* value, std::string& error) {
       std::string type = value;
       if (!type.empty() && type[0] == '.') type.erase(0, 1);
       if (type.empty() || type.find_first_of("./") != std::string::npos) {
         error = std::string("--format needs a file type such as obj or ply, not ") + value;
         return false;
       }
       options.format = meshFileExtension("-." + type).substr(1);
       return true;
     }},
};

// A value name in brackets ("[H]") marks a value that may be left out.
bool valueIsOptional(const OptionSpec& spec) { return spec.valueName && spec.valueName[0] == '['; }

// Whether the argument after an option with an optional value is that
// value: it is when it starts as a number does ("100", "-1", "5x", which is
// then refused), so "--fill-holes IN OUT" keeps its file names.
bool looksLikeNumber(const char* text) {
  if (*text == '-' || *text == '+') ++text;
  return *text >= '0' && *text <= '9';
}

// Compares whole names, so abbreviations such as "--vert" are unknown options. The pointer
// returned is into the static table and stays valid for the whole run; null means no such option.
const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& spec : kOptionTable)
    if (name == spec.name) return &spec;
  return nullptr;
}

void printUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quorvel-convert IN OUT [--vertices N | --l2 P | --max-distance P]\n"
               "                       [--levels K] [--quiet] [--marker poly|subdiv] [--limit]\n"
               "                       [--repair] [--fill-holes [H]] [--scan-rules] [--report]\n"
               "                       [--report-json FILE]"
               " [--samples N] [--threads T] [--refit [K]] [--best]\n"
               "                       [--faces N | --ratio R] [--format EXT]\n"
               "       quorvel-convert --stats IN [--report-json FILE] [--format EXT]\n"
               "       quorvel-convert --version | --help | -h\n"
               "Reads the mesh file IN, converts it into the control mesh of a Loop\n"
               "subdivision surface when a target is given, refines it K levels when asked,\n"
               "and writes it to OUT; the file types follow the extensions (.ppd, .smf,\n"
               ".wrl, .obj, .ply, .off, .stl, .gltf, .glb). Faces with more than three corners are split into "
               "triangles before\n"
               "a conversion or refinement. Prints the vertices and faces read and written,\n"
               "the L2 error reached and the conversion time; on a terminal a progress bar\n"
               "runs on standard error during the conversion. What the reading left out of\n"
               "IN (an Inline not loaded, faces with bad indices) is told there as\n"
               "\"warning:\" lines, also with --quiet.\n"
               "The L2 figure (--l2 and the \"l2\" line) is the conversion's collapse error:\n"
               "a quadric error weighted by face areas, given in percent of the bbox\n"
               "diagonal but not a distance: it grows with the model's size (the same model\n"
               "scaled by 100 gives 100 times the figure). For the distance of the result\n"
               "from the input use --report: the two-sided RMS and the sampled Hausdorff\n"
               "distance between IN and the result's K-level Loop surface, in percent of\n"
               "IN's bbox diagonal.\n"
               "IN or OUT may be - for standard input or output, with --format EXT naming\n"
               "the type (for both when both are -). When OUT or the --report-json file is\n"
               "-, standard output holds that alone and what the tool prints otherwise goes\n"
               "to standard error.\n"
               "options:\n");
  for (const OptionSpec& spec : kOptionTable) {
    std::string left = spec.name;
    if (spec.valueName) left += std::string(" ") + spec.valueName;
    std::fprintf(out, "  %-20s %s\n", left.c_str(), spec.help);
  }
  std::fprintf(out,
               "exit status: 0 done, 2 wrong usage, 3 input not readable (or nothing left of\n"
               "               it after --repair), 4 output or report not writable,\n"
               "             5 out of memory while reading, splitting, converting, refining,\n"
               "               refitting, measuring or writing,\n"
               "             6 a distance not measurable (a surface without area)\n");
}

// "-" as IN or OUT needs --format, and --format is for nothing else; the
// type must be one the reader or writer concerned knows. Standard output
// takes one thing: the mesh or the report.
bool checkStandardStreams(const Options& options, std::string& error) {
  const bool fromInput = options.input == kStandardStream;
  const bool toOutput = options.output == kStandardStream;
  if (toOutput && options.reportJson == kStandardStream) {
    error = "standard output takes the mesh or the --report-json figures, not both";
    return false;
  }
  if (options.format.empty()) {
    if (!fromInput && !toOutput) return true;
    error = "- as IN or OUT needs --format EXT (obj, ply, stl, ...)";
    return false;
  }
  if (!fromInput && !toOutput) {
    error = "--format is for - as IN or OUT; a file's type follows its extension";
    return false;
  }
  const std::string typed = "-." + options.format;
  std::string why;
  if ((fromInput && !canReadMeshFile(typed, &why)) ||
      (toOutput && !canWriteMeshFile(typed, &why))) {
    error = "--format " + options.format + ": " + why;
    return false;
  }
  return true;
}

// --stats reads IN and changes nothing: it takes no OUT and none of the
// options that convert, refine, repair, move or measure a mesh.
bool takeStatisticsFiles(const std::vector<std::string>& files, Options& options,
                         std::string& error) {
  if (options.target != Target::kNone || options.levelsGiven || options.repair ||
      options.maxHoleGiven || options.refit || options.scanRules || options.limit ||
      options.report) {
    error = "--stats only reads IN: give it without a target, --levels, --repair, "
            "--fill-holes, --refit, --best, --scan-rules, --limit or --report";
    return false;
  }
  if (files.size() != 1) {
    error = files.empty() ? "--stats needs an input file" : "--stats takes IN alone, no OUT";
    return false;
  }
  options.input = files[0];
  options.inputName = options.input;
  return checkStandardStreams(options, error);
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
    if (valueIsOptional(*spec) && !hasValue) {
      if (i + 1 < argc && looksLikeNumber(argv[i + 1])) {
        value = argv[++i];
        hasValue = true;
      }
    } else if (spec->valueName && !hasValue) {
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
  if (options.help || options.version) return true;
  if (options.statistics) return takeStatisticsFiles(files, options, error);
  if (options.refit && options.target == Target::kNone) {
    error = "--refit and --best need a conversion (--vertices, --l2 or --max-distance)";
    return false;
  }
  if (options.maxHoleGiven && !options.repair) {
    error = "--max-hole needs --repair (or give --fill-holes H instead)";
    return false;
  }
  if (files.size() != 2) {
    error = files.size() < 2 ? "needs an input and an output file" : "too many file names";
    return false;
  }
  options.input = files[0];
  options.output = files[1];
  options.inputName = options.input;
  return checkStandardStreams(options, error);
}

// ---- Standard input and output ---------------------------------------------

// Where the summaries and figures go: standard output, or standard error
// when standard output carries the mesh or the report, so that those bytes
// are alone there.
std::FILE* messages = stdout;

[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(messages, format, arguments);
  va_end(arguments);
}

// The temporary files that stand for standard input and output, in $TMPDIR
// (or /tmp). They are removed when the run ends, however it ends: by a
// return, or by a signal that would end the process (the handler removes
// them and lets the signal end it as before).
struct StreamFile {
  char path[4096] = "";  // empty while there is none; plain bytes for the signal handler
  const char* shownAs = "";
};
StreamFile standardInputFile{"", "standard input"};
StreamFile standardOutputFile{"", "standard output"};

void removeStreamFiles() {
  for (StreamFile* file : {&standardInputFile, &standardOutputFile}) {
    if (file->path[0] != '\0') ::unlink(file->path);
    file->path[0] = '\0';
  }
}

extern "C" void removeStreamFilesAndDie(int signal) {
  for (const StreamFile* file : {&standardInputFile, &standardOutputFile})
    if (file->path[0] != '\0') ::unlink(file->path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Makes an empty temporary file of the type `extension` ("obj"); false with
// `error` set when $TMPDIR takes none.
bool makeStreamFile(StreamFile& file, const std::string& extension, std::string& error) {
  const char* folder = std::getenv("TMPDIR");
  std::string path =
      std::string(folder && *folder ? folder : "/tmp") + "/quorvel-convert-XXXXXX." + extension;
  if (path.size() >= sizeof file.path) {
    error = "cannot make a temporary file for " + std::string(file.shownAs) + ": " +
            std::strerror(ENAMETOOLONG);
    return false;
  }
  // The handler is in place before the file exists, so that no signal
  // leaves it behind.
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
    if (std::signal(signal, removeStreamFilesAndDie) == SIG_IGN) std::signal(signal, SIG_IGN);
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size() + 1));
  if (fd < 0) {
    error = "cannot make a temporary file for " + std::string(file.shownAs) + " in " +
            path.substr(0, path.rfind('/')) + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  std::memcpy(file.path, name.data(), name.size());
  return true;
}

// A message with each temporary's name replaced by what it stands for
// ("standard input:3: vertex number 7 is outside 1..2").
std::string shown(std::string text) {
  for (const StreamFile* file : {&standardInputFile, &standardOutputFile}) {
    const std::size_t length = std::strlen(file->path);
    if (length == 0) continue;
    for (std::size_t at = text.find(file->path); at != std::string::npos;
         at = text.find(file->path, at))
      text.replace(at, length, file->shownAs);
  }
  return text;
}

// Copies everything from one open file to another. On a failure, says
// which side failed and why (an errno code).
struct CopyFailure {
  bool reading = false;
  int code = 0;
};

bool copyAll(int from, int to, CopyFailure& failure) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = {true, errno};
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        failure = {false, errno};
        return false;
      }
      done += put;
    }
  }
}

// Standard input into its temporary file, for the reader; false with
// `error` set. A read failure is told as standard input's, a write failure
// as the temporary's (a full $TMPDIR, say).
bool takeStandardInput(std::string& error) {
  const std::string temporary = standardInputFile.path;
  const int to = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (to < 0) {
    error = "cannot write " + temporary + ": " + std::strerror(errno);
    return false;
  }
  CopyFailure failure;
  bool copied = copyAll(STDIN_FILENO, to, failure);
  if (::close(to) != 0 && copied) {
    failure = {false, errno};
    copied = false;
  }
  if (copied) return true;
  error = failure.reading
              ? "cannot read standard input: " + std::string(std::strerror(failure.code))
              : "cannot write " + temporary + ": " + std::strerror(failure.code);
  return false;
}

// The bytes of the file `path` onto standard output; false with `error` set.
bool copyToStandardOutput(const std::string& path, std::string& error) {
  const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  CopyFailure failure;
  const bool copied = copyAll(from, STDOUT_FILENO, failure);
  ::close(from);
  if (copied) return true;
  error = failure.reading
              ? "cannot read " + path + ": " + std::strerror(failure.code)
              : "cannot write standard output: " + std::string(std::strerror(failure.code));
  return false;
}

bool writeToStandardOutput(const std::string& text, std::string& error) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  error = "cannot write standard output: " + std::string(std::strerror(errno));
  return false;
}

void printSummary(const char* what, const Ppd* ppd) {
  int boundaryEdges = 0;
  for (const Edge* e : edgeList(ppd))
    if (e->boundary != 0) ++boundaryEdges;
  if (what) say("%s: ", what);
  say("vertices %d, faces %d, edges %d, boundary edges %d, bbox diagonal %g\n", ppd->vertexCount,
      ppd->faceCount, ppd->edgeCount, boundaryEdges, ppd->bboxDiagonal);
}

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a long conversion cannot give a
// negative or jumping duration.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The progress bar on standard error: collapses done, rate and, for a
// vertex target, the time left. Redrawn at most ten times a second.
struct ProgressBar {
  Clock::time_point start = Clock::now();
  // Starts below zero so that the first call draws at once: at 0 s elapsed the difference is 1.0,
  // well over the 0.1 s limit.
  double lastDraw = -1.0;
  bool drawn = false;

  // Static, with the bar passed as context, because the observer stores a plain function pointer
  // and a void pointer. run() sets both together; the cast relies on context being a ProgressBar.
  // It returns true whether or not it drew.
  static bool update(void* context, std::int64_t done, std::int64_t expected) {
    auto* bar = static_cast<ProgressBar*>(context);
    const double elapsed = secondsSince(bar->start);
    if (elapsed - bar->lastDraw < 0.1) return true;
    bar->lastDraw = elapsed;
    bar->drawn = true;
    const double rate = elapsed > 0.0 ? double(done) / elapsed : 0.0;
    // With 250 of 1000 collapses done after 2 s, the rate is 125/s, part is 0.25, filled is 7 (7.5
    // cut off), 23 blanks follow and 750 / 125 gives 6 s left. fmin keeps the bar within its width
    // if done passes expected, where a negative padding would otherwise result. Without an
    // expected count there is no fraction to draw, so only the count and the rate appear.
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

  // Returns to the start of the line and erases it, so that the next message does not run into the
  // remains of the bar. Nothing is sent unless the bar was drawn, which keeps the escape sequence
  // out of redirected output.
  void finish() const {
    if (drawn) std::fprintf(stderr, "\r\033[K");
  }
};

bool hasPolygons(const Ppd* ppd) {
  for (const Face* f : faceList(ppd))
    if (f->halfEdgeCount != 3) return true;
  return false;
}

// Splits the polygons and rebuilds the topology around the new triangles
// (the split faces are bare rings), keeping the loaded bbox diagonal.
PpdPtr triangulated(PpdPtr ppd) {
  // Works in two steps: the polygons are split in place, then copyPpd builds a new mesh from the
  // result. The old mesh is owned by the parameter and released on return, so both exist in memory
  // for a moment. Null means the copy failed, which the callers report as out of memory.
  triangulatePolygons(ppd.get());
  PpdPtr copy(copyPpd(ppd.get()));
  if (copy) copy->kind = ppd->kind;
  return copy;
}

// Decimal gigabytes with one digit after the point: 2.34e9 bytes give "2.3".
std::string aboutGigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1e9);
  return text;
}

int fail(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quorvel-convert: %s\n", shown(message).c_str());
  return status;
}

// Set when an allocation by new fails anywhere in the process (the handler
// below runs before std::bad_alloc is thrown). The libraries catch it and
// tell it in words of their own, or in none (an exporter may give no
// reason), so a step that failed asks this as well as its message whether
// memory ran out while it ran.
std::atomic<bool> allocationFailed{false};

[[noreturn]] void noteAllocationFailure() {
  allocationFailed.store(true, std::memory_order_relaxed);
  throw std::bad_alloc();
}

// Whether memory ran out in the step on `path` that failed with `error`
// since the watch was last cleared.
bool memoryRanOut(const std::string& path, const std::string& error) {
  return allocationFailed.exchange(false, std::memory_order_relaxed) ||
         isOutOfMemoryError(path, error);
}

void clearAllocationWatch() { allocationFailed.store(false, std::memory_order_relaxed); }

// A file that could not be written: memory ran out (5), or the file's own
// fault, told with the writer's reason (4).
int writeFailure(const std::string& path, const std::string& error) {
  if (memoryRanOut(path, error))
    return fail(kExitOutOfMemory, "out of memory while writing " + path);
  return fail(kExitUnwritableOutput, error);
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
    std::fprintf(stderr, "warning: %s\n", shown(warning.substr(start, end - start)).c_str());
    start = end + 1;
  }
}

// ---- The fit report and the distance search --------------------------------

// What the report prints and --report-json writes, gathered as the run goes.
struct ReportFacts {
  int inputVertices = 0;
  int inputFaces = 0;
  int resultVertices = 0;
  int resultFaces = 0;
  int levels = 0;
  int surfaceVertices = 0;
  int surfaceFaces = 0;
  double conversionSeconds = 0.0;
  double refineSeconds = 0.0;  // levels refined for the report alone
  FitResult fit;
  const DistanceSearch* search = nullptr;
  double maxDistance = 0.0;
  std::optional<StopReason> stop;  // with --scan-rules: why the conversion ended
};

const char* stopName(StopReason reason) {
  switch (reason) {
    case StopReason::kTarget:
      return "target";
    case StopReason::kNoLegalCollapse:
      return "no_legal_collapse";
    case StopReason::kTailCost:
      return "tail_cost";
    case StopReason::kCancelled:
      return "cancelled";
    case StopReason::kOutOfMemory:
      return "out_of_memory";
  }
  return "target";
}

void printFit(const ReportFacts& facts, std::int64_t samplesPerSide) {
  const FitResult& fit = facts.fit;
  say("fit: %d-level surface of %lld triangles against the input's %lld, %lld samples "
      "each, %d threads\n",
      facts.levels, static_cast<long long>(fit.surfaceTriangles),
      static_cast<long long>(fit.inputTriangles), static_cast<long long>(samplesPerSide),
      fit.threads);
  say("fit: rms %g %%, hausdorff %g %% of the input's bbox diagonal %g "
      "(input to surface rms %g %%, max %g %%; surface to input rms %g %%, max %g %%) "
      "in %.3f s\n",
      fit.rms, fit.hausdorff, fit.bboxDiagonal, fit.inputToSurface.rms, fit.inputToSurface.max,
      fit.surfaceToInput.rms, fit.surfaceToInput.max, facts.refineSeconds + fit.measureSeconds);
}

void printSearch(const DistanceSearch& search, double bound) {
  if (search.met) {
    say("max distance %g %%: %d vertices are within it (rms %g %%)", bound, search.vertices,
        search.fit.rms);
    if (search.failedVertices > 0)
      say(", %d are not (rms %g %%)", search.failedVertices, search.failedRms);
    else
      say(", and no fewer can be reached");
  } else {
    say("max distance %g %%: not met by any vertex count; the input's own %d vertices "
        "give rms %g %%",
        bound, search.vertices, search.fit.rms);
  }
  say("; %d conversions, %zu surfaces measured in %.3f s\n", search.passes, search.probes.size(),
      search.seconds);
}

// The length of the well-formed UTF-8 character at `at` (1 to 4 bytes), or
// 0 when the bytes there are none: a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate or a code point past U+10FFFF.
std::size_t utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // the surrogates U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  return length;
}

// A JSON string of the text. JSON text is Unicode: a byte that is no part
// of a well-formed UTF-8 character (a file name in another encoding) becomes
// U+FFFD, the replacement character, written as "\ufffd".
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto u = static_cast<unsigned char>(c);
    const std::size_t length = utf8Length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// Numbers in full precision: the figures are the same for any thread count,
// and the file shows it.
std::string jsonNumber(double value) {
  // JSON has no notation for infinity or NaN, so those become null. Seventeen significant digits
  // are enough to read back the same double: 0.1 is written as 0.10000000000000001.
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string jsonDirection(const FitDirection& d) {
  return "{\"rms_percent\": " + jsonNumber(d.rms) + ", \"max_percent\": " + jsonNumber(d.max) +
         ", \"samples\": " + std::to_string(d.samples) + "}";
}

// The report's layout: raised when a field is renamed, dropped or changes
// its meaning, so that a reader can tell; a field added keeps it.
constexpr int kReportSchema = 1;

std::string reportJson(const Options& options, const ReportFacts& facts,
                       std::int64_t samplesPerSide, std::uint64_t seed) {
  const FitResult& fit = facts.fit;
  std::string j = "{\n";
  j += "  \"tool\": \"quorvel-convert\", \"version\": " + jsonString(QUORVEL_VERSION_STRING) +
       ", \"schema\": " + std::to_string(kReportSchema) + ",\n";
  j += "  \"input\": {\"file\": " + jsonString(options.inputName) +
       ", \"vertices\": " + std::to_string(facts.inputVertices) +
       ", \"faces\": " + std::to_string(facts.inputFaces) +
       ", \"triangles\": " + std::to_string(fit.inputTriangles) +
       ", \"bbox_diagonal\": " + jsonNumber(fit.bboxDiagonal) + "},\n";
  j += "  \"result\": {\"vertices\": " + std::to_string(facts.resultVertices) +
       ", \"faces\": " + std::to_string(facts.resultFaces) + "},\n";
  j += "  \"surface\": {\"levels\": " + std::to_string(facts.levels) +
       ", \"vertices\": " + std::to_string(facts.surfaceVertices) +
       ", \"faces\": " + std::to_string(facts.surfaceFaces) +
       ", \"triangles\": " + std::to_string(fit.surfaceTriangles) + "},\n";
  j += "  \"samples_per_side\": " + std::to_string(samplesPerSide) +
       ", \"seed\": " + std::to_string(seed) + ", \"threads\": " + std::to_string(fit.threads) +
       ",\n";
  j += "  \"rms_percent\": " + jsonNumber(fit.rms) + ",\n";
  j += "  \"hausdorff_percent\": " + jsonNumber(fit.hausdorff) + ",\n";
  j += "  \"input_to_surface\": " + jsonDirection(fit.inputToSurface) + ",\n";
  j += "  \"surface_to_input\": " + jsonDirection(fit.surfaceToInput) + ",\n";
  if (const DistanceSearch* search = facts.search) {
    j += "  \"max_distance\": {\"bound_percent\": " + jsonNumber(facts.maxDistance) +
         ", \"met\": " + (search->met ? "true" : "false") +
         ", \"vertices\": " + std::to_string(search->vertices) +
         ", \"failed_vertices\": " + std::to_string(search->failedVertices) +
         ", \"failed_rms_percent\": " + jsonNumber(search->failedRms) +
         ", \"fewest_reachable\": " + std::to_string(search->fewestReachable) +
         ", \"conversions\": " + std::to_string(search->passes) +
         ", \"seconds\": " + jsonNumber(search->seconds) + ",\n    \"probes\": [";
    for (std::size_t i = 0; i < search->probes.size(); ++i) {
      const DistanceProbe& p = search->probes[i];
      j += std::string(i ? ",\n      " : "\n      ") +
           "{\"vertices\": " + std::to_string(p.vertices) +
           ", \"rms_percent\": " + jsonNumber(p.rms) +
           ", \"hausdorff_percent\": " + jsonNumber(p.hausdorff) + "}";
    }
    j += "]},\n";
  }
  if (facts.stop)
    j += std::string("  \"stop\": {\"reason\": \"") + stopName(*facts.stop) +
         "\", \"vertices\": " + std::to_string(facts.resultVertices) + "},\n";
  j += "  \"seconds\": {\"conversion\": " + jsonNumber(facts.conversionSeconds) +
       ", \"refinement\": " + jsonNumber(facts.refineSeconds) +
       ", \"samples_and_trees\": " + jsonNumber(fit.prepareSeconds) +
       ", \"measure\": " + jsonNumber(fit.measureSeconds) +
       ", \"report\": " + jsonNumber(facts.refineSeconds + fit.measureSeconds) + "}\n";
  j += "}\n";
  return j;
}

// What --stats writes: the report's tool, version and schema, the input,
// and its figures.
std::string statisticsJson(const Options& options, const MeshStatistics& s) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "[" + ...
  const auto point = [](const Vector3& p) {
    std::string text = "[";
    text += jsonNumber(p.x);
    text += ", ";
    text += jsonNumber(p.y);
    text += ", ";
    text += jsonNumber(p.z);
    text += "]";
    return text;
  };
  std::string j = "{\n";
  j += "  \"tool\": \"quorvel-convert\", \"version\": " + jsonString(QUORVEL_VERSION_STRING) +
       ", \"schema\": " + std::to_string(kReportSchema) + ",\n";
  j += "  \"input\": {\"file\": " + jsonString(options.inputName) +
       ", \"vertices\": " + std::to_string(s.vertices) +
       ", \"faces\": " + std::to_string(s.faces) + "},\n";
  j += "  \"statistics\": {\"vertices\": " + std::to_string(s.vertices) +
       ", \"faces\": " + std::to_string(s.faces) + ", \"edges\": " + std::to_string(s.edges) +
       ", \"boundary_edges\": " + std::to_string(s.boundaryEdges) +
       ", \"holes\": " + std::to_string(s.holes) +
       ", \"components\": " + std::to_string(s.components) +
       ", \"non_manifold_edges\": " + std::to_string(s.nonManifoldEdges) +
       ", \"non_manifold_vertices\": " + std::to_string(s.nonManifoldVertices) +
       ", \"degenerate_faces\": " + std::to_string(s.degenerateFaces) +
       ",\n    \"bbox\": {\"min\": " + point(s.boxMin) + ", \"max\": " + point(s.boxMax) +
       "}, \"bbox_diagonal\": " + jsonNumber(s.bboxDiagonal) +
       ", \"euler_characteristic\": " + std::to_string(s.eulerCharacteristic) + "}\n";
  j += "}\n";
  return j;
}

// The fit library's texts for running out of memory start with those words.
int fitFailureStatus(const std::string& error) {
  // rfind with position 0 can match only at the start, so this is a prefix test. Any other failure
  // text maps to the status for a distance that cannot be measured.
  return error.rfind("out of memory", 0) == 0 ? kExitOutOfMemory : kExitNoDistance;
}

// False with `error` set to the writer's reason.
bool writeTextFile(const std::string& path, const std::string& text, std::string& error) {
  SafeFileWriter file(path);
  file.write(text);
  if (file.commit()) return true;
  error = file.errorText();
  return false;
}

// ---- The run: a row of stages -----------------------------------------------

// What the stages of one run hand on to each other.
struct RunState {
  explicit RunState(const Options& runOptions)
      : options(runOptions),
        converting(runOptions.target != Target::kNone),
        reporting(runOptions.report || !runOptions.reportJson.empty()),
        fitLevels(runOptions.levelsGiven ? runOptions.levels : kFitLevels) {}

  const Options& options;
  const bool converting;
  const bool reporting;
  const int fitLevels;
  PpdPtr ppd;  // read, then split, repaired and converted in place
  // What goes to the output: the mesh itself or its finest refined level.
  Ppd* written = nullptr;
  ReportFacts facts;
  FitSettings fitSettings;
  FitReferencePtr reference;  // the input's triangles, when a distance is measured
  RefitSamples refitSamples;  // the input's samples, when the result is refit to it
  DistanceSearch search;
  int vertexTarget = 0;
  std::string error;  // the text of the last failure, for the message
};

// A stage returns kExitOk to let the run go on, or the exit status it failed
// with after telling why.
using Stage = int (*)(RunState& run);

// Checked before anything is read, so that a long run is not wasted on a
// result that cannot be saved: the output's type, and for the output and
// the report the folder and the file, through the same temporary file that
// their writes make.
int checkOutputs(RunState& run) {
  const Options& options = run.options;
  clearAllocationWatch();
  if (!options.statistics && !canCreateMeshFile(options.output, &run.error))
    return writeFailure(options.output, run.error);
  if (!options.reportJson.empty() && options.reportJson != kStandardStream &&
      !SafeFileWriter::canWrite(options.reportJson, &run.error))
    return writeFailure(options.reportJson, run.error);
  return kExitOk;
}

int readStandardInput(RunState& run) {
  if (run.options.inputName != kStandardStream) return kExitOk;
  if (!takeStandardInput(run.error)) return fail(kExitUnreadableInput, run.error);
  return kExitOk;
}

int readInput(RunState& run) {
  const Options& options = run.options;
  std::string warning;
  clearAllocationWatch();
  run.ppd = readMeshFile(options.input, &run.error, &warning);
  if (!run.ppd)
    return memoryRanOut(options.input, run.error)
               ? fail(kExitOutOfMemory, "out of memory while reading " + options.input)
               : fail(kExitUnreadableInput, run.error);
  printWarnings(warning);
  // Whatever the type, a file that yields no face is no model (a world of
  // other geometry, say): written, it would be a file that no reader takes.
  if (run.ppd->faceCount == 0)
    return fail(kExitUnreadableInput, options.input + ": holds no faces");
  return kExitOk;
}

// A mesh that is to be repaired, converted, refined or moved to its limit is
// split into triangles first; one that is only rewritten keeps its polygons.
int splitPolygons(RunState& run) {
  const bool reshaping =
      run.converting || run.options.levels > 0 || run.options.repair || run.options.limit;
  if (reshaping) printSummary("read", run.ppd.get());
  if (reshaping && hasPolygons(run.ppd.get())) {
    run.ppd = triangulated(std::move(run.ppd));
    if (!run.ppd) return fail(kExitOutOfMemory, "out of memory while splitting polygons");
    printSummary("split into triangles", run.ppd.get());
  }
  return kExitOk;
}

// The input's triangles are copied before the conversion rewrites them.
int keepInputForFit(RunState& run) {
  const Options& options = run.options;
  ReportFacts& facts = run.facts;
  facts.inputVertices = run.ppd->vertexCount;
  facts.inputFaces = run.ppd->faceCount;
  facts.levels = run.fitLevels;
  facts.maxDistance = options.maxDistance;
  run.fitSettings.threads = options.threads;
  run.fitSettings.samplesPerSide = options.samples;
  if (run.reporting || options.target == Target::kMaxDistance) {
    run.reference = makeFitReference(run.ppd.get(), run.fitSettings, &run.error);
    if (!run.reference) return fail(fitFailureStatus(run.error), options.input + ": " + run.error);
  }
  return kExitOk;
}

// The refit's settings: five rounds (or --refit's), on level 3's surface,
// or with --limit on the flat mesh of the written level's limit points.
RefitSettings refitSettingsOf(const Options& options) {
  RefitSettings settings;
  settings.iterations = options.refitIterations;
  if (options.limit) {
    settings.levels = options.levels;
    settings.limit = true;
    settings.rimPointToPoint = true;
    // The pull towards the input acts on the points where level 3's
    // vertices would lie on the written level's flat triangles.
    settings.surfaceGridOrder = 1 << (kRefitLevels - options.levels);
  }
  return settings;
}

// The refit fits the surface to the input as read, like the report, so it
// draws its samples of the input before the repair and the conversion; it
// keeps only those, not a copy of the input.
int keepInputForRefit(RunState& run) {
  if (!run.options.refit) return kExitOk;
  if (!drawRefitSamples(run.ppd.get(), refitSettingsOf(run.options), &run.refitSamples, &run.error))
    return fail(kExitOutOfMemory, "out of memory while drawing the input's samples for the refit");
  return kExitOk;
}

int repairInput(RunState& run) {
  const Options& options = run.options;
  if (!options.repair) return kExitOk;
  RepairReport report;
  PpdPtr repaired;
  if (!repairMesh(run.ppd.get(), options.repairParams, report, repaired, &run.error))
    return fail(run.error.find("out of memory") != std::string::npos ? kExitOutOfMemory
                                                                     : kExitUnreadableInput,
                options.input + ": " + run.error);
  if (repaired) run.ppd = std::move(repaired);
  say("%s (%.3f s)\n", repairSummary(report, options.repairParams).c_str(), report.seconds);
  if (report.changed) printSummary("repaired", run.ppd.get());
  // Every face was degenerate: what is left is no model to convert or write.
  if (run.ppd->faceCount == 0)
    return fail(kExitUnreadableInput, "repair left no face of " + options.input);
  return kExitOk;
}

// The conversion's rules for this run: the classic ones, after --repair the
// repair's, with --scan-rules the scan rules on top.
ConvertParams conversionRules(const Options& options) {
  ConvertParams params = convertParamsFor(options.repair);
  params.featureAngle = options.featureAngle;
  return options.scanRules ? withScanRules(params) : params;
}

// The vertex count to convert to: --vertices as given, or for
// --max-distance the fewest vertices within the distance, found on copies;
// the mesh is then converted to that count like any --vertices target.
int chooseVertexTarget(RunState& run) {
  const Options& options = run.options;
  run.vertexTarget = options.vertices;
  if (options.target == Target::kRatio) {
    // Of the vertices read, as the library's ratio counts them.
    const int read = run.facts.inputVertices;
    run.vertexTarget = vertexCountForRatio(options.ratio, read);
    say("ratio %g: converting to %d of %d vertices\n", options.ratio, run.vertexTarget, read);
  }
  if (options.target != Target::kMaxDistance) return kExitOk;
  if (!findFewestVerticesWithin(run.ppd.get(), *run.reference, options.maxDistance, run.fitLevels,
                                conversionRules(options), &run.search, &run.error))
    return fail(fitFailureStatus(run.error), run.error);
  printSearch(run.search, options.maxDistance);
  run.facts.search = &run.search;
  run.vertexTarget = run.search.vertices;
  return kExitOk;
}

// Whether a conversion to a count ended above it.
bool stoppedShort(const Options& options, int vertexTarget, const Ppd* ppd) {
  switch (options.target) {
    case Target::kVertices:
    case Target::kRatio:
      return ppd->vertexCount > vertexTarget;
    case Target::kFaces:
      return ppd->faceCount > options.faces;
    default:
      return false;
  }
}

// Converts the mesh in place under the progress bar and tells what it
// reached, and for a vertex count not reached, why the conversion stopped.
int convertMesh(RunState& run) {
  const Options& options = run.options;
  if (!run.converting) return kExitOk;
  Ppd* ppd = run.ppd.get();
  const int before = ppd->vertexCount;
  ProgressBar bar;
  ConvertObserver observer;
  if (!options.quiet && isatty(STDERR_FILENO)) {
    observer.progress = &ProgressBar::update;
    observer.context = &bar;
  }
  const ConvertParams params = conversionRules(options);
  StopReason reason = StopReason::kTarget;
  observer.stopReason = &reason;
  const Clock::time_point start = Clock::now();
  ConvertOutcome outcome;
  if (options.target == Target::kL2Percent)
    outcome = convertToL2Percent(ppd, options.l2Percent, params, &observer);
  else if (options.target == Target::kFaces)
    outcome = convertToFaceCount(ppd, options.faces, params, &observer);
  else
    outcome = convertToVertexCount(ppd, run.vertexTarget, params, &observer);
  if (outcome == ConvertOutcome::kOutOfMemory) {
    bar.finish();
    return fail(kExitOutOfMemory,
                "out of memory while converting " + std::to_string(before) + " vertices");
  }
  const bool finished = outcome == ConvertOutcome::kFinished;
  const double seconds = secondsSince(start);
  run.facts.conversionSeconds = seconds;
  bar.finish();
  ppd->kind = kKindSubdivisionSurface;
  const int collapses = before - ppd->vertexCount;
  printSummary("converted", ppd);
  say("l2 %g %%, %d collapses in %.3f s (%.0f collapses/s)\n", ppd->l2Percent, collapses, seconds,
      seconds > 0.0 ? collapses / seconds : 0.0);
  run.facts.stop = options.scanRules ? reason : std::optional<StopReason>();
  if (finished && reason == StopReason::kTailCost) {
    say("%s\n", tailStopText(ppd->vertexCount, params.tailCostRatio).c_str());
  } else if (finished && stoppedShort(options, run.vertexTarget, ppd)) {
    const MeshDefects defects = countMeshDefects(ppd, params.minTriangleQuality);
    const bool mendable = defects.nonManifoldVertices + defects.slivers + defects.holes > 0;
    say("%s%s\n", stopReason(ppd->vertexCount, defects).c_str(),
        !options.repair && mendable ? "; --repair may go further" : "");
  }
  return kExitOk;
}

// Moves the converted mesh's vertices so that its 3-level surface fits the
// input closer, or with --limit the surface that is written: the flat mesh
// of the limit points of the --levels level; topology and vertex order stay.
int refitMesh(RunState& run) {
  const Options& options = run.options;
  if (!options.refit) return kExitOk;
  const RefitSettings settings = refitSettingsOf(options);
  RefitReport report;
  // Its failures are the fit's: memory, or a surface without area.
  if (!refitControlMesh(run.ppd.get(), run.refitSamples, settings, &report, &run.error))
    return fail(fitFailureStatus(run.error), run.error);
  run.refitSamples = RefitSamples();
  say("refit: %d iterations, rms %g -> %g %% (input samples to surface) in %.3f s\n",
      report.iterations, report.rmsBefore, report.rmsAfter, report.seconds);
  if (report.fixedVertices > 0)
    say("refit: %d vertices left in place (no disc or half-disc of triangles around them)\n",
        report.fixedVertices);
  return kExitOk;
}

// Hangs --levels Loop levels below the mesh; the finest is the one written.
int refineLevels(RunState& run) {
  const Options& options = run.options;
  run.written = run.ppd.get();
  if (options.levels <= 0) return kExitOk;
  markControlMesh(run.ppd.get());
  const Clock::time_point start = Clock::now();
  for (int level = 0; level < options.levels; ++level) {
    // The level above is all triangles and has no level below yet, so a
    // refinement that yields nothing ran out of memory.
    Ppd* finer = nullptr;
    try {
      finer = refineLevel(run.written, 1);
    } catch (const std::bad_alloc&) {
      finer = nullptr;
    }
    if (!finer)
      return fail(kExitOutOfMemory,
                  "out of memory while refining level " + std::to_string(level + 1) + " (about " +
                      aboutGigabytes(refinedLevelBytes(run.written)) + " GB needed)");
    finer->kind = kKindEvrmlPolygon;
    copyDefaultMaterial(finer);
    // Only for the summary: a level is not loaded, so it has no diagonal.
    computeBboxDiagonal(finer);
    run.written = finer;
  }
  say("refined %d levels in %.3f s\n", options.levels, secondsSince(start));
  return kExitOk;
}

// Exchanges every vertex's position with its entry of `positions` (in list
// order, one per vertex).
void swapPositions(Ppd* mesh, std::vector<Vector3>& positions) {
  std::size_t i = 0;
  for (Vertex* v : vertexList(mesh)) std::swap(v->position, positions[i++]);
}

// The crease and corner tags of the mesh written go only into OBJ files;
// any other type is told what it did not keep.
void warnOfDroppedTags(const Ppd* written, const std::string& output) {
  const FeatureTags tags = countFeatureTags(written);
  if ((tags.creaseEdges == 0 && tags.corners == 0) || meshFileKeepsFeatureTags(output)) return;
  const auto counted = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string what;
  if (tags.creaseEdges > 0) what = counted(tags.creaseEdges, "crease edge", "crease edges");
  if (tags.corners > 0)
    what += (what.empty() ? "" : " and ") + counted(tags.corners, "corner", "corners");
  printWarnings(output + ": " + what + (tags.creaseEdges + tags.corners == 1 ? " is" : " are") +
                " not kept (only .obj files hold them)");
}

int writeOutput(RunState& run) {
  const Options& options = run.options;
  // A control mesh is marked as a subdivision surface; a refined level, an
  // unconverted mesh or one moved to its limit is a polygon mesh (refining
  // moved points would give another, smaller surface).
  WriteOptions write;
  if (options.marker == Marker::kAutomatic)
    write.vrmlPolygonMarker = !(run.converting && run.written == run.ppd.get()) || options.limit;
  else
    write.vrmlPolygonMarker = options.marker == Marker::kPolygon;
  // With --limit the mesh is written at its limit positions and then takes
  // its own back, so that the report measures the surface it measures
  // without --limit (refined from the unmoved control mesh).
  std::vector<Vector3> unmoved;
  if (options.limit) {
    int kept = 0;
    if (!limitPositions(run.written, unmoved, &kept))
      return fail(kExitOutOfMemory, "out of memory while moving the vertices to the limit");
    swapPositions(run.written, unmoved);
    say("moved to the limit surface: %d vertices, %d left in place (no disc or half-disc of "
        "triangles around them)\n",
        run.written->vertexCount - kept, kept);
  }
  clearAllocationWatch();
  const bool written = writeMeshFile(options.output, run.written, write, &run.error);
  if (options.limit) swapPositions(run.written, unmoved);
  if (!written) return writeFailure(options.output, run.error);
  warnOfDroppedTags(run.written, options.output);
  if (standardOutputFile.path[0] != '\0' && !copyToStandardOutput(options.output, run.error))
    return fail(kExitUnwritableOutput, run.error);
  printSummary(run.converting || options.levels > 0 || options.limit ? "written" : nullptr,
               run.written);
  return kExitOk;
}

// Measured after the write, on the levels refined for it or on new ones
// below the control mesh; an unconverted mesh with polygons is measured
// through a triangulated copy, so the file written is what it would be
// without the report.
int reportFit(RunState& run) {
  const Options& options = run.options;
  if (!run.reporting) return kExitOk;
  ReportFacts& facts = run.facts;
  Ppd* control = run.ppd.get();
  PpdPtr triangles;
  if (hasPolygons(control)) {
    triangles = triangulated(PpdPtr(copyPpd(control)));
    if (!triangles) return fail(kExitOutOfMemory, "out of memory while splitting polygons");
    control = triangles.get();
  }
  facts.resultVertices = control->vertexCount;
  facts.resultFaces = control->faceCount;
  const Clock::time_point start = Clock::now();
  Ppd* surface = loopSurface(control, run.fitLevels);
  if (!surface)
    return fail(kExitOutOfMemory, "out of memory while refining the result for the report");
  facts.refineSeconds = secondsSince(start);
  facts.surfaceVertices = surface->vertexCount;
  facts.surfaceFaces = surface->faceCount;
  if (!measureFit(*run.reference, surface, &facts.fit, &run.error))
    return fail(fitFailureStatus(run.error), run.error);
  printFit(facts, run.fitSettings.samplesPerSide);
  if (options.reportJson.empty()) return kExitOk;
  clearAllocationWatch();
  const std::string json =
      reportJson(options, facts, run.fitSettings.samplesPerSide, run.fitSettings.seed);
  if (options.reportJson == kStandardStream) {
    if (!writeToStandardOutput(json, run.error)) return fail(kExitUnwritableOutput, run.error);
  } else if (!writeTextFile(options.reportJson, json, run.error)) {
    return writeFailure(options.reportJson, run.error);
  }
  return kExitOk;
}

// --stats: the figures of IN as read, printed and, with --report-json, written.
int printStatistics(RunState& run) {
  const Options& options = run.options;
  const MeshStatistics statistics = meshStatistics(run.ppd.get());
  say("statistics of %s:\n", shown(options.inputName).c_str());
  for (const StatisticsRow& row : statisticsRows(statistics))
    say("  %-22s %s\n", row.label.c_str(), row.value.c_str());
  if (options.reportJson.empty()) return kExitOk;
  const std::string json = statisticsJson(options, statistics);
  if (options.reportJson == kStandardStream) {
    if (!writeToStandardOutput(json, run.error)) return fail(kExitUnwritableOutput, run.error);
  } else if (!writeTextFile(options.reportJson, json, run.error)) {
    return writeFailure(options.reportJson, run.error);
  }
  return kExitOk;
}

int run(const Options& options) {
  RunState state(options);
  if (options.statistics) {
    for (const Stage stage : {checkOutputs, readStandardInput, readInput, printStatistics}) {
      const int status = stage(state);
      if (status != kExitOk) return status;
    }
    return kExitOk;
  }
  // In this order: the fit's and the refit's copies of the input are taken
  // before the repair and the conversion change the mesh, the refit moves
  // the converted mesh before any level is hung below it, and the report
  // measures what was written.
  const Stage stages[] = {checkOutputs,    readStandardInput, readInput,    splitPolygons,
                          keepInputForFit, keepInputForRefit, repairInput,  chooseVertexTarget,
                          convertMesh,     refitMesh,         refineLevels, writeOutput,
                          reportFit};
  for (const Stage stage : stages) {
    const int status = stage(state);
    if (status != kExitOk) return status;
  }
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
  if (options.version) {
    std::printf("quorvel-convert %s\n", QUORVEL_VERSION_STRING);
    return kExitOk;
  }
  // Standard output carries the mesh or the report alone. It must be open
  // for writing before any file is opened: a closed one would be the next
  // file's number, and the bytes meant for it would go there.
  if (options.output == kStandardStream || options.reportJson == kStandardStream) {
    messages = stderr;
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
      return fail(kExitUnwritableOutput, std::string("cannot write standard output: ") +
                                             std::strerror(flags < 0 ? errno : EBADF));
  }
  // The temporaries go however the run ends; a signal's handler removes
  // them as well.
  struct StreamFilesRemover {
    ~StreamFilesRemover() { removeStreamFiles(); }
  } remover;
  if (options.input == kStandardStream) {
    if (!makeStreamFile(standardInputFile, options.format, error))
      return fail(kExitUnreadableInput, error);
    options.input = standardInputFile.path;
  }
  if (options.output == kStandardStream) {
    if (!makeStreamFile(standardOutputFile, options.format, error))
      return fail(kExitUnwritableOutput, error);
    options.output = standardOutputFile.path;
  }
  // Past a file size limit (ulimit -f) the system would end the program
  // with SIGXFSZ, leaving its temporary file behind and saying nothing;
  // ignored, the write fails with "File too large" like any other.
  std::signal(SIGXFSZ, SIG_IGN);
  std::set_new_handler(noteAllocationFailure);
  setThreadCount(options.threads);
  try {
    return run(options);
  } catch (const std::bad_alloc&) {
    return fail(kExitOutOfMemory, "out of memory");
  }
}
