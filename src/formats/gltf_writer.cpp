// glTF 2.0 written by the project: Assimp's exporter welds vertices that
// share a position, which loses what the mesh has, so only reading goes
// through Assimp (common_formats.cpp).
#include "formats/gltf_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "formats/polygon_soup.h"
#include "model/safe_file.h"

namespace quorvel {

namespace {

// Turns a WrittenMesh into glTF: the faces become one flat list of triangle corners, positions and
// corners are packed into one buffer, and JSON text says where each part of that buffer lies.
// writeGltfFile runs these steps, then either joins JSON and buffer as two chunks of a .glb or
// writes them as two files. jsonOf works out its offsets from the counts and never sees the
// buffer, so it and bufferOf must change together.
constexpr std::uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr std::uint32_t kGlbVersion = 2;
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
constexpr int kFloat = 5126;
constexpr int kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

// With no format given, std::to_chars writes the shortest text that reads back as the same float,
// and no locale can put a decimal comma into the JSON. The value must be finite, as JSON has no
// word for infinity or NaN.
std::string shortestFloat(float value) {
  std::array<char, 32> text{};
  const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() ? std::string(text.data(), end) : std::string("0");
}

// The triangles' corners, three at a time.
std::vector<std::uint32_t> triangleCorners(const WrittenMesh& written) {
  std::vector<std::uint32_t> corners, ring, triangles;
  for (const Face* f : faceList(written.mesh())) {
    written.ringOf(f, ring);
    if (ring.size() < 3) continue;
    triangles.clear();
    splitRing(written.positions().data(), ring.data(), static_cast<std::uint32_t>(ring.size()),
              triangles);
    // splitRing answers with places in the ring, not vertex numbers: for the ring 7, 4, 9 the
    // triangle 0, 1, 2 becomes corners 7, 4, 9.
    for (const std::uint32_t k : triangles) corners.push_back(ring[k]);
  }
  return corners;
}

// The buffer: positions as little-endian floats, then the corners as
// little-endian 32-bit integers (both multiples of four bytes).
std::string bufferOf(const std::vector<float>& positions, const std::vector<std::uint32_t>& corners) {
  std::string bytes(4 * (positions.size() + corners.size()), '\0');
  char* out = bytes.data();
  for (const float p : positions) storeLittleEndianFloat(p, out), out += 4;
  for (const std::uint32_t c : corners) storeLittleEndian32(c, out), out += 4;
  return bytes;
}

// The JSON objects refer to each other by place in their arrays: accessor 0 and view 0 are the
// positions, accessor 1 and view 1 the corners. Reordering one array means renumbering what points
// to it.
std::string jsonOf(const std::vector<float>& positions, std::size_t cornerCount,
                   const std::string& bufferUri) {
  std::array<float, 3> low{}, high{};
  low.fill(std::numeric_limits<float>::max());
  // lowest(), not min(): min() is the smallest positive float, which would stay as the maximum of
  // an axis whose coordinates are all negative.
  high.fill(std::numeric_limits<float>::lowest());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The remainder picks the axis: i = 4 is the y of the second vertex.
    low[i % 3] = std::min(low[i % 3], positions[i]);
    high[i % 3] = std::max(high[i % 3], positions[i]);
  }
  const auto triple = [](const std::array<float, 3>& v) {
    return "[" + shortestFloat(v[0]) + "," + shortestFloat(v[1]) + "," + shortestFloat(v[2]) + "]";
  };
  // Four vertices and two triangles give 12 floats and 6 corners: 48 bytes of positions, then 24
  // of corners starting at offset 48, in a buffer of 72.
  const std::size_t vertexBytes = 4 * positions.size();
  const std::size_t cornerBytes = 4 * cornerCount;
  std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"Quorvel\"},";
  json += "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],";
  json += "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1,\"mode\":4}]}],";
  json += "\"accessors\":[{\"bufferView\":0,\"componentType\":" + std::to_string(kFloat) +
          ",\"count\":" + std::to_string(positions.size() / 3) + ",\"type\":\"VEC3\",\"min\":" +
          triple(low) + ",\"max\":" + triple(high) + "},";
  json += "{\"bufferView\":1,\"componentType\":" + std::to_string(kUnsignedInt) +
          ",\"count\":" + std::to_string(cornerCount) + ",\"type\":\"SCALAR\"}],";
  json += "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" +
          std::to_string(vertexBytes) + ",\"target\":" + std::to_string(kArrayBuffer) + "},";
  json += "{\"buffer\":0,\"byteOffset\":" + std::to_string(vertexBytes) +
          ",\"byteLength\":" + std::to_string(cornerBytes) +
          ",\"target\":" + std::to_string(kElementArrayBuffer) + "}],";
  json += "\"buffers\":[{\"byteLength\":" + std::to_string(vertexBytes + cornerBytes);
  // A buffer without a uri is the one held in the .glb's own binary chunk.
  if (!bufferUri.empty()) json += ",\"uri\":\"" + bufferUri + "\"";
  json += "}]}";
  return json;
}

void appendChunk(std::string& glb, std::uint32_t type, std::string data, char padding) {
  // Rounds up to a multiple of four: 13 bytes become 16, while 16 stay 16. The length stored next
  // is taken after this, so it counts the padding.
  data.resize((data.size() + 3) / 4 * 4, padding);
  char head[8];
  storeLittleEndian32(static_cast<std::uint32_t>(data.size()), head);
  storeLittleEndian32(type, head + 4);
  glb.append(head, 8);
  glb += data;
}

bool writeWhole(const std::string& path, const std::string& bytes, std::string* error) {
  SafeFileWriter out(path);
  out.write(bytes);
  if (out.commit()) return true;
  if (error) *error = out.errorText();
  return false;
}

// The buffer's file name beside a .gltf, and as the .gltf names it (a
// relative URI: the name with its few reserved characters escaped).
std::string bufferName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "v1.2/part" gives "v1.2/part.bin", and
  // "v1.2/part.gltf" gives the same.
  const std::size_t stemEnd = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                  ? dot
                                  : path.size();
  return path.substr(0, stemEnd) + ".bin";
}

