// The PLY reader: a strict reader of ASCII and binary PLY 1.0 that checks
// every declared count against the bytes left before it allocates or reads,
// so that no crafted file can make it hang, read past its data or corrupt
// memory (Assimp's PLY loader did all three); and the PLY writer.
#include "formats/ply_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <initializer_list>
#include <unordered_set>

#include "formats/mesh_writing.h"
#include "formats/text_writer.h"

namespace quorvel {

namespace {

// The order is a contract: sizeOf, nameOf and the range check in readValue use the enumerator's
// number as a table index, and isInteger relies on the two real types standing last. A new type
// needs an entry at the same place in the four tables below.
enum class ScalarType : std::uint8_t {
  kInt8,
  kUint8,
  kInt16,
  kUint16,
  kInt32,
  kUint32,
  kFloat32,
  kFloat64
};

// One accepted spelling of a type. Two spellings may map to the same ScalarType, so "int8" and
// "char" read alike from there on.
struct TypeName {
  const char* name;
  ScalarType type;
};

constexpr TypeName kTypeNames[] = {
    {"char", ScalarType::kInt8},      {"int8", ScalarType::kInt8},
    {"uchar", ScalarType::kUint8},    {"uint8", ScalarType::kUint8},
    {"short", ScalarType::kInt16},    {"int16", ScalarType::kInt16},
    {"ushort", ScalarType::kUint16},  {"uint16", ScalarType::kUint16},
    {"int", ScalarType::kInt32},      {"int32", ScalarType::kInt32},
    {"uint", ScalarType::kUint32},    {"uint32", ScalarType::kUint32},
    {"float", ScalarType::kFloat32},  {"float32", ScalarType::kFloat32},
    {"double", ScalarType::kFloat64}, {"float64", ScalarType::kFloat64},
};

// Bytes per value in a binary body, indexed by ScalarType. No entry is 0, which checkHeader and
// roomFor depend on when they divide by a size.
constexpr std::size_t kSizeOf[] = {1, 1, 2, 2, 4, 4, 4, 8};
// One name per type for messages, so a property declared "uint8" is reported as "uchar".
constexpr const char* kNameOf[] = {"char", "uchar", "short", "ushort",
                                   "int",  "uint",  "float", "double"};
// Ranges for integer words in an ASCII body. The zeros at the two real types are placeholders,
// since readValue looks here only after isInteger. The limits are 64-bit because 4294967295 does
// not fit a signed 32-bit number.
constexpr std::int64_t kMinOf[] = {-128, 0, -32768, 0, -2147483648ll, 0, 0, 0};
constexpr std::int64_t kMaxOf[] = {127, 255, 32767, 65535, 2147483647ll, 4294967295ll, 0, 0};

std::size_t sizeOf(ScalarType t) { return kSizeOf[static_cast<int>(t)]; }
const char* nameOf(ScalarType t) { return kNameOf[static_cast<int>(t)]; }
bool isInteger(ScalarType t) { return t < ScalarType::kFloat32; }

// A linear search is enough for sixteen names. The match is exact and case-sensitive, and *type
// keeps its old value when the word is unknown.
bool typeOf(std::string_view word, ScalarType* type) {
  for (const TypeName& t : kTypeNames)
    if (word == t.name) {
      *type = t.type;
      return true;
    }
  return false;
}

// What the reader does with a property's values.
enum class Role : std::uint8_t { kSkip, kX, kY, kZ, kCorners };

// One property line of the header. The parser leaves the role at kSkip; checkHeader later marks
// the coordinates and the corner list, and whatever stays kSkip is still read through but not
// stored.
struct Property {
  std::string name;
  bool list = false;
  ScalarType countType = ScalarType::kUint8;  // lists only
  ScalarType type = ScalarType::kFloat32;     // of the value, or of a list's items
  Role role = Role::kSkip;
};

// One element line with the properties that follow it. The order of `properties` is the order of
// the values in a record, so it must stay as declared.
struct Element {
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;
  // The same names as in `properties`, kept to refuse duplicates without searching the vector.
  std::unordered_set<std::string> propertyNames;
  // Line of the declaration, so that checkHeader can point at it after the header has been parsed.
  int line = 0;
};

enum class Encoding { kAscii, kLittleEndian, kBigEndian };

// What readHeader gathers and checkHeader completes with roles. The vertex and face elements are
// kept as indices because pointers would dangle when the vector grows; -1 means not declared.
struct Header {
  Encoding encoding = Encoding::kAscii;
  std::vector<Element> elements;
  std::size_t bodyStart = 0;  // byte after the end_header line
  int bodyLine = 0;           // line number of the first body line
  int vertexElement = -1;
  int faceElement = -1;
};

// Counts past this are treated as this; no file holds that many records.
constexpr std::uint64_t kHugeCount = std::uint64_t{1} << 48;

// Indices are kept as 32-bit numbers and the mesh counts entities in 32 bits.
constexpr std::uint64_t kMaxVertices = std::numeric_limits<std::int32_t>::max() - 1;

// The words are views into `line`, so the text behind it must outlive them. Runs of blanks give no
// empty words, and a blank line gives an empty vector, which readHeader skips.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t begin = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > begin) words.push_back(line.substr(begin, at - begin));
  }
  return words;
}

