// Address-space reservation behind the record heap.
#include "model/arena.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <numeric>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace quorvel::arena_detail {

namespace {

constexpr std::size_t kTableEntries = std::size_t(1) << (32 - kChunkShift);
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Address space at exactly `at`, or null.
void* reserveAt(std::size_t at, std::size_t bytes) {
  void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p != reinterpret_cast<void*>(at)) {  // a kernel that took the address as a hint
    munmap(p, bytes);
    return nullptr;
  }
  return p;
}

// Extends a range in place (doubling, within its cell), or fails.
bool grow(Range& range, std::size_t recordSize) {
  const std::size_t chunkBytes = recordSize * kChunkRecords;
  if (range.endChunk >= range.growEndChunk) return false;
  const std::size_t step = std::lcm(chunkBytes, kHugePage) / chunkBytes;  // in chunks
  std::size_t want = std::max<std::size_t>(step, range.endChunk - range.firstChunk);
  want = std::min<std::size_t>(want, range.growEndChunk - range.endChunk) / step * step;
  for (; want >= step; want = want / 2 / step * step) {
    const std::size_t at = std::size_t(range.endChunk) * chunkBytes;
    if (!reserveAt(at, want * chunkBytes)) continue;
#if defined(MADV_HUGEPAGE)
    (void)madvise(reinterpret_cast<void*>(at), want * chunkBytes, MADV_HUGEPAGE);
#endif
    range.endChunk += static_cast<std::uint32_t>(want);
    return true;
  }
  return false;
}

}  // namespace

void reserve(Range& range, std::size_t recordSize) {
  const std::size_t chunkBytes = recordSize * kChunkRecords;
  // Chunks start on huge-page boundaries, at a multiple of the record size.
  const std::size_t align = std::lcm(chunkBytes, kHugePage);
  const std::size_t top = (std::size_t(1) << 32) * recordSize;  // handles stay below 2^32
  // At most 256 GB and a quarter of the handle space per record type.
  std::size_t most = std::min<std::size_t>(std::size_t(1) << 38, top / 4);
  // Under a limit on address space (ulimit -v, common on clusters) nothing
  // is reserved ahead: each type starts with one step in a cell of the
  // limit's size of its own and grows in place as its records need, so
  // every type can use up to the whole limit and unused types cost nothing.
  std::size_t cell = 0;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    cell = std::min<std::size_t>(static_cast<std::size_t>(limit.rlim_cur), top / 4);
    cell = std::max(kHugePage, cell / kHugePage * kHugePage);
    most = std::min<std::size_t>(most, cell / 16);  // what a sanitizer build reserves
  }
