// The rounded running sum of a repeating sequence, bit for bit as adding one
// term at a time gives it, in time that grows with the period rather than the
// number of terms: the ring sums of non-manifold vertices repeat a cycle of
// far ends up to the walk's cap of 65,536 steps.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "subdiv/subdivision_internal.h"

namespace quorvel {

namespace {

using Wide = __int128;

/* While the sum s stays inside one binade [2^k, 2^(k+1)) (or its negative),
   every double there is a multiple of u = 2^(k-52), and s + p rounds to s
   plus p rounded to a multiple of u, whatever s is, unless p falls exactly
   halfway between two multiples (then the tie goes to the even last bit of
   the sum). A whole period then adds a fixed number D of units; the sums
   inside the periods stay in the binade (with a unit of margin on either
   side, so that no exact sum is rounded across its edge) for as many periods
   as this gives. Returns the number of periods jumped (0: none could be,
   with s unchanged). */
std::int64_t jumpPeriods(double& s, const double* terms, int period, int at,
                         std::int64_t maxPeriods) {
  if (s == 0.0 || !std::isfinite(s)) return 0;
  int exponent = 0;
  std::frexp(s, &exponent);  // |s| in [2^(exponent-1), 2^exponent)
  if (exponent < -960 || exponent > 960) return 0;
  const double unit = std::ldexp(1.0, exponent - 1 - 52);
  const double sign = s > 0 ? 1.0 : -1.0;
  const Wide start = static_cast<Wide>(static_cast<std::int64_t>(std::fabs(s) / unit));
  Wide prefix = 0, lowest = 0, highest = 0;
  for (int j = 0, i = at; j < period; ++j) {
    const double q = sign * terms[i] / unit;  // exact: a power-of-two scaling
    if (!std::isfinite(q) || std::fabs(q) >= 0x1p60) return 0;
    const double rounded = std::nearbyint(q);
    if (std::fabs(q - rounded) == 0.5) return 0;
    prefix += static_cast<Wide>(static_cast<std::int64_t>(rounded));
    if (j == 0 || prefix < lowest) lowest = prefix;
    if (j == 0 || prefix > highest) highest = prefix;
    if (++i == period) i = 0;
  }
  const Wide low = (Wide(1) << 52) + 1, high = (Wide(1) << 53) - 1;
  if (start + lowest < low || start + highest > high) return 0;
  Wide periods = maxPeriods;
  if (prefix > 0) periods = std::min(periods, (high - highest - start) / prefix + 1);
  if (prefix < 0) periods = std::min(periods, (start + lowest - low) / -prefix + 1);
  const Wide end = start + periods * prefix;  // a partial sum, so inside [low, high]
  s = sign * static_cast<double>(static_cast<std::int64_t>(end)) * unit;
  return static_cast<std::int64_t>(periods);
}

}  // namespace

double addPeriodic(double sum, const double* terms, int period, int at, std::int64_t steps) {
  while (steps > 0) {
    if (steps >= period) {
      const std::int64_t jumped = jumpPeriods(sum, terms, period, at, steps / period);
      steps -= jumped * period;
    }
    // One period term by term: across a binade's edge, past a tie, or the rest.
    for (int i = 0; i < period && steps > 0; ++i, --steps) {
      sum += terms[at];
      if (++at == period) at = 0;
    }
  }
  return sum;
}

}  // namespace quorvel
