// The word splitter, the line reader, whole-word number parsing and the %g
// formatting that the PPD and SMF files share.
#include "formats/text_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formats/text_writer.h"
#include "model/parallel.h"
#include "test_files.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

// Every word nextToken yields from the text, and whether each call but the
// last pointed at a further word.
std::vector<std::string> splitWords(const std::string& text, bool& lastWasNull) {
  std::vector<std::string> words;
  const char* p = text.data();
  const char* end = p + text.size();
  lastWasNull = false;
  // text.data() is not null even for an empty text, so nextToken runs at least once. "a b" takes
  // two calls: the first gives "a" and a pointer to "b", the second gives "b" and null, which ends
  // the loop.
  while (p) {
    std::string_view word;
    p = nextToken(p, end, word);
    // A line that is empty or all blanks ends in one call with an empty word, which is not a word
    // of the text. emplace_back copies the view into a string of its own.
    if (!word.empty()) words.emplace_back(word);
    if (!p) lastWasNull = true;
  }
  return words;
}

// The text is a C string, so a NUL byte cannot be tested through this type; the random test below
// covers NUL with std::string.
struct TokenCase {
  const char* text;
  std::vector<std::string> words;
};

class NextToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(NextToken, SplitsAtBlanksAndStopsAtTheLineEnd) {
  bool lastWasNull = false;
  EXPECT_EQ(splitWords(GetParam().text, lastWasNull), GetParam().words);
  EXPECT_TRUE(lastWasNull);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NextToken,
    ::testing::Values(TokenCase{"", {}}, TokenCase{" \t  ", {}}, TokenCase{"a", {"a"}},
                      TokenCase{"  a\tb  ", {"a", "b"}}, TokenCase{"f 1 2 3 ", {"f", "1", "2", "3"}},
                      TokenCase{"a b\nc d", {"a", "b"}}, TokenCase{"a b\r\nc", {"a", "b"}},
                      TokenCase{"a\rb", {"a"}}, TokenCase{"\r a", {}}, TokenCase{"\n a", {}},
                      TokenCase{"x\v y", {"x\v", "y"}}));

// The word rule spelt out byte by byte: blanks are space and tab; the line
// ends at a newline, at a carriage return (alone or before a newline) or at
// the end; every other byte belongs to a word.
std::vector<std::string> wordsByTheRule(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // What follows the line end is dropped, so "a\rb" gives just "a" and "\n a" gives nothing.
    if (c == '\n' || c == '\r') break;
    if (c == ' ' || c == '\t') {
      // A word is stored only if it has bytes, so a run of blanks adds no empty words: "a \t b"
      // gives two words, not four.
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // A word that runs up to the line end or the end of the text has no blank behind it to store it
  // in the loop.
  if (!word.empty()) words.push_back(word);
  return words;
}

TEST(NextTokenResult, SplitsRandomTextsOfBlanksLineEndsAndControlBytesByTheRule) {
  // The byte \xe9 is negative where char is signed, so a splitter testing c <= ' ' would wrongly
  // take it for a blank. The braces add no closing NUL, so sizeof gives exactly the eleven bytes
  // listed.
  const char alphabet[] = {' ', '\t', '\r', '\n', '\v', '\0', 'a', '7', '-', '\x7f', '\xe9'};
  // The seed is fixed and the standard fixes the sequence of mt19937, so a failing text comes back
  // on every run. Lengths run from 0 to 23 and so include the empty text.
  std::mt19937 random(12);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    bool lastWasNull = false;
    ASSERT_EQ(splitWords(text, lastWasNull), wordsByTheRule(text))
        << ::testing::PrintToString(text);
    EXPECT_TRUE(lastWasNull);
  }
}

TEST(NextTokenResult, DeliversTheLastWordTogetherWithNull) {
  const std::string text = "one two   ";
  std::string_view word;
  // The returned pointer stands on the next word, not on the blank before it. That is how the
  // second call can already give null: it looks past the three closing blanks and finds no further
  // word.
  const char* rest = nextToken(text.data(), text.data() + text.size(), word);
  EXPECT_EQ(word, "one");
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(*rest, 't');
  rest = nextToken(rest, text.data() + text.size(), word);
  EXPECT_EQ(word, "two");
  EXPECT_EQ(rest, nullptr);
}

// The lines of a text and the number LineReader gives each.
struct NumberedLines {
  std::vector<std::string> lines;
  std::vector<long> numbers;
};

