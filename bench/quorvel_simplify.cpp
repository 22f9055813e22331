// Quorvel's side of the side-by-side comparison: read an SMF file, convert it
// to a vertex count, optionally refine the result by Loop levels, write the
// meshes, and print the times and memory as one "RESULT {...}" line.
// Usage: quorvel_simplify IN.smf [--vertices N] [--levels K] [--out CONTROL.smf]
//                         [--refined-out LEVEL.smf] [--repair [--max-hole H]]
//                         [--scan-rules] [--threads N]
// --repair mends the mesh before the conversion and converts as
// quorvel-convert --repair does; its time is reported apart. --scan-rules
// converts as quorvel-convert --scan-rules does.
// Without --vertices the input is taken as the control mesh as it is (the
// Loop benchmark).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "formats/smf_file.h"
#include "model/parallel.h"
#include "model/topology.h"
#include "peers/bench_mesh.h"
#include "ppd_arrays.h"
#include "repair/repair.h"
#include "subdiv/subdivision.h"

namespace {

// Takes one mesh through read, optional repair, optional conversion and optional refinement, in
// that order, each stage working on what the previous one left in the same owning pointer. Each
// stage adds its fields to a single result line, which is printed once at the end. Resident and
// peak memory are sampled around the stages, and peak counters are reset between them, so the
// order of samples and resets decides what each figure covers. Bad arguments end with exit code 2,
// a failed read or repair with 3, and a failed write or refinement with 4; only the last still
// prints the result line.
int usage() {
  std::fprintf(stderr,
               "usage: quorvel_simplify IN.smf [--vertices N] [--levels K] [--out CONTROL.smf] "
               "[--refined-out LEVEL.smf] [--repair [--max-hole H]] [--scan-rules] [--threads N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string inPath = argv[1];
  // Negative means no conversion, so a negative --vertices value acts like leaving the option out,
  // while 0 does run one.
  long target = -1;
  int levels = 0;
  std::string outPath, refinedPath;
  bool repair = false;
  bool scanRules = false;
  quorvel::RepairParams repairParams;
  for (int i = 2; i < argc; ++i) {
    // An option that needs a value but comes last matches no branch below and ends in the usage
    // message.
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--vertices") && hasValue) {
      target = std::strtol(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--levels") && hasValue) {
      levels = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--out") && hasValue) {
      outPath = argv[++i];
    } else if (!std::strcmp(argv[i], "--refined-out") && hasValue) {
      refinedPath = argv[++i];
    } else if (!std::strcmp(argv[i], "--threads") && hasValue) {
      // Takes effect during parsing, so the read and all later stages run with this setting.
      quorvel::setThreadCount(std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--repair")) {
      repair = true;
    } else if (!std::strcmp(argv[i], "--scan-rules")) {
      scanRules = true;
    } else if (!std::strcmp(argv[i], "--max-hole") && hasValue) {
      repairParams.maxHoleEdges = std::atoi(argv[++i]);
    } else {
      return usage();
    }
  }
  if (levels < 0 || levels > quorvel::kMaxSubdivisionLevel) return usage();

  std::string error;
  const double readStart = bench::nowSeconds();
  quorvel::PpdPtr ppd = quorvel::readSmf(inPath, &error);
  if (!ppd) {
    std::fprintf(stderr, "cannot read %s: %s\n", inPath.c_str(), error.c_str());
    return 3;
  }
  std::int64_t polygons = 0;
  // Counts every face whose corner count is not 3; with none, the split is skipped. The split
  // falls inside the read time and before the counts below, so faces_before describes the mesh
  // after it.
  for (const quorvel::Face* f : quorvel::faceList(ppd)) polygons += f->halfEdgeCount != 3;
  if (polygons > 0) quorvel::triangulatePolygons(ppd.get());
  const double readSeconds = bench::nowSeconds() - readStart;
  const std::int64_t verticesBefore = ppd->vertexCount;
  const std::int64_t facesBefore = ppd->faceCount;
  const std::int64_t rssLoaded = bench::currentRssBytes();
  // Must be read before the reset, which starts a new peak for the work that follows; the overall
  // peak is later the larger of the two.
  const std::int64_t peakLoaded = bench::peakRssBytes();
  bench::resetPeakRss();

  bench::ResultLine result;
  result.add("tool", std::string("quorvel"));
  result.add("polygons_split", polygons);
  result.add("read_seconds", readSeconds);
  result.add("vertices_before", verticesBefore);
  result.add("faces_before", facesBefore);
  result.add("rss_loaded", rssLoaded);
  result.add("peak_loaded", peakLoaded);

  if (repair) {
    quorvel::RepairReport report;
    quorvel::PpdPtr repaired;
    if (!quorvel::repairMesh(ppd.get(), repairParams, report, repaired, &error)) {
      std::fprintf(stderr, "cannot repair %s: %s\n", inPath.c_str(), error.c_str());
      return 3;
    }
    // A successful repair may hand back no new mesh, and then the loaded one stays in use.
    // Otherwise the move releases the loaded mesh, so no pointer into it may be kept past this
    // line.
    if (repaired) ppd = std::move(repaired);
    result.add("repair_seconds", report.seconds);
    result.add("repair_changed", static_cast<std::int64_t>(report.changed));
    result.add("repair_split", static_cast<std::int64_t>(report.nonManifoldVerticesSplit));
    result.add("repair_reoriented", static_cast<std::int64_t>(report.componentsReoriented));
    result.add("repair_degenerate", static_cast<std::int64_t>(report.zeroAreaFacesRemoved +
                                                              report.duplicateFacesRemoved));
    result.add("repair_stray", static_cast<std::int64_t>(report.strayFacesRemoved));
    result.add("repair_holes_closed", static_cast<std::int64_t>(report.holesClosed));
    result.add("repair_holes_left",
               static_cast<std::int64_t>(report.holesLeft + report.holesNotFilled));
    result.add("repair_text", quorvel::repairSummary(report, repairParams));
  }

  if (target >= 0) {
    const quorvel::ConvertParams rules = quorvel::convertParamsFor(repair);
    // The scan rules are laid over the parameters already chosen for a repaired or unrepaired
    // mesh, so both options can be combined.
    const quorvel::ConvertParams params = scanRules ? quorvel::withScanRules(rules) : rules;
    const double start = bench::nowSeconds();
    // An unfinished conversion does not stop the run: it is reported as finished 0, and the mesh
    // as it stands is still written and refined.
    const bool finished = quorvel::convertToVertexCount(ppd.get(), static_cast<int>(target),
                                                        params) == quorvel::ConvertOutcome::kFinished;
    const double seconds = bench::nowSeconds() - start;
    ppd->kind = quorvel::kKindSubdivisionSurface;
    result.add("target", static_cast<std::int64_t>(target));
    result.add("finished", static_cast<std::int64_t>(finished));
    result.add("vertices_after", static_cast<std::int64_t>(ppd->vertexCount));
    result.add("faces_after", static_cast<std::int64_t>(ppd->faceCount));
    result.add("collapses", verticesBefore - ppd->vertexCount);
    result.add("seconds", seconds);
    result.add("l2_percent", ppd->l2Percent);
    // The last reset was before the repair, so with --repair this peak covers the repair as well
    // as the conversion.
    const std::int64_t peakWork = bench::peakRssSinceResetBytes();
    result.add("peak", std::max(peakLoaded, peakWork));
    result.add("peak_work", peakWork);
  }
  bool written = true;
  if (!outPath.empty()) written = bench::writeSmfTriangles(outPath, bench::ppdArrays(ppd.get())) && written;

  if (levels > 0) {
    // Set again because without --vertices the conversion block, which also sets it, was skipped.
    ppd->kind = quorvel::kKindSubdivisionSurface;
    quorvel::markControlMesh(ppd.get());
    const std::int64_t rssBeforeRefine = bench::currentRssBytes();
    bench::resetPeakRss();
    // Timed: the refinement steps alone, each building its level's topology.
    // Between the steps (untimed), each level's memory: the resident growth
    // it leaves (its cached records) and the peak growth while it is made.
    double seconds = 0.0;
    std::int64_t peakWork = 0;
    quorvel::Ppd* level = ppd.get();
    for (int k = 0; k < levels && level; ++k) {
      const std::int64_t rssBefore = bench::currentRssBytes();
      bench::resetPeakRss();
      const double start = bench::nowSeconds();
      // One level per call, each starting from the level before, so that every level gets its own
      // time and memory figures.
      level = quorvel::refineLevel(level, 1);
      const double levelSeconds = bench::nowSeconds() - start;
      seconds += levelSeconds;
      // Sampled before the result strings are built, so that they do not count towards the level's
      // peak.
      const std::int64_t peak = bench::peakRssSinceResetBytes();
      peakWork = std::max(peakWork, peak);
      // The failed step's time and peak are already in the totals, but it gets no per-level
      // fields.
      if (!level) break;
      const std::string at = "level" + std::to_string(k + 1);
      result.add(at + "_faces", static_cast<std::int64_t>(level->faceCount));
      result.add(at + "_seconds", levelSeconds);
      result.add(at + "_rss_growth", bench::currentRssBytes() - rssBefore);
      // Both growths are measured from the same starting point: with 100 MB before the step, a
      // peak of 180 and 150 afterwards, rss_growth is 50 MB and peak_growth 80 MB.
      result.add(at + "_peak_growth", peak - rssBefore);
    }
    result.add("levels", static_cast<std::int64_t>(levels));
    result.add("refine_seconds", seconds);
    result.add("refine_rss_before", rssBeforeRefine);
    // The highest absolute peak of any single step, unlike the per-level figures, which are
    // growths.
    result.add("refine_peak_work", peakWork);
    if (!level) {
      result.add("refine_failed", std::int64_t{1});
      written = false;
    } else {
      result.add("refined_vertices", static_cast<std::int64_t>(level->vertexCount));
      result.add("refined_faces", static_cast<std::int64_t>(level->faceCount));
      if (!refinedPath.empty()) {
        // The write stands left of the && so that it is still attempted when the control mesh
        // could not be written, while that earlier failure is kept.
        written = bench::writeSmfTriangles(refinedPath, bench::ppdArrays(level)) && written;
      }
    }
  }
  result.add("written", static_cast<std::int64_t>(written));
  result.print();
  return written ? 0 : 4;
}
