// A test's way to make a refinement or a conversion run out of memory
// without exhausting the machine. armAllocationFault(n) makes the n-th
// following allocationFaultPoint() on the calling thread throw
// std::bad_alloc, once; the points sit where those steps allocate, so the
// failure takes the same way out as a real one. Unarmed, a point costs one
// read of a thread-local counter.
#pragma once

namespace quorvel {

extern thread_local int allocationFaultCountdown;  // 0: unarmed

void armAllocationFault(int n);  // n >= 1; 0 disarms
[[noreturn]] void throwAllocationFault();

inline void allocationFaultPoint() {
  if (allocationFaultCountdown > 0 && --allocationFaultCountdown == 0) [[unlikely]]
    throwAllocationFault();
}

}  // namespace quorvel
