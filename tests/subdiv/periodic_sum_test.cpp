// The exact replay of a repeating sum against the plain loop it stands for,
// bit for bit, on sequences that cross binades and zero, meet ties and mix
// magnitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "subdiv/subdivision_internal.h"

namespace quorvel {
namespace {

// Runs addPeriodic and a plain accumulating loop on the same start, terms, starting index and step
// count, and compares the two doubles as bit patterns. plainSum is the reference: it rounds after
// every single addition, and that chain of roundings is what addPeriodic has to reproduce. One
// test walks a table of hand-picked cases; the other draws 2000 rings of differing length, size
// and bias from fixed seeds and counts the disagreements.
double plainSum(double sum, const std::vector<double>& terms, int at, std::int64_t steps) {
  const int period = static_cast<int>(terms.size());
  for (; steps > 0; --steps) {
    sum += terms[static_cast<std::size_t>(at)];
    if (++at == period) at = 0;
  }
  return sum;
}

// Comparing bits tells 0.0 from -0.0, which == on doubles would call equal.
std::uint64_t bitsOf(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct Case {
  const char* name;
  double start;
  std::vector<double> terms;
  // Index of the first term added, below terms.size(); after the last term the sum goes on with
  // term 0.
  int at;
  std::int64_t steps;
};

std::vector<double> randomTerms(unsigned seed, int period, double lo, double hi) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(lo, hi);
  std::vector<double> out;
  for (int i = 0; i < period; ++i) out.push_back(value(random));
  return out;
}

TEST(AddPeriodic, GivesThePlainLoopsSumBitForBit) {
  const std::vector<Case> cases = {
      {"ring positions from zero", 0.0, randomTerms(1, 7, -0.1, 0.1), 0, 65536 - 30},
      {"positive drift", 0.0, randomTerms(2, 12, 0.01, 0.3), 5, 65000},
      {"negative drift", 1.0, randomTerms(3, 5, -0.4, -0.01), 2, 65000},
      {"crosses zero", 250.0, randomTerms(4, 9, -0.2, 0.02), 0, 60000},
      {"no drift (terms cancel)", 3.5, {0.25, -0.25, 0.125, -0.125}, 1, 65536},
      {"period one", 0.0, {0.1}, 0, 65536},
      {"long period", 0.0, randomTerms(5, 4000, -1.0, 2.0), 17, 65536},
      {"terms below half a unit", 1e17, {1.0, 3.0, -2.0}, 0, 30000},
      {"ties at every step", 0x1p53, {1.0, 3.0}, 0, 1000},
      {"ties halfway through", 0x1p52 - 50000.0, {0.5, 1.0}, 0, 200000},
      {"huge and tiny terms", 1.0, {1e15, -1e15, 1e-9, 3e-300}, 3, 50000},
      {"fewer steps than a period", 2.0, randomTerms(6, 50, -1.0, 1.0), 10, 30},
      {"no steps", 2.0, {1.0, 2.0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double want = plainSum(c.start, c.terms, c.at, c.steps);
    const double got =
        addPeriodic(c.start, c.terms.data(), static_cast<int>(c.terms.size()), c.at, c.steps);
    EXPECT_EQ(bitsOf(got), bitsOf(want)) << got << " vs " << want;
  }
}

TEST(AddPeriodic, AgreesWithThePlainLoopOnManyRandomRings) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<int> period(1, 40);
  std::uniform_real_distribution<double> scale(-3.0, 3.0);
  int mismatches = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const int p = period(random);
    // The exponent lies between -3 and 3, so term sizes run from about 0.001 to 1000.
    const double magnitude = std::pow(10.0, scale(random));
    std::vector<double> terms = randomTerms(static_cast<unsigned>(trial), p, -magnitude, magnitude);
    // A bias so that some sums drift away, some stay near zero.
    const double bias = (trial % 3) * magnitude * 0.3;
    // With magnitude 10 and trial 2 the bias is 6, so the terms lie between -4 and 16 and the sum
    // climbs.
    for (double& t : terms) t += bias;
    const double start = trial % 2 ? 0.0 : terms[0];
    // Gives 65437 to 65536 steps, so even a ring of 40 terms goes round more than 1600 times.
    const std::int64_t steps = 65536 - trial % 100;
    const int at = trial % p;
    if (bitsOf(addPeriodic(start, terms.data(), p, at, steps)) !=
        bitsOf(plainSum(start, terms, at, steps)))
      ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace quorvel