NumberedLines readLines(const char* begin, const char* end) {
  LineReader reader(begin, end);
  NumberedLines out;
  std::string_view line;
  while (reader.next(line)) {
    // The line is copied before the next call changes the view. lineNumber is asked after next, so
    // it gives the number of the line just delivered, counted from 1.
    out.lines.emplace_back(line);
    out.numbers.push_back(reader.lineNumber());
  }
  return out;
}

// A carriage return alone ends a line as a newline does (files of old
// Macintosh editors have no other line end); the pair of both is one end.
TEST(LineReader, EndsALineAtANewlineACarriageReturnOrThePairOfBoth) {
  const std::string text = "a\nb\r\n\r\nc\rd\n\ne\r\r\nf\r\rlast\r";
  const NumberedLines got = readLines(text.data(), text.data() + text.size());
  EXPECT_EQ(got.lines,
            (std::vector<std::string>{"a", "b", "", "c", "d", "", "e", "", "f", "", "last"}));
  EXPECT_EQ(got.numbers, (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// The rule spelt out: lines end at "\r\n", "\r" or "\n", taken in that order.
std::vector<std::string> linesByTheRule(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // The newline of a pair is stepped over here, or it would end a second, empty line. The length
    // test comes first because the return may be the last byte.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(line);
    line.clear();
  }
  // Bytes behind the last line end form a line, but an end of text right after a line end does
  // not: "a\n" is one line.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Pieces cut for the reader's threads hold whole lines: together they give
// every line of the text once, numbered as in the whole, and no cut falls
// between the carriage return and the newline of a pair.
TEST(SplitAtLines, CutsOnlyAfterWholeLineEndsOfEveryKind) {
  // Two of the four characters are line ends, so pairs, lone returns and empty lines turn up often
  // even in texts of at most 39 characters.
  const char alphabet[] = {'a', ' ', '\r', '\n'};
  std::mt19937 random(31);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    const std::vector<std::string> whole = linesByTheRule(text);
    // The reader is checked on the uncut text first, so that a later difference in the joined
    // pieces points to the cutting.
    ASSERT_EQ(readLines(text.data(), text.data() + text.size()).lines, whole)
        << ::testing::PrintToString(text);
    for (std::size_t count = 1; count <= 9; ++count) {
      const std::vector<TextPiece> pieces =
          splitAtLines(text.data(), text.data() + text.size(), count);
      std::vector<std::string> joined;
      const char* at = text.data();
      for (const TextPiece& piece : pieces) {
        // Each piece must begin where the one before ended and must not be empty. With the check
        // of the last end below, this shows that the pieces cover the text without gap or overlap;
        // an empty text must give no pieces.
        ASSERT_EQ(piece.begin, at) << ::testing::PrintToString(text) << " in " << count;
        ASSERT_LT(piece.begin, piece.end);
        at = piece.end;
        const NumberedLines part = readLines(piece.begin, piece.end);
        // countLines has to count as LineReader does. A cut inside the pair of "a\r\nb" would give
        // the lines "a", "" and "b" where the whole text has two, and joined would differ from
        // whole.
        EXPECT_EQ(countLines(piece), static_cast<long>(part.lines.size()));
        joined.insert(joined.end(), part.lines.begin(), part.lines.end());
      }
      EXPECT_EQ(at, text.data() + text.size());
      // Fewer pieces than asked for are allowed, since a text of two lines cannot fill nine.
      EXPECT_LE(pieces.size(), count);
      EXPECT_EQ(joined, whole) << ::testing::PrintToString(text) << " in " << count << " pieces";
    }
  }
}

TEST(LineReader, ReadsAMegabyteLineWhole) {
  const std::string longLine(1 << 20, 'x');
  const std::string text = "first\n" + longLine + "\nthird";
  LineReader reader(text.data(), text.data() + text.size());
  std::string_view line;
  ASSERT_TRUE(reader.next(line));
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line.size(), longLine.size());
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "third");
  EXPECT_FALSE(reader.next(line));
}

TEST(TextFile, NamesTheFileAndTheReasonWhenItCannotBeOpened) {
  TextFile file;
  std::string error;
  EXPECT_FALSE(file.load("/nonexistent-folder/mesh.ppd", &error));
  EXPECT_EQ(error, "cannot open /nonexistent-folder/mesh.ppd: No such file or directory");
  // testFile("") creates the test's folder and returns its path with a slash at the end, so this
  // load meets a folder that exists.
  EXPECT_FALSE(file.load(test::testFile(""), &error));
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
}

