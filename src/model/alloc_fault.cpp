/*
 * Holds each thread's fault countdown and site, which the header's inline checks read.
 */
#include "model/alloc_fault.h"

#include <new>

namespace quorvel {

thread_local int allocationFaultCountdown = 0;
thread_local FaultSite allocationFaultSite = FaultSite::kAny;

void armAllocationFault(int n, FaultSite site) {
  // A negative n disarms too; counting down from it would move away from zero.
  allocationFaultCountdown = n > 0 ? n : 0;
  allocationFaultSite = site;
}

void throwAllocationFault() { throw std::bad_alloc(); }

}  // namespace quorvel
