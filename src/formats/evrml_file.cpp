// The extended VRML writer (one IndexedFaceSet under a fixed scene frame,
// byte for byte) and the sniffer that reads the marker line back.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/vrml_file.h"
#include "model/safe_file.h"

namespace quorvel {

namespace {

// Everything before the first point; the marker line is written separately.
constexpr const char kSceneHead[] =
    "\n"
    "DEF Home Viewpoint {\n"
    "    position\t0 0 1.931\n"
    "    description\t\"Home\"\n"
    "}\n"
    "NavigationInfo {\n"
    "    type\t[ \"EXAMINE\", \"ANY\" ]\n"
    "    avatarSize 0\n"
    "}\n"
    "Collision {\n"
    "    collide FALSE\n"
    "    children [\n"
    "\tGroup {\n"
    "\t    children [\n"
    "\t\tDEF Cameras Switch {\n"
    "\t\t    whichChoice\t-1\n"
    "\t\t},\n"
    "\t\tGroup {\n"
    "\t\t    children [\n"
    "\t\t\tShape {\n"
    "\t\t\t    appearance\n"
    "\t\t\t\tAppearance {\n"
    "\t\t\t\t    material\n"
    "\t\t\t\t\tDEF _DefMat Material {\n"
    "\t\t\t\t\t}\n"
    "\t\t\t\t}\n"
    "\t\t\t    geometry\n"
    "\t\t\t\tIndexedFaceSet {\n"
    "\t\t\t\t    coord\n"
    "\t\t\t\t\tCoordinate {\n"
    "\t\t\t\t\t    point\t[ ";

constexpr const char kBetweenLists[] =
    "\t\t\t\t\t}\n"
    "\t\t\t\t    solid\tFALSE\n"
    "\t\t\t\t    creaseAngle\t0.5\n"
    "\t\t\t\t    coordIndex\t[ ";

constexpr const char kSceneTail[] =
    "\t\t\t\t}\n"
    "\t\t\t}\n"
    "\t\t    ]\n"
    "\t\t}\n"
    "\t    ]\n"
    "\t}\n"
    "    ]\n"
    "}\n";

constexpr const char kContinuation[] = "\t\t\t\t\t\t\t";

// An empty list is closed as "[ ]" so the file stays a parsable world.
constexpr const char kEmptyListEnd[] = "]\n";

// Points in list order; `numbers` (by vertex pool slot) receives each
// vertex's position in the point list, -1 for any slot without a listed vertex.
void writePoints(std::FILE* out, const Ppd* ppd, std::vector<std::int32_t>& numbers) {
  numbers.assign(ppd->vertexPool.slotCount(), -1);
  if (ppd->vertexCount == 0) {
    std::fputs(kEmptyListEnd, out);
    return;
  }
  std::int32_t number = 0;
  for (const Vertex* v : vertexList(ppd)) {
    numbers[ppd->vertexPool.slot(v)] = number;
    if (number++ != 0) std::fputs(kContinuation, out);
    std::fprintf(out, number < ppd->vertexCount ? "%g %g %g,\n" : "%g %g %g ]\n", v->position.x,
                 v->position.y, v->position.z);
  }
}

void writeCoordIndex(std::FILE* out, const Ppd* ppd, const std::vector<std::int32_t>& numbers) {
  if (ppd->faceCount == 0) {
    std::fputs(kEmptyListEnd, out);
    return;
  }
  std::int32_t number = 0;
  for (const Face* f : faceList(ppd)) {
    if (number++ != 0) std::fputs(kContinuation, out);
    const HalfEdge* h = f->firstHalfEdge;
    for (std::int32_t i = 0; h && i < f->halfEdgeCount; ++i, h = h->next)
      std::fprintf(out, "%d, ", h->vertex ? numbers[ppd->vertexPool.slot(h->vertex)] : -1);
    std::fputs(number < ppd->faceCount ? "-1,\n" : "-1 ]\n", out);
  }
}

// The first word of a line, as far as it can still be a marker.
constexpr std::size_t kLongestMarker = sizeof("#EVRML_SUBDIV") - 1;

int markerCode(const char* word, std::size_t length) {
  if (length == sizeof("#EVRML_POLY") - 1 && std::memcmp(word, "#EVRML_POLY", length) == 0)
    return kSniffEvrmlPolygon;
  if (length == kLongestMarker && std::memcmp(word, "#EVRML_SUBDIV", length) == 0)
    return kSniffEvrmlSubdivision;
  return 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool writeEvrml(const std::string& path, const Ppd* ppd, bool polygonMarker) {
  if (!ppd) return false;
  SafeFileWriter writer(path);
  std::FILE* out = writer.stream();
  if (!out) return false;
  std::fputs("#VRML V2.0 utf8\n", out);
  std::fputs(polygonMarker ? "#EVRML_POLY\n" : "#EVRML_SUBDIV\n", out);
  std::fputs(kSceneHead, out);
  std::vector<std::int32_t> numbers;
  writePoints(out, ppd, numbers);
  std::fputs(kBetweenLists, out);
  writeCoordIndex(out, ppd, numbers);
  std::fputs(kSceneTail, out);
  return writer.commit();
}

int sniffVrmlKind(const std::string& path) {
  // A FIFO, a device or a socket holds no world to sniff, and opening a FIFO
  // waits for a writer, for ever.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
    return kSniffUnreadable;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return kSniffUnreadable;
  int code = kSniffPlainVrml;
  // Lines of any length are read whole: a long line is never split into a
  // second line whose first word could pose as a marker.
  enum class State { kLeadingBlanks, kInWord, kRestOfLine } state = State::kLeadingBlanks;
  char word[kLongestMarker + 1];
  std::size_t wordLength = 0;  // may exceed the buffer; then it is no marker
  auto endWord = [&] {
    if (wordLength <= kLongestMarker) {
      if (const int c = markerCode(word, wordLength)) code = c;
    }
  };
  char buffer[1 << 16];
  std::size_t got;
  bool first = true;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    // A UTF-8 byte-order mark before the first line is no part of its word.
    std::size_t start = 0;
    if (first && got >= 3 && std::memcmp(buffer, "\xef\xbb\xbf", 3) == 0) start = 3;
    first = false;
    for (std::size_t i = start; i < got; ++i) {
      const char c = buffer[i];
      // A carriage return ends a line as a newline does (alone, or before
      // the newline of a pair, which then ends an empty line).
      if (c == '\n' || c == '\r') {
        if (state == State::kInWord) endWord();
        state = State::kLeadingBlanks;
        continue;
      }
      switch (state) {
        case State::kLeadingBlanks:
          if (isBlank(c)) break;
          if (c != '#') {
            state = State::kRestOfLine;
            break;
          }
          state = State::kInWord;
          wordLength = 0;
          [[fallthrough]];
        case State::kInWord:
          if (isBlank(c)) {
            endWord();
            state = State::kRestOfLine;
          } else {
            if (wordLength < sizeof word) word[wordLength] = c;
            ++wordLength;
          }
          break;
        case State::kRestOfLine:
          break;
      }
    }
  }
  const bool failed = std::ferror(in) != 0;  // a folder opens but cannot be read
  std::fclose(in);
  if (failed) return kSniffUnreadable;
  if (state == State::kInWord) endWord();
  return code;
}

}  // namespace quorvel
