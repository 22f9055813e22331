// The scan of a VRML97 world's characters before Coin parses them: it refuses
// what Coin would misread, crash on or take without bound, and notes the
// EXTERNPROTO declarations. Internal to the VRML97 import, which hands it the
// characters (vrml_import.cpp stays the one file that includes Coin).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::vrml_scan {

// Why a file is no VRML97 world, after "<file>:".
inline constexpr char kNoHeader[] = " not a VRML97 world (no \"#VRML V2.0 utf8\" header)";

// Text from a file (a field name, a URL) as printable ASCII: any other byte
// is written as \xNN.
[[nodiscard]] std::string printable(const std::string& text);

// The characters of one world file, any compression undone.
class WorldText {
 public:
  virtual ~WorldText() = default;
  // Whether the file on disk is compressed, and its size there.
  [[nodiscard]] virtual bool compressed() const = 0;
  [[nodiscard]] virtual std::int64_t fileBytes() const = 0;
  // Fills `out` with up to `capacity` characters; 0 at the end.
  virtual std::size_t read(char* out, std::size_t capacity) = 0;
};

// One EXTERNPROTO declaration as written: its interface and its URLs.
struct InterfaceEntry {
  std::string kind;  // eventIn, eventOut, field or exposedField
  std::string type;  // SFVec3f, MFNode, ...
  std::string name;
};

struct ExternDeclaration {
  std::string name;
  std::vector<InterfaceEntry> interface;
  std::vector<std::string> urls;
  bool used = false;
};

struct FileScan {
  bool tooDeep = false;
  // Why the file must not reach Coin, after "<file>:": "<line>: why", or
  // " why" for the file as a whole; empty when it may.
  std::string refusal;
  std::int64_t bytes = 0;      // after decompression
  bool byteOrderMark = false;  // the text starts with a UTF-8 byte-order mark
  std::vector<ExternDeclaration> externs;
  // For the EXTERNPROTOs of other worlds: the nodes an instance of each PROTO
  // defined here copies, the instances of EXTERNPROTOs that the file makes
  // (each a copy of a body the scan of this file does not see), and the
  // copies the file may make in all.
  std::unordered_map<std::string, std::int64_t> protoCosts;
  std::int64_t externInstances = 0;
  std::int64_t copyBudget = 0;
};

// Reads a file's tokens before Coin parses it: to refuse a file without the
// VRML97 header, a compressed file that expands out of all proportion,
// brackets nested deeper than `bracketLimit`, numbers Coin would misread,
// PROTO instances that would copy too many nodes or nest too deep, and a
// node body that gives a field twice; and to note every EXTERNPROTO
// declaration, whose interface a stand-in needs when its file cannot be had.
// A leading UTF-8 byte-order mark is passed over. The scan stops at the
// first refusal; what it found up to there stays in the result.
[[nodiscard]] FileScan scanWorldText(WorldText& text, int bracketLimit);

}  // namespace quorvel::vrml_scan
