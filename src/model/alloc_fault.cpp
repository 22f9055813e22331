/*
 * Holds the per-thread countdown that the inline fault points decrement, its setter, and the throw
 * they end in.
 */
#include "model/alloc_fault.h"

#include <new>

namespace quorvel {

thread_local int allocationFaultCountdown = 0;

// A negative n disarms as 0 does, so the countdown starts at zero or above.
void armAllocationFault(int n) { allocationFaultCountdown = n > 0 ? n : 0; }

void throwAllocationFault() { throw std::bad_alloc(); }

}  // namespace quorvel
