// The PLY reader: ASCII and binary files built here, skipped elements and
// properties, refused headers and bodies with their messages, and the real
// dragon of the shared data.
#include "formats/ply_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "formats/common_formats.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

using test::dataPath;
using test::outputPath;
using test::writeFileText;

// One value has to serve a whole file: formatLine turns it into the format line and appendValue
// into the layout of the body. Passing different values to the two would build a file whose body
// contradicts its header.
enum class Encoding { kAscii, kLittleEndian, kBigEndian };

const char* formatLine(Encoding e) {
  return e == Encoding::kAscii          ? "format ascii 1.0\n"
         : e == Encoding::kLittleEndian ? "format binary_little_endian 1.0\n"
                                        : "format binary_big_endian 1.0\n";
}

// The bytes are taken as they lie in memory and turned round only for big-endian output, so this
// relies on a little-endian host. The uint16 value 3 becomes 03 00 for kLittleEndian and 00 03 for
// kBigEndian.
template <typename T>
void appendBinary(std::string& out, T value, Encoding e) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (e == Encoding::kBigEndian) std::reverse(bytes, bytes + sizeof(T));
  // The length is passed explicitly because the bytes may be zero: the float 0 is four zero bytes,
  // and an append that stops at a terminator would add none of them.
  out.append(bytes, sizeof(T));
}

// Appends one value of a PLY type, as text followed by a blank or as bytes.
void appendValue(std::string& out, Encoding e, const std::string& type, double value) {
  if (e == Encoding::kAscii) {
    // std::to_chars writes no terminator, so the returned end pointer marks the length. The
    // shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so 40
    // leave room.
    char text[40];
    // A float is narrowed first so that its shortest digits are those of the float, which read
    // back to exactly the same float. Integer types also go through the double branch: 70000 stays
    // "70000", because it is as long as "7e+04" and the plain form wins a tie, but 100000 would
    // become "1e+05", which is no integer text. Keep integer test values clear of such numbers.
    const auto end = type == "float" || type == "float32"
                         ? std::to_chars(text, text + sizeof text, static_cast<float>(value)).ptr
                         : std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
    out += ' ';
    return;
  }
  // The old and the sized name of a type lead to the same bytes. A name that matches none of the
  // branches falls through to the last one and is written as an eight-byte double, so a misspelt
  // type here shifts the rest of a binary body instead of failing.
  if (type == "char" || type == "int8")
    appendBinary(out, static_cast<std::int8_t>(value), e);
  else if (type == "uchar" || type == "uint8")
    appendBinary(out, static_cast<std::uint8_t>(value), e);
  else if (type == "short" || type == "int16")
    appendBinary(out, static_cast<std::int16_t>(value), e);
  else if (type == "ushort" || type == "uint16")
    appendBinary(out, static_cast<std::uint16_t>(value), e);
  else if (type == "int" || type == "int32")
    appendBinary(out, static_cast<std::int32_t>(value), e);
  else if (type == "uint" || type == "uint32")
    appendBinary(out, static_cast<std::uint32_t>(value), e);
  else if (type == "float" || type == "float32")
    appendBinary(out, static_cast<float>(value), e);
  else
    appendBinary(out, value, e);
}

// In ASCII the blank left behind by the last appendValue becomes the line end, so a record needs
// at least one value before this call; with none, the last character of what came before would be
// overwritten. Binary records follow one another without a separator.
void endRecord(std::string& out, Encoding e) {
  if (e == Encoding::kAscii) out.back() = '\n';
}

// Holds what a PolygonSoup holds, but with one vector per ring, so that EXPECT_EQ can compare the
// rings with a nested literal. The positions stay flat: x, y, z of vertex 0, then of vertex 1.
struct Soup {
  std::vector<float> positions;
  std::vector<std::vector<std::uint32_t>> rings;
};

// Failure gives an empty Soup, which looks the same as an empty file, so callers tell the two
// apart by testing that the error text is empty.
Soup readSoup(const std::string& path, std::string* error) {
  PolygonSoup soup;
  Soup out;
  if (!readPlySoup(path, &soup, error)) return out;
  out.positions = soup.positions;
  // The corners of the rings lie end to end and ringSizes cuts them up. For the pyramid the sizes
  // are 3, 3, 3, 3, 4, so the fifth ring starts at 12 and ends before 16.
  std::size_t at = 0;
  for (std::uint32_t size : soup.ringSizes) {
    out.rings.emplace_back(soup.corners.begin() + at, soup.corners.begin() + at + size);
    at += size;
  }
  return out;
}