// Crafted headers may hold any byte; a message keeps to printable ones.
std::string printable(std::string_view word) {
  std::string text;
  // The cast matters: isprint is undefined for a negative char, which bytes above 127 are where
  // char is signed. A word of 50 bytes comes out as 40 characters and the dots.
  for (char c : word.substr(0, 40)) text += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  if (word.size() > 40) text += "...";
  return text;
}

std::string shown(std::string_view word) {
  std::string text(1, '"');
  text += printable(word);
  text += '"';
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The reader of one file: the bytes, the header, and the first problem met.
class PlyReader {
 public:
  // The reader owns the bytes, and the string_views made while parsing point into them. The path
  // is kept by reference, so the caller's string must outlive the reader.
  PlyReader(const std::string& path, std::string data) : path_(path), data_(std::move(data)) {}

  // The three steps must run in this order, and the && chain stops at the first that fails:
  // checkHeader needs the complete element list, and readBody needs its roles and bounds. When
  // readBody fails, the soup may be left partly filled. `error` may be null.
  bool read(PolygonSoup* soup, std::string* error) {
    const bool ok = readHeader() && checkHeader() && readBody(soup);
    if (!ok && error) *error = problem_;
    if (ok) noteWhatIsNotKept(soup);
    return ok;
  }

 private:
  // Returns false so that a caller can report and give up in one statement; the same holds for
  // failAtByte and failHere.
  bool failAtLine(int line, const std::string& what) {
    problem_ = path_ + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  bool failAtByte(std::size_t byte, const std::string& what) {
    problem_ = path_ + ": " + what + " (byte " + std::to_string(byte) + ")";
    return false;
  }

  // The vertex element's properties beyond x, y and z, by the names that
  // writers give normals, colours and texture coordinates; any other is told
  // by its own name (the first few of them).
  void noteWhatIsNotKept(PolygonSoup* soup) const {
    // The index is valid here because read calls this only after checkHeader has found a vertex
    // element.
    const Element& vertex = header_.elements[header_.vertexElement];
    const auto isOneOf = [](const std::string& name, std::initializer_list<const char*> names) {
      return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
    };
    bool textures = false, normals = false, colours = false;
    std::vector<std::string> others;
    for (const Property& p : vertex.properties) {
      // x, y and z have other roles by now. A list property of the vertex element stays kSkip too,
      // so it is also reported.
      if (p.role != Role::kSkip) continue;
      if (isOneOf(p.name, {"u", "v", "s", "t", "texture_u", "texture_v", "texture_s", "texture_t"}))
        textures = true;
      else if (isOneOf(p.name, {"nx", "ny", "nz", "normal_x", "normal_y", "normal_z"}))
        normals = true;
      else if (isOneOf(p.name, {"red", "green", "blue", "alpha", "r", "g", "b", "a",
                                "diffuse_red", "diffuse_green", "diffuse_blue"}))
        colours = true;
      else
        others.push_back(p.name);
    }
    const std::int64_t count = static_cast<std::int64_t>(vertex.count);
    // Without vertices nothing was left out, whatever the header declares.
    if (count == 0) return;
    if (textures) soup->notKept.add(count, "texture coordinate", "texture coordinates");
    if (normals) soup->notKept.add(count, "normal", "normals");
    if (colours) soup->notKept.add(count, "vertex colour", "vertex colours");
    if (others.empty()) return;
    constexpr std::size_t kNamesShown = 3;
    std::string names;
    for (std::size_t k = 0; k < others.size() && k < kNamesShown; ++k) {
      // Joins up to three names: two give "a" and "b", three give "a", "b" and "c". With five,
      // commas stand between the three shown and the line below adds " and 2 more".
      if (k > 0) names += k + 1 == std::min(others.size(), kNamesShown) &&
                                  others.size() <= kNamesShown
                              ? " and "
                              : ", ";
      names += shown(others[k]);
    }
    if (others.size() > kNamesShown)
      names += " and " + std::to_string(others.size() - kNamesShown) + " more";
    soup->notKept.add(counted(count, "value", "values") + " of the vertex propert" +
                          (others.size() == 1 ? "y " : "ies ") + names,
                      count == 1);
  }

  // --- header -----------------------------------------------------------------

  bool readHeader() {
    // The header is text, also in a binary file.
    std::size_t at = textStart(data_);
    int line = 0;
    bool formatSeen = false;
    while (true) {
      // A newline, a carriage return alone or the pair of both ends a line.
      const std::size_t end = data_.find_first_of("\r\n", at);
      if (end == std::string::npos)
        return failAtLine(std::max(line, 1), "PLY header without end_header");
      // Comment and blank lines are counted too, so the numbers in messages match the file.
      ++line;
      std::string_view text(data_.data() + at, end - at);
      at = end + 1;
      // Takes the second half of a CR LF pair. Otherwise the newline would count as an empty line,
      // and after end_header it would become the first byte of a binary body.
      if (data_[end] == '\r' && at < data_.size() && data_[at] == '\n') ++at;
      const std::vector<std::string_view> words = wordsOf(text);
      if (line == 1) {
        // Assimp takes "Ply" and "PLY" too, so files written that way open.
        if (words.size() != 1 || !equalsIgnoringCase(words[0], "ply"))
          return failAtLine(line, "not a PLY file (its first line is not \"ply\")");
        continue;
      }
      // Blank lines and both kinds of remark may stand anywhere after the first line, also before
      // the format line.
      if (words.empty() || words[0] == "comment" || words[0] == "obj_info") continue;
      const std::string_view keyword = words[0];
      if (keyword == "format") {
        if (formatSeen) return failAtLine(line, "a second format line");
        if (!header_.elements.empty())
          return failAtLine(line, "the format line comes after an element");
        if (!readFormat(words, line)) return false;
        formatSeen = true;
      } else if (keyword == "element") {
        if (!formatSeen) return failAtLine(line, "an element before the format line");
        if (!readElement(words, line)) return false;
      } else if (keyword == "property") {
        // A property belongs to the element declared last, so there must be one; readProperty
        // calls back() on the list without testing it again.
        if (header_.elements.empty()) return failAtLine(line, "a property before any element");
        if (!readProperty(words, line)) return false;
      } else if (keyword == "end_header") {
        if (words.size() != 1) return failAtLine(line, "words after end_header");
        if (!formatSeen) return failAtLine(line, "the header has no format line");
        // `at` is already past the line end, so this is the first body byte and at most the size
        // of the data. The subtractions in checkHeader and readValue count on that.
        header_.bodyStart = at;
        header_.bodyLine = line + 1;
        endHeaderLine_ = line;
        return true;
      } else {
        return failAtLine(line, "unknown header line " + shown(keyword));
      }
    }
  }

  bool readFormat(const std::vector<std::string_view>& words, int line) {
    if (words.size() != 3)
      return failAtLine(line, "the format line needs an encoding and a version");
    if (words[1] == "ascii")
      header_.encoding = Encoding::kAscii;
    else if (words[1] == "binary_little_endian")
      header_.encoding = Encoding::kLittleEndian;
    else if (words[1] == "binary_big_endian")
      header_.encoding = Encoding::kBigEndian;
    else
      return failAtLine(line, "unknown format " + shown(words[1]));
    if (words[2] != "1.0" && words[2] != "1")
      return failAtLine(line, "unsupported PLY version " + shown(words[2]));
    return true;
  }

  bool readElement(const std::vector<std::string_view>& words, int line) {
    if (words.size() != 3) return failAtLine(line, "an element line needs a name and a count");
    Element element;
    element.name = std::string(words[1]);
    element.line = line;
    const std::string_view count = words[2];
    // Tested first to give a message of its own: from_chars takes no minus sign for an unsigned
    // number and would report it as not a number.
    if (!count.empty() && count[0] == '-')
      return failAtLine(line, "negative count " + shown(count) + " of element " + shown(words[1]));
    // The end pointer must reach the end of the word, so "12abc" is refused although from_chars
    // reads 12 from it. A number too large for 64 bits passes this test, because its digits are
    // consumed, and is capped below.
    const auto result = std::from_chars(count.data(), count.data() + count.size(), element.count);
    if (result.ptr != count.data() + count.size() || result.ec == std::errc::invalid_argument ||
        count.empty())
      return failAtLine(line, "element count " + shown(count) + " is not a number");
    if (result.ec == std::errc::result_out_of_range || element.count > kHugeCount)
      element.count = kHugeCount;
    // The position the element will have once it is pushed below. Nothing may be added to the list
    // in between, or the stored slot would point at the wrong element.
    const int index = static_cast<int>(header_.elements.size());
    if (element.name == "vertex" || element.name == "face") {
      // Only these two names must be unique, because the reader looks them up by index. Other
      // elements may repeat, as their records are just read through.
      int& slot = element.name == "vertex" ? header_.vertexElement : header_.faceElement;
      if (slot >= 0)
        return failAtLine(line, "the header declares the " + element.name + " element twice");
      slot = index;
    }
    header_.elements.push_back(std::move(element));
    return true;
  }

  bool readProperty(const std::vector<std::string_view>& words, int line) {
    Property property;
    if (words.size() >= 2 && words[1] == "list") {
      if (words.size() != 5)
        return failAtLine(line, "a list property needs a count type, an item type and a name");
      property.list = true;
      if (!typeOf(words[2], &property.countType))
        return failAtLine(line, "unknown property type " + shown(words[2]));
      // A real count type would leave the integer that readBody uses as the list length unset,
      // since readValue fills it for integer types only.
      if (!isInteger(property.countType))
        return failAtLine(line, "the count type of a list must be an integer type");
      if (!typeOf(words[3], &property.type))
        return failAtLine(line, "unknown property type " + shown(words[3]));
      property.name = std::string(words[4]);
    } else {
      if (words.size() != 3) return failAtLine(line, "a property needs a type and a name");
      if (!typeOf(words[1], &property.type))
        return failAtLine(line, "unknown property type " + shown(words[1]));
      property.name = std::string(words[2]);
    }
    Element& element = header_.elements.back();
    // A set rather than a scan: a crafted header may declare a million properties.
    if (!element.propertyNames.insert(property.name).second)
      return failAtLine(line, "property " + shown(property.name) + " declared twice in element " +
                                  shown(element.name));
    element.properties.push_back(std::move(property));
    return true;
  }

  // Roles of the vertex and face properties, and the declared counts against
  // the size of the body.
  bool checkHeader() {
    // Nothing was declared that a message could point at, so the end_header line is named instead.
    if (header_.vertexElement < 0)
      return failAtLine(endHeaderLine_, "the header declares no vertex element");
    if (header_.faceElement < 0)
      return failAtLine(endHeaderLine_, "the header declares no face element");
    Element& vertex = header_.elements[header_.vertexElement];
    const char* axes[] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis) {
      auto found = std::find_if(vertex.properties.begin(), vertex.properties.end(),
                                [&](const Property& p) { return p.name == axes[axis]; });
      if (found == vertex.properties.end())
        return failAtLine(vertex.line,
                          std::string("the vertex element has no ") + axes[axis] + " property");
      if (found->list)
        return failAtLine(vertex.line,
                          std::string("the vertex property ") + axes[axis] + " is a list");
      // Relies on kX, kY and kZ being consecutive: axis 2 gives kZ. readBody subtracts kX again to
      // get the offset within a vertex.
      found->role = static_cast<Role>(static_cast<int>(Role::kX) + axis);
    }
    if (vertex.count > kMaxVertices)
      return failAtLine(vertex.line, "the header declares " + std::to_string(vertex.count) +
                                         " vertices, more than a mesh can hold");
    Element& face = header_.elements[header_.faceElement];
    Property* corners = nullptr;
    for (Property& p : face.properties) {
      // Both spellings are accepted, but not together, since there would then be two corner lists
      // per face. Other face properties keep kSkip.
      if (p.name != "vertex_indices" && p.name != "vertex_index") continue;
      if (corners)
        return failAtLine(face.line, "the face element has both vertex_indices and vertex_index");
      if (!p.list) return failAtLine(face.line, "the face property " + p.name + " is not a list");
      if (!isInteger(p.type))
        return failAtLine(face.line, "the face property " + p.name + " does not hold integers");
      p.role = Role::kCorners;
      corners = &p;
    }
    if (!corners) return failAtLine(face.line, "the face element has no vertex_indices list");

    // Text needs a character and a blank per value (the last one no blank);
    // binary the value's size (a list at least its count).
    const bool ascii = header_.encoding == Encoding::kAscii;
    // The extra one stands for the blank that the last text value lacks: "1 2 3" is 5 bytes, and 5
    // + 1 matches three values at 2 bytes each.
    const std::uint64_t body = data_.size() - header_.bodyStart + (ascii ? 1 : 0);
    std::uint64_t needed = 0;
    for (const Element& e : header_.elements) {
      // An element without records takes no space, and it may also lack properties.
      if (e.count == 0) continue;
      // Besides being meaningless, such records would make recordBytes 0, and the division below
      // would fail.
      if (e.properties.empty())
        return failAtLine(e.line, "element " + shown(e.name) + " has records but no properties");
      // The smallest size a record can have. In binary, three floats need 12 bytes, while a list
      // with a uchar count needs 1, as it may be empty; its items are checked by roomFor once the
      // count is known.
      std::uint64_t recordBytes = 0;
      for (const Property& p : e.properties)
        recordBytes += ascii ? 2 : sizeOf(p.list ? p.countType : p.type);
      // Saturating: a header of many properties times a huge count must not
      // wrap around to a small product.
      const std::uint64_t bytes =
          e.count > kHugeCount / recordBytes ? kHugeCount : e.count * recordBytes;
      // Both terms are at most kHugeCount, so the sum cannot wrap before it is capped. Checking
      // after each element lets the message name the one that no longer fits.
      needed = std::min(kHugeCount, needed + bytes);
      if (needed > body)
        return failAtLine(e.line, "the header declares " + std::to_string(e.count) + " " +
                                      printable(e.name) + " records, more than a file of " +
                                      std::to_string(data_.size()) + " bytes can hold");
    }
    return true;
  }

  // --- body -------------------------------------------------------------------

  // Where a value starts, for messages.
  bool failHere(const std::string& what) {
    // ASCII problems are told by line, binary ones by the byte where the value starts. In ASCII,
    // line_ is still the line of the word just read, because nextWord stops before the blank that
    // ends it.
    return ascii() ? failAtLine(line_, what) : failAtByte(valueByte_, what);
  }

  bool ascii() const { return header_.encoding == Encoding::kAscii; }

  // Line ends count as blanks here, so an ASCII record may run over several lines or share one
  // with others; the declared properties alone decide where it ends.
  bool nextWord(std::string_view* word) {
    const std::size_t size = data_.size();
    while (at_ < size) {
      const char c = data_[at_];
      // Counts a CR LF pair once, at its newline, and a carriage return alone as a line end of its
      // own, in the way readHeader does. Both parts must agree or the line numbers drift.
      if (c == '\n' || (c == '\r' && (at_ + 1 == size || data_[at_ + 1] != '\n')))
        ++line_;
      else if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f')
        break;
      ++at_;
    }
    // False only when nothing but blanks was left. A last word that runs up to the end of the data
    // is still returned.
    if (at_ == size) return false;
    const std::size_t begin = at_;
    while (at_ < size) {
      const char c = data_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') break;
      ++at_;
    }
    *word = std::string_view(data_.data() + begin, at_ - begin);
    return true;
  }

  bool endOfData() {
    return failHere("the file ends inside element " + shown(element_->name) + " (record " +
                    std::to_string(record_) + " of " + std::to_string(element_->count) + ")");
  }

  // One value of the given type: integers exactly, reals as `double`.
  bool readValue(ScalarType type, std::int64_t* integer, double* real) {
    // Remembered before at_ moves, so that a message about a binary value, also one raised later
    // in readBody, gives its first byte.
    valueByte_ = at_;
    if (ascii()) {
      std::string_view word;
      if (!nextWord(&word)) return endOfData();
      const char* first = word.data();
      const char* last = first + word.size();
      if (isInteger(type)) {
        // Parsed as 64-bit and then held against the type's range, so 300 for a uchar is read
        // correctly and refused as out of range. "3.0" is refused because parsing stops at the
        // point.
        const auto result = std::from_chars(first, last, *integer);
        if (result.ptr != last || result.ec == std::errc::invalid_argument)
          return failHere(shown(word) + " is not a number of type " + nameOf(type));
        // An overflow of 64 bits must be tested before the range, since from_chars then leaves the
        // integer as it was.
        if (result.ec == std::errc::result_out_of_range ||
            *integer < kMinOf[static_cast<int>(type)] || *integer > kMaxOf[static_cast<int>(type)])
          return failHere(shown(word) + " is out of range for type " + nameOf(type));
        *real = static_cast<double>(*integer);
        return true;
      }
      // A float property is read as a float, as a writer of floats meant it;
      // one too small for a float is zero, one too large is refused.
      std::from_chars_result result{};
      if (type == ScalarType::kFloat32) {
        float value = 0;
        result = std::from_chars(first, last, value);
        *real = value;
      } else {
        result = std::from_chars(first, last, *real);
      }
      if (result.ptr != last || result.ec == std::errc::invalid_argument)
        return failHere(shown(word) + " is not a number of type " + nameOf(type));
      // from_chars gives the same error for too small and too large, so parseCoordinate tells them
      // apart: a value it accepts is the tiny one. Infinity is not refused here but by the finite
      // check in readBody, so it does no harm in a property that is skipped.
      if (result.ec == std::errc::result_out_of_range) {
        float narrow = 0;
        const bool tiny = parseCoordinate(word, narrow) == RealStatus::kOk;
        *real = tiny ? narrow : std::numeric_limits<double>::infinity();
      }
      return true;
    }
    const std::size_t size = sizeOf(type);
    // Written as a subtraction because at_ is never past the end, so it cannot wrap. The test
    // comes before the copy, and at_ stays put when it fails.
    if (data_.size() - at_ < size) return endOfData();
    unsigned char bytes[8];
    std::memcpy(bytes, data_.data() + at_, size);
    at_ += size;
    // Brings both encodings to little-endian order, which the memcpy calls below take as the
    // machine's own order.
    if (header_.encoding == Encoding::kBigEndian) std::reverse(bytes, bytes + size);
    // The integer cases break out to the shared conversion at the end; the two real cases return
    // at once and leave *integer alone. memcpy is used because the bytes have no guaranteed
    // alignment.
    switch (type) {
      // The cast to a signed type decides the meaning of the byte: 255 becomes -1 here and stays
      // 255 as a uchar.
      case ScalarType::kInt8:
        *integer = static_cast<std::int8_t>(bytes[0]);
        break;
      case ScalarType::kUint8:
        *integer = bytes[0];
        break;
      case ScalarType::kInt16: {
        std::int16_t v;
        std::memcpy(&v, bytes, 2);
        *integer = v;
        break;
      }
      case ScalarType::kUint16: {
        std::uint16_t v;
        std::memcpy(&v, bytes, 2);
        *integer = v;
        break;
      }
      case ScalarType::kInt32: {
        std::int32_t v;
        std::memcpy(&v, bytes, 4);
        *integer = v;
        break;
      }
      case ScalarType::kUint32: {
        std::uint32_t v;
        std::memcpy(&v, bytes, 4);
        *integer = v;
        break;
      }
      case ScalarType::kFloat32: {
        float v;
        std::memcpy(&v, bytes, 4);
        *real = v;
        return true;
      }
      case ScalarType::kFloat64: {
        double v;
        std::memcpy(&v, bytes, 8);
        *real = v;
        return true;
      }
    }
    *real = static_cast<double>(*integer);
    return true;
  }

  // Whether the bytes left can hold `count` values of the type.
  bool roomFor(std::int64_t count, ScalarType type) const {
    const std::uint64_t left = data_.size() - at_;
    const std::uint64_t n = static_cast<std::uint64_t>(count);
    // n values need n characters and n - 1 blanks, so 5 bytes left can hold three. The blank still
    // standing before the first value makes this a little generous, which is fine for a bound.
    if (ascii()) return n == 0 || n <= (left + 1) / 2;
    return n <= left / sizeOf(type);
  }

  bool readBody(PolygonSoup* soup) {
    at_ = header_.bodyStart;
    line_ = header_.bodyLine;
    const Element& vertex = header_.elements[header_.vertexElement];
    const Element& face = header_.elements[header_.faceElement];
    // The header check bounds both by the size of the file.
    soup->positions.assign(3 * vertex.count, 0.0f);
    // The rings are appended, while the positions are sized in advance and filled by index. That
    // lets the face element come before the vertex element.
    soup->ringSizes.clear();
    soup->ringSizes.reserve(face.count);
    soup->corners.clear();
    soup->corners.reserve(3 * face.count);
    const std::int64_t vertexCount = static_cast<std::int64_t>(vertex.count);
    // Records carry no length of their own, so elements and properties of no interest must be read
    // in declared order too, or the position of what follows would be lost.
    for (const Element& e : header_.elements) {
      element_ = &e;
      for (record_ = 0; record_ < e.count; ++record_) {
        for (const Property& p : e.properties) {
          std::int64_t integer = 0;
          double real = 0;
          if (!p.list) {
            if (!readValue(p.type, &integer, &real)) return false;
            // Skipped before the finite check, so a nan in a normal or a quality value does not
            // refuse the file.
            if (p.role == Role::kSkip) continue;
            const float coordinate = static_cast<float>(real);
            // The words nan and inf are valid input to from_chars, and binary floats can hold them
            // as well; neither may reach the positions.
            if (!std::isfinite(coordinate))
              return failHere("vertex " + std::to_string(record_) +
                              " has a coordinate that is not a finite float");
            // Three floats per vertex: the z of record 2 goes to 3 * 2 + 2 = 8. The array was
            // sized from the declared count, so the index stays inside it.
            soup->positions[3 * record_ + (static_cast<int>(p.role) - static_cast<int>(Role::kX))] =
                coordinate;
            continue;
          }
          if (!readValue(p.countType, &integer, &real)) return false;
          // Possible with a signed count type, such as a char byte of 255, read as -1. It must be
          // caught before roomFor, which turns the count into an unsigned number.
          if (integer < 0) {
            return failHere("element " + shown(e.name) + " record " + std::to_string(record_) +
                            " has a negative list length");
          }
          const std::int64_t count = integer;
          if (p.role == Role::kCorners && count < 3) {
            return failHere("face " + std::to_string(record_) + " has " + std::to_string(count) +
                            " corners, fewer than three");
          }
          // Done before the loop, so a uint count of 4294967295 in a short file is refused at once
          // and not after reading up to its end.
          if (!roomFor(count, p.type)) {
            return failHere("element " + shown(e.name) + " record " + std::to_string(record_) +
                            " lists " + std::to_string(count) +
                            " values, more than the rest of the file holds");
          }
          for (std::int64_t k = 0; k < count; ++k) {
            // Reuses `integer`, which is why the list length was copied to `count` first.
            if (!readValue(p.type, &integer, &real)) return false;
            if (p.role != Role::kCorners) continue;
            // Compared with the declared count, not with the vertices read so far, since the faces
            // may come first. Passing it also makes the cast to 32 bits lossless.
            if (integer < 0 || integer >= vertexCount)
              return failHere("face " + std::to_string(record_) + " refers to vertex " +
                              std::to_string(integer) + ", but the file has " +
                              std::to_string(vertexCount) + " vertices");
            soup->corners.push_back(static_cast<std::uint32_t>(integer));
          }
          // Added after the corners, so that after each face the ring sizes sum up to the number
          // of corners; that is how the flat corner list is divided into faces.
          if (p.role == Role::kCorners)
            soup->ringSizes.push_back(static_cast<std::uint32_t>(count));
        }
      }
    }
    // Bytes after the last declared record are ignored.
    return true;
  }

  const std::string& path_;
  const std::string data_;
  Header header_;
  int endHeaderLine_ = 0;
  std::string problem_;
  // Body position.
  std::size_t at_ = 0;
  std::size_t valueByte_ = 0;  // where the value last read starts
  int line_ = 0;
  // Points into header_.elements, which no longer changes once the body is being read. Together
  // with record_, which counts from 0, it tells endOfData where the data ran out.
  const Element* element_ = nullptr;
  std::uint64_t record_ = 0;
};

}  // namespace

