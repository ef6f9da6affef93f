#pragma once
// Body lengths of nested messages, recorded by the length pass in the order that encoding meets
// them, so that encoding writes each length prefix without measuring the body again.

#include <cstddef>

namespace tarvelin::pb {

// Slots on the stack of one encode_to_vec call; nested messages beyond them are measured again.
inline constexpr std::size_t kSizeCacheSlots = 128;

class SizeCache {
 public:
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  SizeCache(std::size_t* slots, std::size_t capacity) noexcept : slots_(slots), capacity_(capacity) {}

  // Length pass: the next slot in encoding order, or kNoSlot once all are taken.
  std::size_t reserve() noexcept { return used_ < capacity_ ? used_++ : kNoSlot; }
  void set(std::size_t slot, std::size_t len) noexcept {
    if (slot != kNoSlot) slots_[slot] = len;
  }

  // Encoding pass: the next recorded length, or measure() once the recorded ones are used up.
  template <class Measure>
  std::size_t take(Measure&& measure) noexcept {
    return read_ < used_ ? slots_[read_++] : measure();
  }

 private:
  std::size_t* slots_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::size_t read_ = 0;
};

}  // namespace tarvelin::pb