// A square pyramid: four triangles and a quad base.
const double kPyramid[5][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 2}};
// The base runs 0 3 2 1, against the sides: face 0 goes from 0 to 1 and the base closes from 1 to
// 0. With each edge used once in each direction the surface is closed and consistently oriented,
// which the edge count and the soundness check of the test depend on.
const std::vector<std::vector<std::uint32_t>> kPyramidRings = {
    {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 3, 2, 1}};

// The types are PLY names, spliced into the header as they stand and passed to appendValue for the
// body. The pyramid's coordinates lie in 0..2, its ring sizes are 3 or 4 and its indices end at 4,
// so even an 8-bit type holds them without loss.
struct TypeCase {
  Encoding encoding;
  const char* coordinateType;
  const char* countType;
  const char* indexType;
};

const char* encodingName(Encoding e) {
  return e == Encoding::kAscii          ? "ascii"
         : e == Encoding::kLittleEndian ? "little_endian"
                                        : "big_endian";
}

// GoogleTest allows only letters, digits and underscores in a parameter name and wants it unique
// within the suite. The first case gives "ascii_float_uchar_int".
std::string nameOf(const TypeCase& c) {
  return std::string(encodingName(c.encoding)) + "_" + c.coordinateType + "_" + c.countType + "_" +
         c.indexType;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes, pointers among them.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << nameOf(c); }

// The comment and obj_info lines are there to be passed over: they must neither end the header nor
// count as unknown keywords.
std::string pyramidFile(const TypeCase& c) {
  std::string text = std::string("ply\n") + formatLine(c.encoding) + "comment made by a test\n" +
                     "obj_info a pyramid\nelement vertex 5\n";
  for (const char* axis : {"x", "y", "z"})
    text += std::string("property ") + c.coordinateType + " " + axis + "\n";
  text += std::string("element face 5\nproperty list ") + c.countType + " " + c.indexType +
          " vertex_indices\nend_header\n";
  for (const auto& p : kPyramid) {
    for (double v : p) appendValue(text, c.encoding, c.coordinateType, v);
    endRecord(text, c.encoding);
  }
  for (const auto& ring : kPyramidRings) {
    // A list property is stored as its length followed by its values, and the two have types of
    // their own: with uchar and int in binary, the quad takes 1 + 4 * 4 = 17 bytes.
    appendValue(text, c.encoding, c.countType, static_cast<double>(ring.size()));
    for (std::uint32_t k : ring) appendValue(text, c.encoding, c.indexType, k);
    endRecord(text, c.encoding);
  }
  return text;
}

class ReadPlyTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(ReadPlyTypes, ReadsPositionsAndRingsOfEveryEncodingAndType) {
  const std::string path = outputPath("ply_types.ply");
  writeFileText(path, pyramidFile(GetParam()));
  std::string error;
  const Soup soup = readSoup(path, &error);
  // The soup is compared only after this check, since a refused file would otherwise show up as a
  // puzzling mismatch of vectors instead of the reader's message.
  ASSERT_TRUE(error.empty()) << error;
  std::vector<float> expected;
  for (const auto& p : kPyramid)
    for (double v : p) expected.push_back(static_cast<float>(v));
  // Exact comparison works because small whole numbers survive each of the coordinate types and
  // the conversion to float unchanged.
  EXPECT_EQ(soup.positions, expected);
  EXPECT_EQ(soup.rings, kPyramidRings);

  // The quad is fanned into two triangles.
  PpdPtr ppd = readCommonMesh(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->vertexCount, 5);
  // Four sides and two halves of the base make 6 triangles. The 9 edges are four around the base,
  // four up to the apex and the diagonal of the quad; 5 - 9 + 6 = 2, as for any closed surface
  // without holes.
  EXPECT_EQ(ppd->faceCount, 6);
  EXPECT_EQ(ppd->edgeCount, 9);
  EXPECT_EQ(ppd->solidCount, 1);
  EXPECT_EQ(ppd->partCount, 1);
  EXPECT_MESH_SOUND(ppd.get());
}