#if defined(QUORVEL_ARENA_OFFSET)
  {
    // Anywhere; handles count from one alignment step below the start.
    const std::size_t bytes = std::max(align, most / align * align);
    void* records = mmap(nullptr, bytes + align, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* table = mmap(nullptr, kTableEntries * sizeof(std::uint32_t), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (records == MAP_FAILED || table == MAP_FAILED) return;
    // The start rounded up to a multiple of the alignment, seen as `align`.
    const std::size_t start = (reinterpret_cast<std::size_t>(records) + align - 1) / align * align;
    range.base = reinterpret_cast<unsigned char*>(start);
    range.offset = start - align;
    range.firstChunk = static_cast<std::uint32_t>(align / chunkBytes);
    range.endChunk = static_cast<std::uint32_t>((align + bytes) / chunkBytes);
    range.nextChunk = range.firstChunk;
    range.chunkOrdinal = static_cast<std::uint32_t*>(table);
    return;
  }
#endif
  void* table = mmap(nullptr, kTableEntries * sizeof(std::uint32_t), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (table == MAP_FAILED) return;
  if (cell) {
    // A type claims a cell by reserving its first 2 MB; its records follow.
    for (std::size_t cellStart = (top - cell) / cell * cell; cellStart >= cell; cellStart -= cell) {
      const std::size_t at = (cellStart + kHugePage + align - 1) / align * align;
      if (at + align > cellStart + cell || !reserveAt(cellStart, kHugePage)) continue;
      if (!reserveAt(at, align)) {
        munmap(reinterpret_cast<void*>(cellStart), kHugePage);
        continue;
      }
#if defined(MADV_HUGEPAGE)
      (void)madvise(reinterpret_cast<void*>(at), align, MADV_HUGEPAGE);
#endif
      range.base = reinterpret_cast<unsigned char*>(at);
      range.firstChunk = static_cast<std::uint32_t>(at / chunkBytes);
      range.endChunk = static_cast<std::uint32_t>((at + align) / chunkBytes);
      range.growEndChunk = static_cast<std::uint32_t>((cellStart + cell) / chunkBytes);
      range.nextChunk = range.firstChunk;
      range.chunkOrdinal = static_cast<std::uint32_t*>(table);
      return;
    }
    munmap(table, kTableEntries * sizeof(std::uint32_t));
    return;
  }
  // The highest free place of the largest size that fits, halving the size
  // while none does (a sanitizer's shadow memory leaves only the lowest
  // 2 GB, say).
  for (std::size_t bytes = most / align * align; bytes >= align; bytes = bytes / 2 / align * align) {
    for (std::size_t at = (top - bytes) / align * align; at >= align; at -= std::max(bytes, align)) {
      void* records = reserveAt(at, bytes);
      if (!records) continue;
#if defined(MADV_HUGEPAGE)
      // Advice only: the random walks of a conversion over a large mesh need
      // far fewer TLB entries with huge pages, and building a level fewer faults.
      (void)madvise(records, bytes, MADV_HUGEPAGE);
#endif
      range.base = static_cast<unsigned char*>(records);
      range.firstChunk = static_cast<std::uint32_t>(at / chunkBytes);
      range.endChunk = static_cast<std::uint32_t>((at + bytes) / chunkBytes);
      range.nextChunk = range.firstChunk;
      range.chunkOrdinal = static_cast<std::uint32_t*>(table);
      return;
    }
    if (bytes == align) break;
  }
  munmap(table, kTableEntries * sizeof(std::uint32_t));
}

std::uint32_t acquireChunk(Range& range, std::size_t recordSize) noexcept {
  const std::size_t chunkBytes = recordSize * kChunkRecords;
  std::lock_guard<std::mutex> hold(range.lock);
  if (!range.freeChunks.empty()) {
    const std::uint32_t chunk = range.freeChunks.back();
    range.freeChunks.pop_back();
    return chunk;
  }
  if (!range.base) return 0;
  if (range.nextChunk >= range.endChunk && !grow(range, recordSize)) return 0;
  const std::uint32_t chunk = range.nextChunk;
  const std::size_t end = std::size_t(chunk + 1 - range.firstChunk) * chunkBytes;
  if (end > range.mappedBytes) {
    // Made usable in whole 2 MB steps, so that the pages can be huge ones
    // (a huge page needs its whole aligned 2 MB inside one usable mapping).
    const std::size_t reserved = std::size_t(range.endChunk - range.firstChunk) * chunkBytes;
    const std::size_t upTo = std::min(reserved, (end + kHugePage - 1) / kHugePage * kHugePage);
    if (mprotect(range.base + range.mappedBytes, upTo - range.mappedBytes,
                 PROT_READ | PROT_WRITE) != 0)
      return 0;
    range.mappedBytes = upTo;
  }
  try {
    // Room for every chunk to come back, so that giving one back never fails.
    const std::size_t handedOut = chunk + 1 - range.firstChunk;
    if (range.freeChunks.capacity() < handedOut)
      range.freeChunks.reserve(std::max<std::size_t>(64, 2 * handedOut));
  } catch (...) {
    return 0;
  }
  ++range.nextChunk;
  return chunk;
}

void preferSmallPages(unsigned char* begin, std::size_t bytes) noexcept {
#if defined(MADV_NOHUGEPAGE)
  const auto at = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t from = (at + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t to = (at + bytes) / kHugePage * kHugePage;
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_NOHUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

void preferSmallPagesAround(const unsigned char* begin, std::size_t bytes) noexcept {
#if defined(MADV_NOHUGEPAGE)
  if (bytes == 0) return;
  const auto at = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t from = at / kHugePage * kHugePage;
  const std::uintptr_t to = (at + bytes + kHugePage - 1) / kHugePage * kHugePage;
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_NOHUGEPAGE);
#else
  (void)begin;
  (void)bytes;
#endif
}

void preferSmallPagesAtEnd(const unsigned char* end) noexcept {
  if (reinterpret_cast<std::uintptr_t>(end) % kHugePage != 0) preferSmallPagesAround(end - 1, 1);
}

void releaseChunk(Range& range, std::uint32_t chunk, std::size_t recordSize) noexcept {
  if (!chunk) return;
  const std::size_t chunkBytes = recordSize * kChunkRecords;
  // The pages go back to the system; the chunk reads as zeros when reused.
  (void)madvise(reinterpret_cast<void*>(std::size_t(chunk) * chunkBytes + range.offset),
                chunkBytes, MADV_DONTNEED);
  std::lock_guard<std::mutex> hold(range.lock);
  range.freeChunks.push_back(chunk);
}

}  // namespace quorvel::arena_detail
