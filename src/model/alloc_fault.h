// A test's way to make a refinement or a conversion run out of memory
// without exhausting the machine. armAllocationFault(n, site) makes the n-th
// following fault point of that site (of any site with FaultSite::kAny) on
// the calling thread fail, once; the points sit where those steps allocate,
// so the failure takes the same way out as a real one. Unarmed, a point
// costs one read of a thread-local counter.
#pragma once

namespace quorvel {

enum class FaultSite {
  kAny,         // only to arm: counts the points of every site
  kQueue,       // a conversion's candidate queue (each build)
  kCollapse,    // a conversion, after each collapse
  kRefinement,  // the start of a refined level
};

extern thread_local int allocationFaultCountdown;  // 0: unarmed
extern thread_local FaultSite allocationFaultSite;

void armAllocationFault(int n, FaultSite site = FaultSite::kAny);  // n >= 1; 0 disarms
[[noreturn]] void throwAllocationFault();

// Whether this point is the one armed for; for allocations that report
// failure by a null result.
[[nodiscard]] inline bool allocationFaultDue(FaultSite site) {
  if (allocationFaultCountdown == 0) [[likely]]
    return false;
  if (allocationFaultSite != FaultSite::kAny && allocationFaultSite != site) return false;
  return --allocationFaultCountdown == 0;
}

// For allocations that report failure by std::bad_alloc.
inline void allocationFaultPoint(FaultSite site) {
  if (allocationFaultDue(site)) [[unlikely]]
    throwAllocationFault();
}

}  // namespace quorvel