bool readPlySoup(const std::string& path, PolygonSoup* soup, std::string* error) {
  std::string data;
  if (!readRegularFile(path, &data, error)) return false;
  // Moves the bytes instead of copying them, so `data` must not be used afterwards. The soup
  // receives numbers only and does not depend on the reader's buffer.
  PlyReader reader(path, std::move(data));
  return reader.read(soup, error);
}

PpdPtr readPly(const std::string& path, std::string* error) {
  PolygonSoup soup;
  if (!readPlySoup(path, &soup, error)) return nullptr;
  return buildSoupMesh(soup, path, error);
}

// Binary little-endian, the kind of file this program has always written:
// float coordinates (what the readers keep) and each face's corners as a
// one-byte count and 32-bit numbers. A face of more corners than the count
// can say becomes the triangles splitRing makes of it, the triangles a
// reader would make.
bool writePlyFile(const std::string& path, const WrittenMesh& mesh, std::string* error) {
  const Ppd* ppd = mesh.mesh();
  std::vector<std::uint32_t> ring;
  std::int64_t faces = 0;
  // The header must state the number of faces before the first one is written, hence a pass just
  // for counting. Its rules must match those of the writing loop: rings under three corners are
  // dropped, and a ring of 300, beyond a one-byte count, adds 298 triangles.
  for (const Face* f : faceList(ppd)) {
    mesh.ringOf(f, ring);
    if (ring.size() >= 3)
      faces += ring.size() <= kPlyMaxCorners ? 1 : static_cast<std::int64_t>(ring.size()) - 2;
  }
  SafeFileWriter file(path);
  if (!openForWriting(file, path, error)) return false;
  TextOutput out(file);
  out.text("ply\nformat binary_little_endian 1.0\nelement vertex ");
  // Must equal the number of position triples written below, or a reader would take face bytes for
  // coordinates.
  out.integer(ppd->vertexCount);
  out.text("\nproperty float x\nproperty float y\nproperty float z\nelement face ");
  out.integer(faces);
  // The corner numbers are stored as 32-bit patterns under the type int, which reads them back
  // unchanged below 2147483648.
  out.text("\nproperty list uchar int vertex_index\nend_header\n");

  const std::vector<float>& positions = mesh.positions();
  char record[12];
  for (std::size_t k = 0; k < positions.size(); k += 3) {
    for (int axis = 0; axis < 3; ++axis) storeLittleEndianFloat(positions[k + axis], record + 4 * axis);
    // The length is given explicitly because the record holds raw bytes, zeros among them, at
    // which a plain C string would end.
    out.text(std::string_view(record, 12));
  }
  std::vector<std::uint32_t> triangles;
  const auto writeRing = [&](const std::uint32_t* corners, std::size_t count) {
    char number[4];
    // The count must fit one byte, which both callers ensure. A count of 200 may be negative as a
    // char, but the byte written is still read as 200 by a uchar.
    out.character(static_cast<char>(count));
    for (std::size_t k = 0; k < count; ++k) {
      storeLittleEndian32(corners[k], number);
      out.text(std::string_view(number, 4));
    }
  };
  for (const Face* f : faceList(ppd)) {
    mesh.ringOf(f, ring);
    if (ring.size() < 3) continue;
    if (ring.size() <= kPlyMaxCorners) {
      writeRing(ring.data(), ring.size());
      continue;
    }
    // The buffer is shared by the large rings and must be emptied for each, or the triangles of
    // the previous one would be written again.
    triangles.clear();
    splitRing(positions.data(), ring.data(), static_cast<std::uint32_t>(ring.size()), triangles);
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
      // splitRing's results are used as places in the ring, not as vertex numbers, so they go
      // through the ring once more: with a ring starting 7, 4, 9, the triangle 0, 1, 2 is written
      // as 7, 4, 9.
      const std::uint32_t corners[3] = {ring[triangles[t]], ring[triangles[t + 1]],
                                        ring[triangles[t + 2]]};
      writeRing(corners, 3);
    }
  }
  // The results of the writes above are not looked at one by one; success or failure of the whole
  // file is what this call returns.
  return commitText(out, file, path, error);
}

}  // namespace quorvel