// A device or a pipe would be read until memory runs out (or, for a FIFO
// without a writer, wait for ever): only regular files are read, and the
// look comes before the file is opened.
TEST(TextFile, RefusesWhatIsNotARegularFile) {
  const std::string fifo = test::testFile("fifo.ppd");
  // A pipe left by an earlier run would make mkfifo fail, as a leftover link would make symlink
  // fail below.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = test::testFile("zero.smf");
  std::remove(zero.c_str());
  // The link itself is no device, so the expected message shows that the check follows links to
  // their target while still naming the path it was given.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, "cannot open " + fifo + ": not a regular file (a pipe)"},
      {zero, "cannot open " + zero + ": not a regular file (a device)"},
      {"/dev/null", "cannot open /dev/null: not a regular file (a device)"},
  };
  for (const auto& c : cases) {
    TextFile file;
    std::string error;
    EXPECT_FALSE(file.load(c.path, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(LineReader, SkipsAByteOrderMarkAtTheStartOfAFileOnly) {
  const std::string path = test::testFile("bom.txt");
  // The escape \xBF ends at v because v is no hexadecimal digit; a letter from a to f there would
  // be read as part of the escape.
  test::writeFileText(path, "\xEF\xBB\xBFv 1\n\xEF\xBB\xBFv 2\n");
  TextFile file;
  ASSERT_TRUE(file.load(path, nullptr));
  LineReader reader(file);
  std::string_view line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "v 1");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "\xEF\xBB\xBFv 2");
}

TEST(TextFile, ReadsEveryByte) {
  const std::string path = test::testFile("text_file_bytes.txt");
  // A small file, and one that is read in several parts (the last one short).
  for (std::size_t size : {std::size_t(300000), (std::size_t(3) << 22) + 5}) {
    std::string bytes(size, ' ');
    // The values run from 0 to 250, NUL and both line end bytes among them. They repeat after 251
    // bytes, an odd prime, so a block of a power-of-two size put in the wrong place would not
    // match by chance.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    test::writeFileText(path, bytes);
    for (int threads : {1, 8}) {
      setThreadCount(threads);
      TextFile file;
      ASSERT_TRUE(file.load(path, nullptr));
      // The texts are compared inside EXPECT_TRUE so that a failure prints the size and the thread
      // count, not two strings of 12582917 bytes.
      EXPECT_TRUE(std::string(file.begin(), file.end()) == bytes) << size << " bytes, " << threads;
    }
  }
  setThreadCount(0);
}

struct IntegerCase {
  const char* word;
  NumberStatus status;
  std::int64_t value;
};

TEST(ParseInteger, TakesOnlyWholeWordsThatAreOneNumber) {
  // 9223372036854775807 is the largest 64-bit signed value; one more must be reported as out of
  // range and not wrap round to a negative number. The zeros of refused words are fillers, as
  // value is compared for kOk alone.
  const IntegerCase cases[] = {
      {"12", NumberStatus::kOk, 12},
      {"-7", NumberStatus::kOk, -7},
      {"+5", NumberStatus::kOk, 5},
      {"0", NumberStatus::kOk, 0},
      {"", NumberStatus::kNotANumber, 0},
      {"+", NumberStatus::kNotANumber, 0},
      {"3.0", NumberStatus::kNotANumber, 0},
      {"1/2", NumberStatus::kNotANumber, 0},
      {"x1", NumberStatus::kNotANumber, 0},
      {"\\", NumberStatus::kNotANumber, 0},
      {"99999999999999999999999", NumberStatus::kOutOfRange, 0},
      {"007", NumberStatus::kOk, 7},
      {"999999999999999999", NumberStatus::kOk, 999999999999999999},
      {"9223372036854775807", NumberStatus::kOk, 9223372036854775807},
      {"9223372036854775808", NumberStatus::kOutOfRange, 0},
      {"12a", NumberStatus::kNotANumber, 0},
      {"1 2", NumberStatus::kNotANumber, 0},
  };
  for (const IntegerCase& c : cases) {
    std::int64_t value = 0;
    EXPECT_EQ(parseInteger(c.word, value), c.status) << c.word;
    if (c.status == NumberStatus::kOk) {
      EXPECT_EQ(value, c.value) << c.word;
    }
  }
}

struct DoubleCase {
  const char* word;
  NumberStatus status;
  double value;
};

TEST(ParseDouble, TakesDecimalAndExponentNotation) {
  // "0x10" is refused although strtod would take it, and "+2" is taken although std::from_chars
  // accepts no plus. "+-1" shows that a plus passed over must not leave a second sign to be read.
  const DoubleCase cases[] = {
      {"1.5", NumberStatus::kOk, 1.5},
      {"-0.25", NumberStatus::kOk, -0.25},
      {"+2", NumberStatus::kOk, 2.0},
      {"2e-06", NumberStatus::kOk, 2e-6},
      {"1E+06", NumberStatus::kOk, 1e6},
      {".5", NumberStatus::kOk, 0.5},
      {"5.", NumberStatus::kOk, 5.0},
      {"", NumberStatus::kNotANumber, 0},
      {"+-1", NumberStatus::kNotANumber, 0},
      {"1.5x", NumberStatus::kNotANumber, 0},
      {"1,5", NumberStatus::kNotANumber, 0},
      {"0x10", NumberStatus::kNotANumber, 0},
      {"abc", NumberStatus::kNotANumber, 0},
      {"1e999", NumberStatus::kOutOfRange, 0},
  };
  for (const DoubleCase& c : cases) {
    double value = 0;
    EXPECT_EQ(parseDouble(c.word, value), c.status) << c.word;
    if (c.status == NumberStatus::kOk) {
      // The comparison is exact: the parser must give the same nearest double as the compiler does
      // for the literal.
      EXPECT_EQ(value, c.value) << c.word;
    }
  }
}

TEST(ParseDouble, ParsesNanAndInfinitySoTheReaderCanRefuseThem) {
  for (const char* word : {"nan", "inf", "-inf", "infinity", "NaN"}) {
    double value = 0;
    EXPECT_EQ(parseDouble(word, value), NumberStatus::kOk) << word;
    // A NaN equals nothing, itself included, so the value is tested with isfinite and not with
    // EXPECT_EQ.
    EXPECT_FALSE(std::isfinite(value)) << word;
  }
}

std::string printfG(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string formatted(double value) {
  char text[32];
  // The result of formatG bounds the string, so nothing here depends on a closing NUL in the
  // buffer.
  return std::string(text, formatG(value, text));
}

TEST(FormatG, GivesPrintfTextForTheTellingCases) {
  struct Case {
    double value;
    const char* text;
  };
  // %g rounds to six digits first and then picks the notation: exponents below -4 or from 6 up are
  // written with e. So 999999.5 becomes 1.00000e6 and prints "1e+06", while 0.0001 stays plain and
  // 0.00001 does not.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.000002, "2e-06"},
      {1e+06, "1e+06"},
      {999999.0, "999999"},
      {999999.5, "1e+06"},
      {123456789.0, "1.23457e+08"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.5, "123456"},  // ties go to even, as printf does
      {-1.0000005, "-1"},
      {0.30000000000000004, "0.3"},
      {1.7976931348623157e308, "1.79769e+308"},
      {5e-324, "4.94066e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatted(c.value), c.text) << c.text;
    EXPECT_EQ(formatted(c.value), printfG(c.value)) << c.text;
  }
}

TEST(FormatG, AgreesWithPrintfOnRandomDoubles) {
  std::mt19937_64 random(20240611);
  int differences = 0;
  for (int i = 0; i < 300000; ++i) {
    // Random bits reach subnormals, infinities and NaNs of both signs, where the text must still
    // equal that of printf. memcpy turns the bits into a double without breaking the aliasing
    // rules.
    std::uint64_t bits = random();
    double anyBits;
    std::memcpy(&anyBits, &bits, sizeof anyBits);
    // Values of every magnitude, and values near decimal rounding edges.
    const double scaled = std::ldexp(static_cast<double>(random() >> 11), int(random() % 90) - 75);
    // Up to eight digits over a power of ten often lie near a six-digit rounding edge: 12345650 /
    // 100 is 123456.5, an exact tie.
    const double decimal =
        static_cast<double>(random() % 100000000) / std::pow(10.0, int(random() % 14));
    for (double value : {anyBits, scaled, decimal, -decimal}) {
      // The counter rises only on a mismatch, because && skips it otherwise. The first nine are
      // printed and the rest just counted, so a broken formatter does not flood the log with up to
      // 1.2 million messages.
      if (formatted(value) != printfG(value) && ++differences < 10)
        ADD_FAILURE() << printfG(value) << " formatted as " << formatted(value);
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace quorvel