// The cases mix old and sized type names, signed and unsigned counts, and index types of one, two
// and four bytes. A new type needs a branch in appendValue as well as a case here.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadPlyTypes,
    testing::Values(TypeCase{Encoding::kAscii, "float", "uchar", "int"},
                    TypeCase{Encoding::kAscii, "double", "int", "uint"},
                    TypeCase{Encoding::kAscii, "short", "uint8", "ushort"},
                    TypeCase{Encoding::kLittleEndian, "float", "uchar", "int"},
                    TypeCase{Encoding::kLittleEndian, "float64", "uint16", "uint32"},
                    TypeCase{Encoding::kLittleEndian, "int8", "int32", "uchar"},
                    TypeCase{Encoding::kBigEndian, "float", "uchar", "int"},
                    TypeCase{Encoding::kBigEndian, "double", "ushort", "short"},
                    TypeCase{Encoding::kBigEndian, "int16", "char", "int16"}),
    [](const testing::TestParamInfo<TypeCase>& info) { return nameOf(info.param); });

class ReadPlySkipping : public testing::TestWithParam<Encoding> {};

TEST_P(ReadPlySkipping, SkipsOtherElementsAndPropertiesByTheirTypes) {
  // Lists in skipped elements and properties have lengths that differ from
  // record to record, so only reading every count keeps the reader in step.
  const Encoding e = GetParam();
  // Wanted and unwanted properties are interleaved: nx stands before x, a list of varying length
  // between x and y, and another list behind the corners. A reader that assumed the usual x, y, z
  // at the start, or a fixed record size, would take wrong values.
  std::string text =
      std::string("ply\n") + formatLine(e) +
      "element material 2\nproperty uchar red\nproperty list uchar float coefficients\n"
      "element vertex 3\nproperty double nx\nproperty float x\n"
      "property list ushort uint tags\nproperty float y\nproperty float z\n"
      "property short confidence\n"
      "element face 2\nproperty uchar flags\nproperty list uchar int vertex_index\n"
      "property list int float texcoord\n"
      "element edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n";
  // Record 0 lists one coefficient and record 1 lists two, so in binary they take 1 + 1 + 4 = 6
  // and 1 + 1 + 8 = 10 bytes. Skipping the element by a multiple of its first record would land
  // inside the vertices.
  for (int m = 0; m < 2; ++m) {
    appendValue(text, e, "uchar", 200 + m);
    appendValue(text, e, "uchar", m + 1);
    for (int k = 0; k <= m; ++k) appendValue(text, e, "float", 0.5 * k);
    endRecord(text, e);
  }
  const double points[4][3] = {{0.25, 0.5, 0.75}, {1.5, -2.25, 3}, {-1, 1e-3, 7.125}};
  for (int v = 0; v < 3; ++v) {
    appendValue(text, e, "double", -1.5);
    appendValue(text, e, "float", points[v][0]);
    // The three vertices carry 0, 1 and 2 tags, so the empty list is covered too. A tag of 70000
    // does not fit in 16 bits, so a skip that used the width of the count for the values would
    // lose step before y.
    appendValue(text, e, "ushort", v);
    for (int k = 0; k < v; ++k) appendValue(text, e, "uint", 70000 + k);
    appendValue(text, e, "float", points[v][1]);
    appendValue(text, e, "float", points[v][2]);
    appendValue(text, e, "short", -300);
    endRecord(text, e);
  }
  // The rings differ only in direction, so the comparison notices swapped records as well as a
  // reversed ring.
  const std::vector<std::vector<std::uint32_t>> rings = {{0, 1, 2}, {2, 1, 0}};
  for (int f = 0; f < 2; ++f) {
    appendValue(text, e, "uchar", 7);
    appendValue(text, e, "uchar", 3);
    for (std::uint32_t k : rings[f]) appendValue(text, e, "int", k);
    appendValue(text, e, "int", 2 * (f + 1));
    for (int k = 0; k < 2 * (f + 1); ++k) appendValue(text, e, "float", 0.125);
    endRecord(text, e);
  }
  // This record belongs to the edge element, which is declared after the faces. The file must
  // still be accepted with data left over once vertices and faces have been read.
  appendValue(text, e, "int", 0);
  appendValue(text, e, "int", 1);
  endRecord(text, e);

  const std::string path = outputPath("ply_skipping.ply");
  writeFileText(path, text);
  std::string error;
  const Soup soup = readSoup(path, &error);
  ASSERT_TRUE(error.empty()) << error;
  // The expected values are narrowed in the same way as those written: 1e-3 has no exact binary
  // form, so comparing with the double would fail although the reader is right.
  std::vector<float> expected;
  for (int v = 0; v < 3; ++v)
    for (double c : points[v]) expected.push_back(static_cast<float>(c));
  EXPECT_EQ(soup.positions, expected);
  EXPECT_EQ(soup.rings, rings);
}

