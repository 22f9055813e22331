// The conversion's own checker: silent on a running conversion's state,
// and naming each kind of disagreement between the state and the mesh.
#include "convert/conversion_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "convert_fixtures.h"

namespace quorvel {
namespace {

using test::kDefaultParams;
using test::prepareStages;

// One problem per line; an empty list gives an empty string, so a later search for an expected
// phrase in it fails.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Runs the conversion loop by hand until the queue is empty, so that both checkers can look at the
// state between any two collapses.
TEST(CheckConversionState, IsSilentAfterEveryCollapseOfARealConversion) {
  PpdPtr sphere = test::makeSphere(10, 12);
  auto state = prepareStages(sphere.get());
  CollapseQueue* q = buildCandidateQueue(sphere.get(), *state, kDefaultParams);
  ASSERT_TRUE(checkConversionState(sphere.get(), *state).empty());
  int collapses = 0;
  while (Edge* e = minimum(q)) {
    // The cheapest edge is tested again before use; one that fails has to leave the queue, or
    // minimum() would return it again and the loop would never end.
    if (!evaluateCollapse(e, Pricing::kAtStoredPosition, *state, kDefaultParams)) {
      remove(q, queuePosition(q, e));
      continue;
    }
    // Read before the collapse, which takes e out of the mesh; the check around the survivor needs
    // the vertex afterwards.
    Vertex* survivor = edgeStart(e);
    refreshEdgesAround(collapseEdge(e, sphere.get(), *state), *state, kDefaultParams);
    ++collapses;
    const auto around = checkConversionStateAround(sphere.get(), *state, survivor);
    ASSERT_TRUE(around.empty()) << "collapse " << collapses << "\n" << joined(around);
    const auto all = checkConversionState(sphere.get(), *state);
    ASSERT_TRUE(all.empty()) << "collapse " << collapses << "\n" << joined(all);
  }
  // Guards against a loop that ends early and so checks almost nothing.
  EXPECT_GT(collapses, 50);
}

// One way to damage a state that was consistent after one collapse, with the phrase the checker
// must report for it.
struct Corruption {
  const char* name;
  const char* reported;  // a piece of the sentence that names it
  bool seenAround;       // whether the check around the survivor sees it too
  std::function<void(Ppd*, ConversionState&, Vertex* survivor)> apply;
};

TEST(CheckConversionState, NamesEachDisagreementWithTheMesh) {
  const Corruption cases[] = {
      {"a corner count off by one", "corners kept", true,
       [](Ppd*, ConversionState& s, Vertex* v) { ++s.corners(v); }},
      {"a queued edge's position beyond the entries", "beyond the", true,
       [](Ppd*, ConversionState& s, Vertex* v) {
         Edge* first = firstEdgeAround(v);
         Edge* g = first;
         do {
           if (queuePosition(s.queue, g) >= 0) {
             // Positions are indexed by the edge's pool slot and valid ones end at count - 1: with
             // 10 entries the edge now claims position 13.
             s.queue->position[s.queue->edges->slot(g)] = s.queue->count + 3;
             return;
           }
           // The walk ends on a null edge or on coming back to the first one.
           g = nextEdgeAround(g, v);
         } while (g && g != first);
         ADD_FAILURE() << "no edge around the survivor is queued";
       }},
      {"a heap entry out of order", "cheaper than its parent", false,
       [](Ppd*, ConversionState& s, Vertex*) { s.queue->keys[s.queue->count - 1] = -1.0; }},
      {"an entry whose edge points elsewhere", "holds another edge", false,
       [](Ppd*, ConversionState& s, Vertex*) {
         // Only the slots are swapped, not the keys or the recorded positions, so the heap order
         // still holds while entries 1 and 2 each name an edge recorded at the other's place.
         std::swap(s.queue->edgeSlots[1], s.queue->edgeSlots[2]);
       }},
      {"an entry left for a deleted edge", "entries but", false,
       [](Ppd* ppd, ConversionState& s, Vertex*) {
         // An edge taken out of the list without leaving the queue.
         deleteEdge(s.queue->edgeAt(0), ppd);
       }},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    PpdPtr sphere = test::makeSphere(10, 12);
    auto state = prepareStages(sphere.get());
    CollapseQueue* q = buildCandidateQueue(sphere.get(), *state, kDefaultParams);
    Edge* e = minimum(q);
    ASSERT_TRUE(evaluateCollapse(e, Pricing::kAtStoredPosition, *state, kDefaultParams));
    Vertex* survivor = edgeStart(e);
    refreshEdgesAround(collapseEdge(e, sphere.get(), *state), *state, kDefaultParams);
    // Silent right before the damage, so whatever is reported next comes from apply.
    ASSERT_TRUE(checkConversionState(sphere.get(), *state).empty());
    c.apply(sphere.get(), *state, survivor);
    const std::string all = joined(checkConversionState(sphere.get(), *state));
    EXPECT_NE(all.find(c.reported), std::string::npos) << all;
    // A false flag only skips this check; it doesn't assert that the local check stays silent.
    if (c.seenAround) {
      const std::string around = joined(checkConversionStateAround(sphere.get(), *state, survivor));
      EXPECT_NE(around.find(c.reported), std::string::npos) << around;
    }
  }
}

}  // namespace
}  // namespace quorvel
