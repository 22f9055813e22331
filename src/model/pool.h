// A mesh's pool of records of one type: chunks of the record heap
// (model/arena.h), freed records go to a free list, and the whole pool is
// given back at once. Building and freeing a million-face mesh then costs a
// few hundred chunk requests instead of millions of allocations.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "model/arena.h"

namespace quorvel {

template <typename T>
class Pool {
  static_assert(std::is_trivially_destructible_v<T>, "pooled records must be plain");
  static_assert(sizeof(T) >= sizeof(std::uint32_t), "a freed record holds the free list's link");

 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { release(); }

  // A value-initialised record, or null when memory runs out.
  T* allocate() noexcept {
    std::uint32_t handle;
    if (freeList_) {
      handle = freeList_;
      std::memcpy(&freeList_, Arena<T>::pointerOf(handle), sizeof freeList_);
    } else {
      if (used_ == arena_detail::kChunkRecords && !grow()) return nullptr;
      handle = (chunks_.back() << arena_detail::kChunkShift) | used_;
      ++used_;
    }
    return new (Arena<T>::pointerOf(handle)) T();
  }

  // Takes n more records at the end of the pool, slots slotCount() up to
  // slotCount() + n - 1 in order, left unwritten for the caller to make
  // (atSlot), possibly on several threads. Only for a pool without freed
  // records; false, with the pool as it was, when there are some or memory
  // runs out.
  bool extend(std::uint32_t n) noexcept {
    if (freeList_) return false;
    const std::uint64_t before = slotCount();
    const std::uint64_t after = before + n;
    if (after > std::uint64_t(std::uint32_t(-1))) return false;
    const std::size_t chunksBefore = chunks_.size();
    const std::uint32_t usedBefore = used_;
    std::uint64_t room = chunks_.empty() ? 0 : arena_detail::kChunkRecords - used_;
    while (room < n) {
      if (!grow()) {
        while (chunks_.size() > chunksBefore) {
          Arena<T>::releaseChunk(chunks_.back());
          chunks_.pop_back();
        }
        used_ = usedBefore;
        return false;
      }
      room += arena_detail::kChunkRecords;
    }
    if (!chunks_.empty())
      used_ = static_cast<std::uint32_t>(after - std::uint64_t(chunks_.size() - 1) *
                                                     arena_detail::kChunkRecords);
    return true;
  }

  // The record in a slot below slotCount().
  [[nodiscard]] T* atSlot(std::uint32_t slot) const noexcept {
    return Arena<T>::pointerOf((chunks_[slot >> arena_detail::kChunkShift]
                                << arena_detail::kChunkShift) |
                               (slot & (arena_detail::kChunkRecords - 1)));
  }
  [[nodiscard]] bool hasFreedRecords() const noexcept { return freeList_ != 0; }

  void deallocate(T* record) noexcept {
    if (!record) return;
    record->~T();
    std::memcpy(static_cast<void*>(record), &freeList_, sizeof freeList_);
    freeList_ = Arena<T>::handleOf(record);
  }

  // Every live record has a slot number below slotCount(), its own for as
  // long as it lives (a freed slot goes to the next record allocated). Work
  // that needs a value per record keeps it in an array indexed by slot.
  [[nodiscard]] static std::uint32_t slot(const T* record) noexcept {
    return Arena<T>::slotOf(Arena<T>::handleOf(record));
  }
  [[nodiscard]] std::uint32_t slotCount() const noexcept {
    return chunks_.empty() ? 0
                           : static_cast<std::uint32_t>(chunks_.size() - 1) *
                                     arena_detail::kChunkRecords +
                                 used_;
  }

  void release() noexcept {
    for (std::uint32_t chunk : chunks_) Arena<T>::releaseChunk(chunk);
    chunks_.clear();
    chunks_.shrink_to_fit();
    freeList_ = 0;
    used_ = arena_detail::kChunkRecords;
  }

 private:
  bool grow() noexcept {
    try {
      if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.empty() ? 8 : 2 * chunks_.size());
    } catch (...) {
      return false;
    }
    const std::uint32_t chunk = Arena<T>::acquireChunk(static_cast<std::uint32_t>(chunks_.size()));
    if (!chunk) return false;
    chunks_.push_back(chunk);
    used_ = 0;
    return true;
  }

  std::vector<std::uint32_t> chunks_;  // in the order taken: slot = position * chunk size + offset
  std::uint32_t freeList_ = 0;         // handle of the last freed record; 0: none
  std::uint32_t used_ = arena_detail::kChunkRecords;  // records handed out of the last chunk
};

}  // namespace quorvel