// Escapes each byte outside the plain set, so "my part.bin" becomes "my%20part.bin". Quotes and
// backslashes are escaped too, which lets jsonOf put the result between quotes as it is.
std::string uriOf(const std::string& fileName) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (const char ch : fileName) {
    // A plain char may be negative for bytes from 0x80 up, and the shift below would then index
    // kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

}  // namespace

bool writeGltfFile(const std::string& path, const WrittenMesh& mesh, bool binary,
                   std::string* error) {
  const std::vector<std::uint32_t> corners = triangleCorners(mesh);
  const std::string buffer = bufferOf(mesh.positions(), corners);
  if (binary) {
    // Room for the file header, filled in last because it holds the total length, known only once
    // both chunks are appended.
    std::string glb(12, '\0');
    // The JSON chunk must come first and is padded with spaces, which a JSON parser skips; zero
    // bytes would not be valid there.
    appendChunk(glb, kJsonChunk, jsonOf(mesh.positions(), corners.size(), ""), ' ');
    appendChunk(glb, kBinChunk, buffer, '\0');
    storeLittleEndian32(kGlbMagic, glb.data());
    storeLittleEndian32(kGlbVersion, glb.data() + 4);
    storeLittleEndian32(static_cast<std::uint32_t>(glb.size()), glb.data() + 8);
    return writeWhole(path, glb, error);
  }
  const std::string bin = bufferName(path);
  const std::size_t slash = bin.find_last_of('/');
  // The URI is resolved against the .gltf's own folder, so only the file name goes in.
  const std::string binFile = slash == std::string::npos ? bin : bin.substr(slash + 1);
  return writeWhole(bin, buffer, error) &&
         writeWhole(path, jsonOf(mesh.positions(), corners.size(), uriOf(binFile)), error);
}

}  // namespace quorvel
