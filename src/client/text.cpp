/*
 * Manages Text's malloc-owned block. Moves take the block and leave the source empty, copies
 * append into the block already held, and extend grows the block by realloc. Growth is the only
 * place the block moves, which is why append first checks whether its bytes come from inside the
 * text.
 */
#include "client/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace corvane {

Text::Text(Text&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Text& Text::operator=(const Text& other) {
  if (this != &other) {
    // Truncating keeps the existing block, so a copy into a text with enough capacity allocates
    // nothing.
    truncate(0);
    append(other.view());
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Text::~Text() { std::free(data_); }

char* Text::extend(std::size_t n) {
  if (capacity_ - size_ < n) {
    // Doubling bounds the copies that a block which cannot grow in place still costs.
    const std::size_t wanted = std::max(size_ + n, capacity_ * 2);
    void* grown = std::realloc(data_, wanted);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
  }
  return data_ + size_;
}

bool Text::holds(std::string_view bytes) const {
  return std::less_equal<>{}(data_, bytes.data()) && std::less<>{}(bytes.data(), data_ + size_);
}

void Text::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Bytes of this text move when the block grows.
  const bool own = holds(bytes);
  // The offset, unlike the pointer, stays valid across the realloc in extend.
  const std::size_t from = own ? static_cast<std::size_t>(bytes.data() - data_) : 0;
  char* end = extend(bytes.size());
  std::memcpy(end, own ? data_ + from : bytes.data(), bytes.size());
  commit(bytes.size());
}

void Text::erase(std::size_t at, std::size_t n) {
  if (n == 0) return;
  std::memmove(data_ + at, data_ + at + n, size_ - at - n);
  size_ -= n;
}

}  // namespace corvane
