// The pricing team: a refresh's evaluations handed out to a few threads,
// each evaluation reading the mesh and the state and writing only its own
// edge's collapse position and its own entries of the step's lists, never
// the queue; and the speculative test of the loop's next candidate.
#include "convert/pricing_team.h"

#include <algorithm>

namespace quorvel {

namespace {

struct RefreshStep {
  Vertex* v;
  PricingTeam* team;
  ConversionState* state;
  const ConvertParams* params;
};

// One item of a team step: an edge around v, or (the last item) the guess.
// A thread that prices several edges of the step walks v's fan once for
// them; a fan walked in an earlier step is stale.
void priceItem(void* context, std::size_t i) {
  RefreshStep& step = *static_cast<RefreshStep*>(context);
  PricingTeam& team = *step.team;
  Neighbourhood& nb = scratchNeighbourhood();
  if (nb.fanCache.vertex != step.v || nb.fanCache.step != team.step)
    nb.fanCache.share(step.v, team.step);
  if (i == team.edges.size()) {
    team.guessLegal =
        evaluateCollapse(team.guess, Pricing::kAtStoredPosition, *step.state, *step.params, nb);
    return;
  }
  team.legal[i] =
      evaluateCollapse(team.edges[i], Pricing::kReprice, *step.state, *step.params, nb) ? 1 : 0;
  team.costs[i] = nb.cost;
}

}  // namespace

void refreshOnTeam(Vertex* v, PricingTeam& team, ConversionState& state,
                   const ConvertParams& params) {
  std::vector<Edge*>& edges = team.edges;
  edges.clear();
  Edge* first = firstEdgeAround(v);
  for (Edge* g = first; g && edges.size() < std::size_t(kMaxEdgeWalk);) {
    edges.push_back(g);
    g = nextEdgeAround(g, v);
    if (g == first) break;
  }
  team.legal.assign(edges.size(), 0);
  team.costs.resize(edges.size());
  ++team.step;
  // Repriced edges hardly ever come out cheapest, so the queue's minimum
  // now is almost always the loop's next edge.
  team.guess = minimum(state.queue);
  if (team.guess && std::find(edges.begin(), edges.end(), team.guess) != edges.end())
    team.guess = nullptr;
  RefreshStep step{v, &team, &state, &params};
  team.workers.run(edges.size() + (team.guess ? 1 : 0), priceItem, &step);
  // The calling thread's neighbourhood serves the loop's own evaluations next.
  scratchNeighbourhood().fanCache.stopSharing();
  for (std::size_t i = 0; i < edges.size(); ++i)
    requeue(state.queue, edges[i], team.legal[i] != 0, team.costs[i]);
}

bool takeGuess(PricingTeam& team, const Edge* edge, bool& legal) {
  const bool guessed = edge != nullptr && edge == team.guess;
  if (guessed) legal = team.guessLegal;
  team.guess = nullptr;
  return guessed;
}

}  // namespace quorvel
