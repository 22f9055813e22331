// quorvel-convert: reads a mesh file, writes it in the type its output name
// asks for, and prints a one-line summary of the mesh written. Options are
// rows of one table, so that adding one is a single entry.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/mesh_io.h"
#include "model/mesh.h"

namespace {

using namespace quorvel;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadableInput = 3;
constexpr int kExitUnwritableOutput = 4;

struct Options {
  std::string input;
  std::string output;
  bool help = false;
  WriteOptions write;
};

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
};

const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& spec : kOptionTable)
    if (name == spec.name) return &spec;
  return nullptr;
}

void printUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: quorvel-convert [options] IN OUT\n"
               "Reads the mesh file IN and writes it to OUT; the file types follow the\n"
               "extensions (.ppd, .smf). Prints the vertices, faces, edges, boundary\n"
               "edges and bounding-box diagonal of the mesh written.\n"
               "options:\n");
  for (const OptionSpec& spec : kOptionTable) {
    std::string left = spec.name;
    if (spec.valueName) left += std::string(" ") + spec.valueName;
    std::fprintf(out, "  %-20s %s\n", left.c_str(), spec.help);
  }
  std::fprintf(out,
               "exit status: 0 done, 2 wrong usage, 3 input not readable, 4 output not "
               "writable\n");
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

void printSummary(const Ppd* ppd) {
  int boundaryEdges = 0;
  for (const Edge* e = ppd->firstEdge; e; e = e->next)
    if (e->boundary != 0) ++boundaryEdges;
  std::printf("vertices %d, faces %d, edges %d, boundary edges %d, bbox diagonal %g\n",
              ppd->vertexCount, ppd->faceCount, ppd->edgeCount, boundaryEdges, ppd->bboxDiagonal);
}

int run(const Options& options) {
  std::string error;
  // Checked first, so that a long read is not wasted on an output type that
  // cannot be written.
  if (!canWriteMeshFile(options.output, &error)) {
    std::fprintf(stderr, "quorvel-convert: %s\n", error.c_str());
    return kExitUnwritableOutput;
  }
  PpdPtr ppd = readMeshFile(options.input, &error);
  if (!ppd) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvel-convert: %s\n", error.c_str());
    return kExitUnreadableInput;
  }
  if (!writeMeshFile(options.output, ppd.get(), options.write, &error)) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvel-convert: %s\n", error.c_str());
    return kExitUnwritableOutput;
  }
  printSummary(ppd.get());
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
  return run(options);
}
