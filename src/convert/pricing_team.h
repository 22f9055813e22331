// Threads that price the edges around each survivor side by side, and test
// the loop's likely next candidate while they do: a speed-up behind
// refreshEdgesAround and retestCandidate, with the same results as the
// one-by-one walk. Internal to the conversion library.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/convert_internal.h"
#include "model/parallel.h"

namespace quorvel {

struct PricingTeam {
  explicit PricingTeam(int helpers) : workers(helpers) {}

  WorkerTeam workers;
  std::uint64_t step = 0;           // counts the refreshes priced on the team
  std::vector<Edge*> edges;         // this refresh's edges in walk order
  std::vector<unsigned char> legal;  // and whether each is legal
  std::vector<double> costs;         // and, when legal, its cost
  // The queue's minimum outside those edges, tested (at its stored
  // position) in the same step, as the loop will test it next unless a
  // repriced edge comes out cheaper: the step leaves the mesh and that
  // edge's price as they were. Null when there is none.
  Edge* guess = nullptr;
  bool guessLegal = false;
};

// refreshEdgesAround on the team: the evaluations side by side, then the
// queue updated in walk order, as the one-by-one walk does.
void refreshOnTeam(Vertex* v, PricingTeam& team, ConversionState& state,
                   const ConvertParams& params);
// Whether the team tested `edge` as its guess in the refresh just made; if
// so `legal` is its verdict. Either way the guess is spent.
[[nodiscard]] bool takeGuess(PricingTeam& team, const Edge* edge, bool& legal);
inline void forgetGuess(PricingTeam& team) { team.guess = nullptr; }

}  // namespace quorvel
