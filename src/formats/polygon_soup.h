// The polygon list that the OBJ, PLY, OFF and STL readers fill and the one
// builder that turns it into a mesh, with the small helpers those strict
// readers share (whole-file reading, numbers, printable messages). Internal
// to the formats library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/mesh.h"

namespace quorvel {

// What a file holds beside positions and polygons that the mesh does not
// keep (texture coordinates, normals, colours, other per-vertex data), each
// as the words of one warning: "747 texture coordinates".
struct NotKept {
  struct Item {
    std::string text;
    bool singular;  // "is not kept" rather than "are"
  };
  std::vector<Item> items;
  // "<count> <one or many>"; nothing for a count of 0.
  void add(std::int64_t count, const char* one, const char* many);
  void add(std::string text, bool singular) { items.push_back({std::move(text), singular}); }
};

// "<path>: 747 texture coordinates and 762 normals are not kept", or empty
// when nothing was left out.
[[nodiscard]] std::string notKeptWarning(const std::string& path, const NotKept& notKept);

// "<n> <one or many>".
[[nodiscard]] std::string counted(std::int64_t n, const char* one, const char* many);

// Positions and polygons as a file lists them.
struct PolygonSoup {
  std::vector<float> positions;          // x, y, z of each vertex
  std::vector<std::uint32_t> corners;    // the rings one after another
  std::vector<std::uint32_t> ringSizes;  // corners of each ring, in order
  // OBJ, PLY and OFF number their vertices and the mesh keeps that
  // numbering; STL lists every triangle's own corners, which are welded by
  // their exact single-precision position (-0 and +0 are one).
  bool weldPositions = false;
  NotKept notKept;
  // Sharp features as OBJ tags them: crease edges as pairs of vertex
  // numbers, corner vertices; buildSoupMesh sets Edge::crease and
  // Vertex::corner from them (a pair that is no edge of the mesh is left
  // out).
  std::vector<std::uint32_t> creaseEdges;
  std::vector<std::uint32_t> cornerVertices;
};

// The readers of the formats; each returns false with "<path>:<line>:
// <what>" (text) or "<path>: <what> (byte N)" (binary) for a file it
// refuses. Every count is checked against the bytes left before anything is
// allocated for it; a leading UTF-8 byte-order mark is skipped in text.
[[nodiscard]] bool readObjSoup(const std::string& path, PolygonSoup* soup, std::string* error);
[[nodiscard]] bool readOffSoup(const std::string& path, PolygonSoup* soup, std::string* error);
[[nodiscard]] bool readStlSoup(const std::string& path, PolygonSoup* soup, std::string* error);
// ply_file.h: readPlySoup.

// One solid and one part: a vertex per position (welded first when the soup
// says so), polygons split into triangles (splitRing), triangles with a
// repeated vertex dropped, then the topology passes, which also drop the
// vertices no face uses. Rings of fewer than three corners or with an index
// beyond the positions are left out. Null with "<path>: holds no faces" when
// no triangle is left. May throw std::bad_alloc.
[[nodiscard]] PpdPtr buildSoupMesh(const PolygonSoup& soup, const std::string& path,
                                   std::string* error);

// How many triangles buildSoupMesh would make of the soup; the writers ask
// it so that they never write a file the readers refuse.
[[nodiscard]] std::size_t readableTriangleCount(const PolygonSoup& soup);

// The triangles of one ring of `size` corners, as positions in the ring,
// appended to `out` three at a time, each in the ring's orientation. A
// triangle is kept; a quad is split along the diagonal from its first corner,
// or from its reflex corner when it has one (the only split that stays inside
// it); a larger polygon becomes a strip of triangles cut off at its two ends
// in turn, starting with (0, 1, n-1), so that no corner gathers them all.
void splitRing(const float* positions, const std::uint32_t* ring, std::uint32_t size,
               std::vector<std::uint32_t>& out);

// --- shared by the readers ---------------------------------------------------

// The bytes of a regular file (a folder, device or pipe is refused: it has no
// size to check counts against). False with "<path>: <reason>".
[[nodiscard]] bool readRegularFile(const std::string& path, std::string* data, std::string* error);

// Where the text starts: past a UTF-8 byte-order mark, if there is one.
[[nodiscard]] std::size_t textStart(std::string_view data);

// A whole word as a single-precision coordinate: decimal or exponent
// notation with an optional sign; values too small for a float read as zero.
enum class RealStatus { kOk, kNotANumber, kNotFinite, kOutOfRange };
[[nodiscard]] RealStatus parseCoordinate(std::string_view word, float& value);
// The message for a status other than kOk: "coordinate "1,5" is not a number".
[[nodiscard]] std::string coordinateProblem(std::string_view word, RealStatus status,
                                            const char* what = "coordinate");

// A word for a message: quoted, printable characters only ("?" for the rest),
// cut short when it is very long.
[[nodiscard]] std::string shownWord(std::string_view word);

}  // namespace quorvel
