// A per-mesh pool of fixed-size records: blocks allocated in growing sizes,
// freed records go to a free list, and the whole pool is released at once.
// Building and freeing a million-face mesh then costs a few dozen
// allocations instead of millions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvel {

template <typename T>
class Pool {
  static_assert(std::is_trivially_destructible_v<T>, "pooled records must be plain");

 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() { release(); }

  // A value-initialised record, or null when memory runs out.
  T* allocate() noexcept {
    void* place;
    std::uint32_t number;
    if (freeList_) {
      place = freeList_;
      number = freeList_->slot;
      freeList_ = freeList_->next;
    } else {
      if (used_ == blockSize_ && !grow()) return nullptr;
      place = blocks_.back().bytes + used_ * sizeof(Slot);
      ++used_;
      number = slotCount_++;
    }
    T* record = new (place) T();
    record->slot = number;
    return record;
  }

  void deallocate(T* record) noexcept {
    if (!record) return;
    const std::uint32_t number = record->slot;
    record->~T();
    auto* node = reinterpret_cast<FreeNode*>(record);
    node->next = freeList_;
    node->slot = number;
    freeList_ = node;
  }

  // Every live record has a slot number below slotCount(), its own for as
  // long as it lives (a freed slot goes to the next record allocated). Work
  // that needs a value per record keeps it in an array indexed by slot.
  [[nodiscard]] static std::uint32_t slot(const T* record) noexcept { return record->slot; }
  [[nodiscard]] std::uint32_t slotCount() const noexcept { return slotCount_; }

  void release() noexcept {
    for (const Block& b : blocks_) ::operator delete(b.bytes, std::align_val_t(b.alignment));
    blocks_.clear();
    freeList_ = nullptr;
    slotCount_ = 0;
    used_ = blockSize_ = 0;
    nextBlockSize_ = kFirstBlock;
  }

 private:
  struct FreeNode {
    FreeNode* next;
    std::uint32_t slot;
  };
  union Slot {
    alignas(T) unsigned char record[sizeof(T)];
    FreeNode free;
  };
  static constexpr std::size_t kFirstBlock = 64;
  static constexpr std::size_t kLargestBlock = std::size_t(1) << 16;
  // Blocks of at least this size start on a 2 MB boundary and ask for
  // transparent huge pages: a large mesh's entities then need a few hundred
  // TLB entries instead of tens of thousands, which the random walks of
  // the conversion feel, and building a level takes fewer page faults.
  static constexpr std::size_t kHugePage = std::size_t(2) << 20;

  struct Block {
    unsigned char* bytes;
    std::size_t alignment;
  };

  bool grow() noexcept {
    const std::size_t bytes = nextBlockSize_ * sizeof(Slot);
    const std::size_t alignment = bytes >= kHugePage ? kHugePage : alignof(Slot);
    auto* block = static_cast<unsigned char*>(
        ::operator new(bytes, std::align_val_t(alignment), std::nothrow));
    if (!block) return false;
    try {
      blocks_.push_back(Block{block, alignment});
    } catch (...) {
      ::operator delete(block, std::align_val_t(alignment));
      return false;
    }
#if defined(MADV_HUGEPAGE)
    // Advice only: without huge pages the block works the same.
    if (alignment == kHugePage) (void)madvise(block, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
    blockSize_ = nextBlockSize_;
    used_ = 0;
    if (nextBlockSize_ < kLargestBlock) nextBlockSize_ *= 2;
    return true;
  }

  std::vector<Block> blocks_;
  FreeNode* freeList_ = nullptr;
  std::uint32_t slotCount_ = 0;
  std::size_t used_ = 0;
  std::size_t blockSize_ = 0;
  std::size_t nextBlockSize_ = kFirstBlock;
};

}  // namespace quorvel
