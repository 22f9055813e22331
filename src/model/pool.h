// A mesh's pool of records of one type: chunks of the record heap
// (model/arena.h), freed records go to a free list (unless the pool is
// listed, below), and the whole pool is given back at once. Building and freeing a million-face mesh then costs a
// few hundred chunk requests instead of millions of allocations.
//
// A listed pool holds the records of one of a mesh's entity lists. It never
// hands a freed slot out again and knows which slots are live, so its slot
// order is the order the records were made in: the list is its live slots,
// in order, and a record's slot is its place in the list's counting.
#pragma once

#include <algorithm>
#include <bit>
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
  struct Listed {};
  explicit Pool(Listed) noexcept : listed_(true) {}
  // A pool of a few records (a mesh's solids and parts): its chunks take
  // small pages, so that it does not hold a whole huge page.
  struct Few {};
  explicit Pool(Few) noexcept : few_(true) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { release(); }

  // A value-initialised record, or null when memory runs out.
  T* allocate() noexcept {
    std::uint32_t handle;
    if (freeList_) {  // never in a listed pool
      handle = freeList_;
      std::memcpy(&freeList_, Arena<T>::pointerOf(handle), sizeof freeList_);
    } else {
      if (used_ == arena_detail::kChunkRecords && !grow()) return nullptr;
      handle = (chunks_.back() << arena_detail::kChunkShift) | used_;
      if (listed_) markLive(slotCount());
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
    if (listed_) markLive(before, after);
    // A pool made in one go (a mesh read or built at once) leaves its last
    // huge page partly filled: small pages there hold only what is used.
    if (before == 0 && after > 0 && !few_) {
      const T* last = atSlot(static_cast<std::uint32_t>(after - 1));
      arena_detail::preferSmallPagesAtEnd(reinterpret_cast<const unsigned char*>(last + 1));
    }
    return true;
  }

  // Writes a zero byte on every page of the memory of slots [from, to),
  // which hold no record yet, so that the system backs those pages before
  // the records are made there (atSlot): a maker on several threads can
  // have each take the pages of one long stretch of slots.
  void touchPages(std::uint32_t from, std::uint32_t to) const noexcept {
    constexpr std::uintptr_t kPage = 4096;
    for (std::uint32_t slot = from; slot < to;) {
      // Up to the end of the slot's chunk, whose records lie one after another.
      const std::uint64_t chunk = std::uint64_t(slot) >> arena_detail::kChunkShift;
      const auto chunkEnd = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(to, (chunk + 1) << arena_detail::kChunkShift));
      const auto begin = reinterpret_cast<std::uintptr_t>(atSlot(slot));
      const auto end = reinterpret_cast<std::uintptr_t>(atSlot(chunkEnd - 1)) + sizeof(T);
      for (std::uintptr_t at = (begin + kPage - 1) / kPage * kPage; at < end; at += kPage)
        *reinterpret_cast<volatile unsigned char*>(at) = 0;
      if (begin % kPage) *reinterpret_cast<volatile unsigned char*>(begin) = 0;
      slot = chunkEnd;
    }
  }

  // Asks the system to back the pages of slots [from, slotCount()) that no
  // record has touched yet with small pages rather than huge ones, for a
  // run of records that its maker writes once, from start to end. A huge
  // page is cleared whole at its first touch, which on a machine whose
  // free memory the host has taken back (a virtual machine) costs several
  // times what the small pages of the same bytes cost; a run written in
  // order gains little from huge pages. Only the huge pages wholly inside
  // the run are asked about (its first and last may hold other records).
  void preferSmallPages(std::uint32_t from) const noexcept {
    const std::uint32_t end = slotCount();
    std::uint32_t slot = from;
    while (slot < end) {
      // A run of chunks that lie one after another in the record heap.
      const std::uint32_t first = slot >> arena_detail::kChunkShift;
      std::uint32_t last = first;
      while (std::size_t(last) + 1 < chunks_.size() && chunks_[last + 1] == chunks_[last] + 1 &&
             (std::uint64_t(last) + 1) << arena_detail::kChunkShift < end)
        ++last;
      const std::uint32_t runEnd =
          std::min<std::uint64_t>(end, (std::uint64_t(last) + 1) << arena_detail::kChunkShift);
      auto* begin = reinterpret_cast<unsigned char*>(atSlot(slot));
      auto* stop = reinterpret_cast<unsigned char*>(atSlot(runEnd - 1)) + sizeof(T);
      arena_detail::preferSmallPages(begin, static_cast<std::size_t>(stop - begin));
      slot = runEnd;
    }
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
    if (listed_) {
      const std::uint32_t s = slot(record);
      live_[s >> 6] &= ~(std::uint64_t(1) << (s & 63));
      return;
    }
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

  // Listed pools: whether a slot below slotCount() holds a live record, and
  // the first live slot from `from` on (slotCount() when there is none).
  [[nodiscard]] bool isLive(std::uint32_t s) const noexcept {
    return (live_[s >> 6] >> (s & 63)) & 1;
  }
  [[nodiscard]] std::uint32_t nextLive(std::uint32_t from) const noexcept {
    const std::uint32_t end = slotCount();
    if (from >= end) return end;
    std::size_t word = from >> 6;
    std::uint64_t bits = live_[word] & (~std::uint64_t(0) << (from & 63));
    while (!bits) {
      if (++word >= live_.size()) return end;
      bits = live_[word];
    }
    const std::uint32_t s = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
    return s < end ? s : end;
  }
  // The last live slot below `before`, or slotCount() when there is none.
  [[nodiscard]] std::uint32_t prevLive(std::uint32_t before) const noexcept {
    const std::uint32_t end = slotCount();
    if (before > end) before = end;
    if (before == 0) return end;
    const std::uint32_t last = before - 1;  // the highest slot to look at
    std::size_t word = last >> 6;
    std::uint64_t bits = live_[word] & (~std::uint64_t(0) >> (63 - (last & 63)));
    while (!bits) {
      if (word == 0) return end;
      bits = live_[--word];
    }
    return static_cast<std::uint32_t>(word * 64 + 63 - std::countl_zero(bits));
  }
  [[nodiscard]] bool listed() const noexcept { return listed_; }

  void release() noexcept {
    for (std::uint32_t chunk : chunks_) Arena<T>::releaseChunk(chunk);
    chunks_.clear();
    chunks_.shrink_to_fit();
    live_.clear();
    live_.shrink_to_fit();
    freeList_ = 0;
    used_ = arena_detail::kChunkRecords;
  }

 private:
  bool grow() noexcept {
    try {
      if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.empty() ? 8 : 2 * chunks_.size());
      if (listed_) live_.resize((chunks_.size() + 1) * kLiveWords, 0);
    } catch (...) {
      return false;
    }
    const std::uint32_t chunk = Arena<T>::acquireChunk(static_cast<std::uint32_t>(chunks_.size()));
    if (!chunk) return false;
    chunks_.push_back(chunk);
    used_ = 0;
    if (few_) {
      const T* first = Arena<T>::pointerOf(chunk << arena_detail::kChunkShift);
      arena_detail::preferSmallPagesAround(reinterpret_cast<const unsigned char*>(first),
                                           sizeof(T) * arena_detail::kChunkRecords);
    }
    return true;
  }

  static constexpr std::size_t kLiveWords = arena_detail::kChunkRecords / 64;
  void markLive(std::uint32_t s) noexcept { live_[s >> 6] |= std::uint64_t(1) << (s & 63); }
  // Slots [begin, end), a word of 64 at a time.
  void markLive(std::uint64_t begin, std::uint64_t end) noexcept {
    for (; begin < end && (begin & 63); ++begin) markLive(static_cast<std::uint32_t>(begin));
    for (; begin + 64 <= end; begin += 64) live_[begin >> 6] = ~std::uint64_t(0);
    for (; begin < end; ++begin) markLive(static_cast<std::uint32_t>(begin));
  }

  std::vector<std::uint32_t> chunks_;  // in the order taken: slot = position * chunk size + offset
  std::uint32_t freeList_ = 0;         // handle of the last freed record; 0: none
  std::uint32_t used_ = arena_detail::kChunkRecords;  // records handed out of the last chunk
  bool listed_ = false;
  bool few_ = false;
  std::vector<std::uint64_t> live_;  // listed pools: a bit per slot, set while its record lives
};

// The live records of a listed pool in slot order, for range-for. As with
// a linked list, records made during the walk (at the end) are visited and
// records freed before the walk reaches them are not.
template <typename T>
class LiveRecords {
 public:
  explicit LiveRecords(const Pool<T>& pool) noexcept : pool_(&pool) {}
  struct End {};
  class iterator {
   public:
    iterator(const Pool<T>* pool, std::uint32_t slot) noexcept : pool_(pool), slot_(slot) {}
    T* operator*() const noexcept { return pool_->atSlot(slot_); }
    iterator& operator++() noexcept {
      slot_ = pool_->nextLive(slot_ + 1);
      return *this;
    }
    bool operator!=(End) const noexcept { return slot_ < pool_->slotCount(); }
    bool operator==(End) const noexcept { return slot_ >= pool_->slotCount(); }

   private:
    const Pool<T>* pool_;
    std::uint32_t slot_;
  };
  [[nodiscard]] iterator begin() const noexcept { return {pool_, pool_->nextLive(0)}; }
  [[nodiscard]] End end() const noexcept { return {}; }

 private:
  const Pool<T>* pool_;
};

}  // namespace quorvel
