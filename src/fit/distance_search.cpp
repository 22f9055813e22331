// The Loop surface of a control mesh for measuring, and the search for the
// fewest vertices whose surface stays within an RMS distance of the input.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "convert/convert.h"
#include "fit/fit.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"

namespace quorvel {

Ppd* loopSurface(Ppd* control, int levels) {
  Ppd* mesh = control;
  try {
    for (int k = 0; mesh && k < levels; ++k)
      mesh = mesh->child ? mesh->child : refineLevel(mesh, 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return mesh;
}

namespace {

using Clock = std::chrono::steady_clock;

// Copies kept during one conversion: a pass keeps at most this many vertices
// in all its copies together (a mesh takes about a kilobyte per vertex),
// taking fewer counts when they are large.
constexpr std::int64_t kCopyBudgetVertices = 500000;
constexpr int kMostCountsPerPass = 63;

struct Snapshot {
  int vertices = 0;
  PpdPtr mesh;
};

// Watches one conversion and copies the mesh whenever its vertex count
// reaches one of `counts` (in falling order).
struct SnapshotTaker {
  std::vector<int> counts;
  std::size_t next = 0;
  std::vector<Snapshot> snapshots;
  bool failed = false;

  static void afterCollapse(void* context, Ppd* ppd, Vertex*) {
    auto* taker = static_cast<SnapshotTaker*>(context);
    while (taker->next < taker->counts.size() && ppd->vertexCount <= taker->counts[taker->next]) {
      if (ppd->vertexCount == taker->counts[taker->next]) taker->take(ppd);
      ++taker->next;
    }
  }

  // The copy only reads the mesh, so the conversion goes on undisturbed.
  void take(const Ppd* ppd) {
    if (failed) return;
    PpdPtr copy;
    try {
      copy.reset(copyPpd(ppd));
    } catch (const std::bad_alloc&) {
      copy.reset();
    }
    if (!copy) {
      failed = true;
      return;
    }
    snapshots.push_back({ppd->vertexCount, std::move(copy)});
  }
};

class Search {
 public:
  Search(const Ppd* input, FitReference& reference, double percent, int levels,
         const ConvertParams& params, DistanceSearch* result, std::string* error)
      : input_(input),
        reference_(reference),
        percent_(percent),
        levels_(levels),
        params_(params),
        result_(result),
        error_(error) {}

  bool run() {
    const Clock::time_point start = Clock::now();
    bool ok = false;
    try {
      ok = runStages();
    } catch (const std::bad_alloc&) {
      ok = fail("out of memory while searching for the fewest vertices");
    }
    result_->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok;
  }

 private:
  // A conversion of a fresh copy of the input down to the smallest of
  // `counts` (or as far as it goes when `toTheEnd`), copying the mesh at the
  // other counts; the converted mesh itself is the last snapshot.
  bool convertPass(std::vector<int> counts, bool toTheEnd, std::vector<Snapshot>& snapshots) {
    std::sort(counts.begin(), counts.end(), std::greater<int>());
    PpdPtr copy(copyPpd(input_));
    if (!copy) return fail("out of memory while copying the input");
    SnapshotTaker taker;
    taker.counts = counts;
    if (!toTheEnd && !taker.counts.empty()) taker.counts.pop_back();
    ConvertObserver observer;
    observer.afterCollapse = &SnapshotTaker::afterCollapse;
    observer.context = &taker;
    const int target = toTheEnd || counts.empty() ? 0 : counts.back();
    const ConvertOutcome outcome = convertToVertexCount(copy.get(), target, params_, &observer);
    ++result_->passes;
    if (outcome == ConvertOutcome::kOutOfMemory) return fail("out of memory while converting");
    if (taker.failed) return fail("out of memory while copying the converted mesh");
    snapshots = std::move(taker.snapshots);
    const int reached = copy->vertexCount;
    if (!snapshots.empty() && snapshots.back().vertices == reached) snapshots.pop_back();
    snapshots.push_back({reached, std::move(copy)});
    return true;
  }

  // Measures one snapshot's surface and records the probe; the refined
  // levels are freed again.
  bool measure(Snapshot& snapshot, bool& met, FitResult& fit) {
    Ppd* surface = loopSurface(snapshot.mesh.get(), levels_);
    if (!surface) return fail("out of memory while refining the converted mesh");
    std::string why;
    const bool measured = measureFit(reference_, surface, &fit, &why);
    freePpd(snapshot.mesh->child);
    snapshot.mesh->child = nullptr;
    if (!measured) return fail(why);
    result_->probes.push_back({snapshot.vertices, fit.rms, fit.hausdorff});
    met = fit.rms <= percent_;
    return true;
  }

  void recordMet(int vertices, const FitResult& fit) {
    hi_ = vertices;
    result_->vertices = vertices;
    result_->met = true;
    result_->fit = fit;
  }

  void recordFailed(int vertices, const FitResult& fit) {
    lo_ = vertices;
    result_->failedVertices = vertices;
    result_->failedRms = fit.rms;
    if (!result_->met) {  // nothing met yet: this is the best known
      result_->fit = fit;
      }
  }

  // The first pass runs the whole sequence, copying the mesh at halving
  // counts. A measurement costs about as much for a small surface as for a
  // middling one (the samples dominate) but much more for a large one, so
  // the copies are tried from the fewest vertices up, every second one, and
  // the one skipped below the first that meets the bound is tried last.
  bool firstPass() {
    const int all = input_->vertexCount;
    std::vector<int> counts;
    for (int c = all / 2; c >= 4; c /= 2) counts.push_back(c);
    std::vector<Snapshot> snapshots;
    if (!convertPass(counts, true, snapshots)) return false;
    result_->fewestReachable = snapshots.back().vertices;
    // Fewest vertices first; copies at counts the conversion never reached
    // were not taken.
    std::reverse(snapshots.begin(), snapshots.end());
    lo_ = 0;
    hi_ = all;
    const int n = static_cast<int>(snapshots.size());
    int failed = -1;  // the last snapshot that failed the bound
    int met = n;      // the first that met it (n: none; the input itself stands in)
    for (int i = 0; i < n; i += 2) {
      if (i == n - 2) ++i;  // the largest copy rather than the one below it
      bool ok = false;
      FitResult fit;
      if (!measure(snapshots[i], ok, fit)) return false;
      if (ok) {
        met = i;
        recordMet(snapshots[i].vertices, fit);
        break;
      }
      failed = i;
      recordFailed(snapshots[i].vertices, fit);
    }
    for (int i = met - 1; i > failed; --i) {
      bool ok = false;
      FitResult fit;
      if (!measure(snapshots[i], ok, fit)) return false;
      if (!ok) {
        recordFailed(snapshots[i].vertices, fit);
        break;
      }
      recordMet(snapshots[i].vertices, fit);
    }
    return true;
  }

  // Each further pass copies the mesh at evenly spaced counts strictly
  // between the failed and the met count and bisects over those copies.
  // Sets `progress` false when no copy fell strictly between the two counts.
  bool narrowingPass(bool& progress) {
    const int gap = hi_ - lo_;
    const int byBudget = static_cast<int>(std::max<std::int64_t>(1, kCopyBudgetVertices / hi_));
    const int m = std::min({gap - 1, kMostCountsPerPass, byBudget});
    std::vector<int> counts;
    for (int j = 1; j <= m; ++j) {
      const int c = lo_ + static_cast<int>((static_cast<std::int64_t>(j) * gap) / (m + 1));
      if (c > lo_ && c < hi_ && (counts.empty() || c != counts.back())) counts.push_back(c);
    }
    std::vector<Snapshot> snapshots;
    if (!convertPass(counts, false, snapshots)) return false;
    std::reverse(snapshots.begin(), snapshots.end());  // rising counts
    // Every collapse removes one vertex and the failed count below was
    // reached, so every count asked for is there; kept safe all the same.
    const int before = hi_ - lo_;
    std::erase_if(snapshots,
                  [&](const Snapshot& s) { return s.vertices <= lo_ || s.vertices >= hi_; });
    int low = -1, high = static_cast<int>(snapshots.size());
    while (high - low > 1) {
      const int mid = (low + high) / 2;
      bool met = false;
      FitResult fit;
      if (!measure(snapshots[mid], met, fit)) return false;
      if (met) {
        high = mid;
        recordMet(snapshots[mid].vertices, fit);
      } else {
        low = mid;
        recordFailed(snapshots[mid].vertices, fit);
      }
    }
    progress = hi_ - lo_ < before;
    return true;
  }

  // No collapsed count met the bound: the input itself, uncollapsed, is the
  // last candidate.
  bool measureInput() {
    Snapshot whole{input_->vertexCount, PpdPtr(copyPpd(input_))};
    if (!whole.mesh) return fail("out of memory while copying the input");
    bool met = false;
    FitResult fit;
    if (!measure(whole, met, fit)) return false;
    if (met) {
      recordMet(whole.vertices, fit);
    } else {
      result_->vertices = whole.vertices;
      result_->fit = fit;
      }
    return true;
  }

  bool runStages() {
    *result_ = DistanceSearch{};
    result_->vertices = input_->vertexCount;
    if (!firstPass()) return false;
    if (result_->met && hi_ == result_->fewestReachable) return true;
    bool progress = true;
    while (progress && hi_ - lo_ > 1)
      if (!narrowingPass(progress)) return false;
    if (!result_->met) return measureInput();
    return true;
  }

  bool fail(const std::string& why) {
    if (error_) *error_ = why;
    return false;
  }

  const Ppd* input_;
  FitReference& reference_;
  double percent_;
  int levels_;
  const ConvertParams& params_;
  DistanceSearch* result_;
  std::string* error_;
  int lo_ = 0;  // the largest count known to fail the bound (0: none)
  int hi_ = 0;  // the smallest count known to meet it (the input's count until one is measured)
};

}  // namespace

bool findFewestVerticesWithin(const Ppd* input, FitReference& reference, double percent,
                              int levels, const ConvertParams& params, DistanceSearch* search,
                              std::string* error) {
  if (!input || !search) return false;
  return Search(input, reference, percent, levels, params, search, error).run();
}

}  // namespace quorvel
