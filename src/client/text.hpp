#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

/// Bytes received from the server, in one block that grows in place: realloc extends a block or,
/// for a large one, moves its pages by remapping them, so a reply that grows to many megabytes is
/// never copied and each of its pages is first touched by the receive that fills it. (A
/// std::string grows by allocate, copy and free: twice the fresh pages, and a copy.)
class Text {
 public:
  Text() noexcept = default;
  explicit Text(std::string_view bytes) { append(bytes); }
  Text(const char* bytes) : Text(std::string_view(bytes)) {}  // NOLINT: like std::string
  Text(const Text& other) : Text(other.view()) {}
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads like a string
  std::string str() const { return std::string(view()); }

  /// Room for n more bytes after the end, to be filled and then counted by commit.
  char* extend(std::size_t n);
  void commit(std::size_t n) { size_ += n; }
  void append(std::string_view bytes);
  /// Shortens the text to size bytes; the block is kept.
  void truncate(std::size_t size) { size_ = size; }
  void erase(std::size_t at, std::size_t n);

  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Text& text) {
    return out << text.view();
  }

 private:
  bool holds(std::string_view bytes) const;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace corvane
