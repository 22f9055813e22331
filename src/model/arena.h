// The record heap: every record of one type, of every mesh in the process,
// lives in one reserved range of address space, so a link from one record
// to another is a 32-bit number instead of a 64-bit pointer. A mesh's pool
// takes chunks of the range and gives them back when it is released.
//
// The range is reserved once (address space only) and made usable chunk by
// chunk as the high-water mark grows, so a process that holds a small mesh
// uses little memory and a released chunk's pages go back to the system.
//
// The range sits low in the address space, where a record's address divided
// by its size fits in 32 bits: that quotient is the record's handle, so
// following a link is one multiplication, and handle 0 is the null pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// AddressSanitizer keeps the low address space for its shadow memory: its
// builds place the range anywhere and count handles from the range's start.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_ARENA_OFFSET 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_ARENA_OFFSET 1
#endif
#endif

namespace quorvel {

namespace arena_detail {

// Records per chunk; a chunk is the unit a pool takes and gives back.
inline constexpr std::uint32_t kChunkShift = 12;
inline constexpr std::uint32_t kChunkRecords = std::uint32_t(1) << kChunkShift;

// Reserves address space for records of `recordSize` bytes below
// 2^32 * recordSize (less when the system refuses so much), and the chunk
// table. Without room there the range stays empty and every request fails.
struct Range {
  unsigned char* base = nullptr;          // its first chunk's first record
  std::uintptr_t offset = 0;              // address - offset = handle * record size
  std::uint32_t firstChunk = 0;           // that chunk's number (never 0)
  std::uint32_t endChunk = 0;             // the first number past the range
  std::uint32_t nextChunk = 0;            // the first never handed out
  std::uint32_t growEndChunk = 0;         // the range may grow in place up to here
  std::size_t mappedBytes = 0;            // usable from base up to here
  std::uint32_t* chunkOrdinal = nullptr;  // per chunk number: its position in its pool
  std::vector<std::uint32_t> freeChunks;  // given back, usable again
  std::mutex lock;
};
void reserve(Range& range, std::size_t recordSize);
// A usable chunk's number, or 0 when the range is full or memory runs out.
[[nodiscard]] std::uint32_t acquireChunk(Range& range, std::size_t recordSize) noexcept;
// Gives a chunk back; its pages are returned to the system.
void releaseChunk(Range& range, std::uint32_t chunk, std::size_t recordSize) noexcept;
// Advice that the huge pages wholly inside [begin, begin + bytes) be backed
// by small pages when they are first touched (Pool::preferSmallPages).
void preferSmallPages(unsigned char* begin, std::size_t bytes) noexcept;
// Advice that every huge page that [begin, begin + bytes) reaches into be
// backed by small pages, records of other pools there included: for a
// pool's last, partly filled huge page, or a pool of a few records.
void preferSmallPagesAround(const unsigned char* begin, std::size_t bytes) noexcept;
// The same for the huge page that ends a run of records at `end`, unless the
// run ends on a huge-page boundary.
void preferSmallPagesAtEnd(const unsigned char* end) noexcept;

}  // namespace arena_detail

template <typename T>
class Arena {
 public:
#if defined(QUORVEL_ARENA_OFFSET)
  [[nodiscard]] static T* pointerOf(std::uint32_t handle) noexcept {
    return handle ? reinterpret_cast<T*>(std::uintptr_t(handle) * sizeof(T) + offset_) : nullptr;
  }
  [[nodiscard]] static std::uint32_t handleOf(const T* record) noexcept {
    return record ? static_cast<std::uint32_t>(
                        (reinterpret_cast<std::uintptr_t>(record) - offset_) / sizeof(T))
                  : 0;
  }
#else
  [[nodiscard]] static T* pointerOf(std::uint32_t handle) noexcept {
    return reinterpret_cast<T*>(std::uintptr_t(handle) * sizeof(T));
  }
  [[nodiscard]] static std::uint32_t handleOf(const T* record) noexcept {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record) / sizeof(T));
  }
#endif
  // The record's number inside the pool that holds it.
  [[nodiscard]] static std::uint32_t slotOf(std::uint32_t handle) noexcept {
    return (range().chunkOrdinal[handle >> arena_detail::kChunkShift]
            << arena_detail::kChunkShift) |
           (handle & (arena_detail::kChunkRecords - 1));
  }

  [[nodiscard]] static std::uint32_t acquireChunk(std::uint32_t ordinal) noexcept {
    arena_detail::Range& r = range();
    const std::uint32_t chunk = arena_detail::acquireChunk(r, sizeof(T));
    if (chunk) r.chunkOrdinal[chunk] = ordinal;
    return chunk;
  }
  static void releaseChunk(std::uint32_t chunk) noexcept {
    arena_detail::releaseChunk(range(), chunk, sizeof(T));
  }

 private:
  static arena_detail::Range& range() noexcept {
    static arena_detail::Range* r = [] {
      auto* made = new arena_detail::Range();  // lives as long as the process
      arena_detail::reserve(*made, sizeof(T));
#if defined(QUORVEL_ARENA_OFFSET)
      offset_ = made->offset;
#endif
      return made;
    }();
    return *r;
  }
#if defined(QUORVEL_ARENA_OFFSET)
  static inline std::uintptr_t offset_ = 0;
#endif
};

// A link to a record of type T: 4 bytes in the record, a T* to its users.
template <typename T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* record) noexcept : handle_(Arena<T>::handleOf(record)) {}
  Ref& operator=(T* record) noexcept {
    handle_ = Arena<T>::handleOf(record);
    return *this;
  }
  Ref& operator=(std::nullptr_t) noexcept {
    handle_ = 0;
    return *this;
  }
  operator T*() const noexcept { return Arena<T>::pointerOf(handle_); }
  T* operator->() const noexcept { return Arena<T>::pointerOf(handle_); }
  T& operator*() const noexcept { return *Arena<T>::pointerOf(handle_); }
  explicit operator bool() const noexcept { return handle_ != 0; }
  [[nodiscard]] std::uint32_t handle() const noexcept { return handle_; }

 private:
  std::uint32_t handle_ = 0;
};

}  // namespace quorvel