INSTANTIATE_TEST_SUITE_P(Encodings, ReadPlySkipping,
                         testing::Values(Encoding::kAscii, Encoding::kLittleEndian,
                                         Encoding::kBigEndian),
                         [](const testing::TestParamInfo<Encoding>& info) {
                           return std::string(encodingName(info.param));
                         });

// The body lines end in a carriage return too, so it has to be treated as blank space after the
// last number of a record, and must not stick to a header word such as "end_header".
TEST(ReadPly, TakesTheMagicInAnyCaseAndCarriageReturns) {
  for (const char* magic : {"ply", "Ply", "PLY"}) {
    const std::string path = outputPath("ply_magic.ply");
    writeFileText(path, std::string(magic) +
                            "\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\n"
                            "property float y\r\nproperty float z\r\nelement face 1\r\n"
                            "property list uchar int vertex_indices\r\nend_header\r\n"
                            "0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n");
    std::string error;
    PpdPtr ppd = readCommonMesh(path, &error);
    ASSERT_NE(ppd, nullptr) << magic << ": " << error;
    EXPECT_EQ(ppd->faceCount, 1) << magic;
  }
}

TEST(ReadPly, KeepsVerticesThatSharePositionsAndDropsTrianglesWithARepeatedVertex) {
  // Vertices 3 and 1 share a position but stay apart; the fourth face
  // repeats vertex 0 and is left out.
  const std::string path = outputPath("ply_numbering.ply");
  writeFileText(path,
                "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
                "property float z\nelement face 4\nproperty list uchar int vertex_indices\n"
                "end_header\n0 0 0\n1 0 0\n0 1 0\n1 0 0\n-0 1 1\n3 0 1 2\n3 0 1 3\n3 2 1 4\n"
                "3 0 0 2\n");
  std::string error;
  PpdPtr ppd = readCommonMesh(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  // Merging by position would give 4, since vertices 1 and 3 are both at (1, 0, 0). The -0 in the
  // last vertex is a valid coordinate as well.
  EXPECT_EQ(ppd->vertexCount, 5);
  EXPECT_EQ(ppd->faceCount, 3);
  EXPECT_MESH_SOUND(ppd.get());
}

// The name also goes into the name of the case's file, so it must be unique and usable in a path.
// The text is a std::string because many cases are assembled from pieces.
struct RefusedCase {
  const char* name;
  std::string text;
  std::string message;  // what follows the path
};

const std::string kHead =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
    "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
const std::string kPoints = "0 0 0\n1 0 0\n0 1 0\n";

// Only the first occurrence is replaced, so the searched text must be long enough to hit the
// intended line. Text that does not occur makes std::string::replace throw, so a stale pattern
// cannot pass unnoticed.
std::string headWith(const std::string& from, const std::string& to) {
  std::string text = kHead;
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The header of kHead in binary little-endian; its bytes come first, so a
// body offset plus its size is a file offset.
const std::string kBinaryHead = headWith("ascii", "binary_little_endian");

// The points take 3 * 3 * 4 = 36 bytes, the count is byte 36 and the indices follow from byte 37,
// four bytes each. The count is passed apart from the ring so that a case can make them disagree.
std::string binaryBody(const std::vector<std::uint32_t>& ring, std::uint8_t count) {
  std::string body;
  for (int v = 0; v < 3; ++v)
    for (int axis = 0; axis < 3; ++axis)
      appendValue(body, Encoding::kLittleEndian, "float", v == axis);
  appendValue(body, Encoding::kLittleEndian, "uchar", count);
  for (std::uint32_t k : ring) appendValue(body, Encoding::kLittleEndian, "int", k);
  return body;
}

// Builds the position a binary message ends with. The third index of a face is at(36 + 1 + 8):
// past the points, the count and two indices.
std::string at(std::size_t bodyOffset) {
  return " (byte " + std::to_string(kBinaryHead.size() + bodyOffset) + ")";
}

TEST(ReadPly, RefusesMalformedHeadersAndBodiesWithTheirMessage) {
  const std::string billion = headWith("vertex 3", "vertex 1000000000") + kPoints + "3 0 1 2\n";
  // A face record of 2^16 bytes at least times 2^48 faces is 2^64, which
  // wraps to 0 unless the product saturates.
  std::string manyProperties;
  // Starting at 1 gives 32767 properties; with the count of the corner list that makes 32768
  // values, and each takes at least two characters in ASCII, a digit and a separator. That is the
  // 65536 bytes of the product.
  for (int k = 1; k < 32768; ++k) manyProperties += "property uchar p" + std::to_string(k) + "\n";
  std::string manyPropertiesFile = headWith("face 1", "face 281474976710656");
  // Inserted just before end_header, the properties belong to the face element, the last one
  // declared.
  manyPropertiesFile.insert(manyPropertiesFile.find("end_header"), manyProperties);
  manyPropertiesFile += kPoints + "3 0 1 2\n";
  const RefusedCase cases[] = {
      // Headers; Assimp's loader never returned from the first one.
      {"no_end_header", "ply\nformat ascii 1.0\nelement vertex 3\n",
       ":3: PLY header without end_header"},
      {"no_newline_at_all", "ply", ":1: PLY header without end_header"},
      {"not_ply", "plx\n" + kHead.substr(4), ":1: not a PLY file (its first line is not \"ply\")"},
      {"unknown_format", headWith("ascii", "utf8"), ":2: unknown format \"utf8\""},
      {"other_version", headWith("1.0", "2.0"), ":2: unsupported PLY version \"2.0\""},
      {"format_without_version", headWith("ascii 1.0", "ascii"),
       ":2: the format line needs an encoding and a version"},
      {"second_format", headWith("element vertex", "format ascii 1.0\nelement vertex"),
       ":3: a second format line"},
      {"element_before_format", "ply\nelement vertex 3\nformat ascii 1.0\nend_header\n",
       ":2: an element before the format line"},
      {"no_format", "ply\nend_header\n", ":2: the header has no format line"},
      {"count_not_a_number", headWith("vertex 3", "vertex 3x"),
       ":3: element count \"3x\" is not a number"},
      {"negative_count", headWith("vertex 3", "vertex -3"),
       ":3: negative count \"-3\" of element \"vertex\""},
      {"unknown_type", headWith("float y", "flaot y"), ":5: unknown property type \"flaot\""},
      {"real_list_count", headWith("list uchar", "list float"),
       ":8: the count type of a list must be an integer type"},
      {"property_before_element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
       ":3: a property before any element"},
      {"property_twice", headWith("float y", "float x"),
       ":5: property \"x\" declared twice in element \"vertex\""},
      {"vertex_element_twice", headWith("element face", "element vertex 3\nelement face"),
       ":7: the header declares the vertex element twice"},
      {"face_element_twice", headWith("end_header", "element face 1\nend_header"),
       ":9: the header declares the face element twice"},
      {"unknown_keyword", headWith("element face", "elemnt face"),
       ":7: unknown header line \"elemnt\""},
      {"words_after_end_header", headWith("end_header", "end_header now"),
       ":9: words after end_header"},
      {"no_vertex_element",
       "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int "
       "vertex_indices\nend_header\n",
       ":5: the header declares no vertex element"},
      {"no_face_element", "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nend_header\n",
       ":5: the header declares no face element"},
      {"no_z", headWith("property float z\n", ""), ":3: the vertex element has no z property"},
      {"x_is_a_list", headWith("property float x", "property list uchar float x"),
       ":3: the vertex property x is a list"},
      {"no_corner_list", headWith("vertex_indices", "corners"),
       ":7: the face element has no vertex_indices list"},
      {"real_corners", headWith("uchar int vertex_indices", "uchar float vertex_indices"),
       ":7: the face property vertex_indices does not hold integers"},
      {"scalar_corners", headWith("list uchar int vertex_indices", "int vertex_indices"),
       ":7: the face property vertex_indices is not a list"},
      {"both_corner_lists",
       headWith("end_header", "property list uchar int vertex_index\nend_header"),
       ":7: the face element has both vertex_indices and vertex_index"},
      {"billion_vertices", billion,
       ":3: the header declares 1000000000 vertex records, more than a file of " +
           std::to_string(billion.size()) + " bytes can hold"},
      {"many_properties_times_a_huge_count", manyPropertiesFile,
       ":7: the header declares 281474976710656 face records, more than a file of " +
           std::to_string(manyPropertiesFile.size()) + " bytes can hold"},
      {"records_without_properties",
       headWith("end_header", "element note 1000000\nend_header") + kPoints + "3 0 1 2\n",
       ":9: element \"note\" has records but no properties"},
      // ASCII bodies: the line of the value.
      {"torn_vertex", kHead + "0 0 0\n1 0 0\n0" + std::string(20, ' '),
       ":12: the file ends inside element \"vertex\" (record 2 of 3)"},
      {"index_beyond", kHead + kPoints + "3 0 1 9\n",
       ":13: face 0 refers to vertex 9, but the file has 3 vertices"},
      {"negative_index", kHead + kPoints + "3 0 -1 2\n",
       ":13: face 0 refers to vertex -1, but the file has 3 vertices"},
      {"two_corners", kHead + kPoints + "2 0 1 \n", ":13: face 0 has 2 corners, fewer than three"},
      {"negative_list_length", headWith("list uchar", "list char") + kPoints + "-1 0 1 2\n",
       ":13: element \"face\" record 0 has a negative list length"},
      {"long_list", kHead + kPoints + "200 0 1 2\n",
       ":13: element \"face\" record 0 lists 200 values, more than the rest of the file holds"},
      {"count_out_of_range", kHead + kPoints + "300 0 1 2\n",
       ":13: \"300\" is out of range for type uchar"},
      {"nan", kHead + "0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n",
       ":11: vertex 1 has a coordinate that is not a finite float"},
      {"beyond_float", kHead + "0 0 0\n1 0 0\n0 1 1e39\n3 0 1 2\n",
       ":12: vertex 2 has a coordinate that is not a finite float"},
      {"double_beyond_float",
       headWith("float z", "double z") + "0 0 0\n1 0 -1e300\n0 1 0\n3 0 1 2\n",
       ":11: vertex 1 has a coordinate that is not a finite float"},
      {"not_a_number", kHead + "0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n",
       ":11: \"zero\" is not a number of type float"},
      {"real_index", kHead + kPoints + "3 0 1 2.0\n", ":13: \"2.0\" is not a number of type int"},
      // Binary bodies: the byte where the value starts.
      {"binary_index_beyond", kBinaryHead + binaryBody({0, 1, 3}, 3),
       ": face 0 refers to vertex 3, but the file has 3 vertices" + at(36 + 1 + 8)},
      {"binary_long_list", kBinaryHead + binaryBody({0, 1, 2}, 4),
       ": element \"face\" record 0 lists 4 values, more than the rest of the file holds" + at(36)},
      {"binary_torn_vertex", kBinaryHead + binaryBody({}, 0).substr(0, 30),
       ":3: the header declares 3 vertex records, more than a file of " +
           std::to_string(kBinaryHead.size() + 30) + " bytes can hold"},
  };
  for (const RefusedCase& c : cases) {
    const std::string path = outputPath(std::string("ply_refused_") + c.name + ".ply");
    writeFileText(path, c.text);
    std::string error;
    PpdPtr ppd = readCommonMesh(path, &error);
    EXPECT_EQ(ppd, nullptr) << c.name;
    // The whole message is compared, so readCommonMesh must hand on the reader's text unchanged,
    // with the path in front exactly once.
    EXPECT_EQ(error, path + c.message) << c.name;
  }
}

TEST(ReadPly, AcceptsTheSmallestBodyTheHeaderAllows) {
  // The last value needs no blank after it.
  const std::string path = outputPath("ply_tight.ply");
  // The body is 25 bytes: nine coordinates and four face numbers of one digit, with twelve
  // separators between them. A size check that counted a separator after the last value too would
  // ask for 26 and refuse this file.
  writeFileText(path, kHead + kPoints + "3 0 1 2");
  std::string error;
  PpdPtr ppd = readCommonMesh(path, &error);
  ASSERT_NE(ppd, nullptr) << error;
  EXPECT_EQ(ppd->faceCount, 1);
  EXPECT_EQ(error, "");
}

TEST(ReadPly, ReadsValuesTooSmallForTheirTypeAsZero) {
  // Only values too large are refused; 1e-50 is nearer to 0 than to any
  // other float, and 1e-400 to any other double.
  const std::string path = outputPath("ply_tiny.ply");
  // The z column is double so that both ways of vanishing occur: 1e-400 is already too small for
  // the double, while -1e-50 is a proper double that becomes zero when narrowed to float.
  writeFileText(path, headWith("float z", "double z") + "0 0 0\n1 0 1e-400\n0 1 -1e-50\n3 0 1 2\n");
  std::string error;
  const Soup soup = readSoup(path, &error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(soup.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, -0.0f}));
  // Checked separately because -0.0f equals 0.0f in the vector comparison. Element 8 is the z of
  // the last vertex.
  EXPECT_TRUE(std::signbit(soup.positions[8]));
}

TEST(ReadPly, RefusesAFolderAndAMissingFile) {
  const std::string folder = outputPath("ply_folder.ply");
  std::filesystem::create_directories(folder);
  std::string error;
  EXPECT_EQ(readCommonMesh(folder, &error), nullptr);
  // The folder exists, so it gets a different message from the missing file below. The same error
  // string serves both calls, so the second message must replace the first, not follow it.
  EXPECT_EQ(error, folder + ": not a file");
  const std::string missing = outputPath("ply_missing.ply");
  EXPECT_EQ(readCommonMesh(missing, &error), nullptr);
  EXPECT_EQ(error, missing + ": cannot be read");
}

TEST(ReadPly, ReadsTheDragonAndItsBinaryCopyAlike) {
  std::string error;
  PpdPtr dragon = readCommonMesh(dataPath("orig/dragon_res4.ply"), &error);
  ASSERT_NE(dragon, nullptr) << error;
  EXPECT_EQ(dragon->vertexCount, 5203);
  EXPECT_EQ(dragon->faceCount, 11102);
  EXPECT_EQ(dragon->edgeCount, 15796);
  EXPECT_MESH_SOUND(dragon.get());

  // The writer gives binary PLY of single-precision coordinates, which the
  // read positions already are: the copy reads back vertex for vertex.
  const std::string path = outputPath("ply_dragon_binary.ply");
  ASSERT_TRUE(writeCommonMesh(path, dragon.get(), &error)) << error;
  PpdPtr back = readCommonMesh(path, &error);
  ASSERT_NE(back, nullptr) << error;
  ASSERT_EQ(back->vertexCount, dragon->vertexCount);
  ASSERT_EQ(back->faceCount, dragon->faceCount);
  EXPECT_EQ(back->edgeCount, dragon->edgeCount);
  EXPECT_EQ(back->bboxDiagonal, dragon->bboxDiagonal);
  // The loop stops when either list ends; the equal counts asserted above make sure that no vertex
  // goes uncompared.
  for (const Vertex *a = firstVertex(dragon), *b = firstVertex(back); a && b;
       a = nextVertex(dragon, a), b = nextVertex(back, b)) {
    ASSERT_EQ(a->position.x, b->position.x);
    ASSERT_EQ(a->position.y, b->position.y);
    ASSERT_EQ(a->position.z, b->position.z);
  }
  for (const Face *a = firstFace(dragon), *b = firstFace(back); a && b; a = nextFace(dragon, a), b = nextFace(back, b)) {
    ASSERT_EQ(a->halfEdgeCount, b->halfEdgeCount);
    const HalfEdge* ha = a->firstHalfEdge;
    const HalfEdge* hb = b->firstHalfEdge;
    // The ring is closed, so the count ends the walk, not a null pointer. Walking both rings from
    // their first half-edge also requires the same starting corner and direction, not just the
    // same set of corners.
    for (int k = 0; k < a->halfEdgeCount; ++k, ha = ha->next, hb = hb->next) {
      ASSERT_EQ(ha->vertex->position.x, hb->vertex->position.x);
      ASSERT_EQ(ha->vertex->position.y, hb->vertex->position.y);
      ASSERT_EQ(ha->vertex->position.z, hb->vertex->position.z);
    }
  }
}

}  // namespace
}  // namespace quorvel
