#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane {

/// An I/O failure: an OS error number, or a message of its own ("early eof", "write zero", ...).
class IoError {
 public:
  static IoError from_os(int error_number) { return IoError(error_number, {}); }
  static IoError with_message(std::string message) { return IoError(0, std::move(message)); }

  /// 0 when the error carries a message of its own instead.
  int os_error() const { return os_error_; }
  /// Appends the error's text.
  void to_string(std::string& out) const;
  std::string to_string() const;

 private:
  IoError(int os_error, std::string message) : os_error_(os_error), message_(std::move(message)) {}
  int os_error_;
  std::string message_;
};

/// The one error type of the library; the variant index is the kind, in the fixed order.
class CorvaneError {
 public:
  struct Io { IoError error; };
  struct Protocol { std::string text; };
  struct HandshakeFailed { std::string text; };
  struct NotConnected {};
  struct InvalidBanner { std::vector<std::uint8_t> banner; };
  struct Buffer { std::string text; };
  struct CommandFailed { std::string text; };
  struct Timeout {};
  struct DeviceNotFound { std::string text; };
  struct Utf8 {
    std::string bytes;
    std::uint32_t valid_up_to;
    std::optional<std::uint8_t> error_len;
  };
  using Variant = std::variant<Io, Protocol, HandshakeFailed, NotConnected, InvalidBanner, Buffer,
                               CommandFailed, Timeout, DeviceNotFound, Utf8>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  CorvaneError(V&& value) : value_(std::forward<V>(value)) {}  // NOLINT: implicit by design
  CorvaneError(IoError error) : value_(Io{std::move(error)}) {}  // NOLINT

  static CorvaneError protocol(std::string text) { return Protocol{std::move(text)}; }
  static CorvaneError os(int error_number) { return IoError::from_os(error_number); }
  static CorvaneError io_message(std::string message) {
    return IoError::with_message(std::move(message));
  }

  template <class V>
  bool is() const { return std::holds_alternative<V>(value_); }
  template <class V>
  const V* get() const { return std::get_if<V>(&value_); }
  const Variant& value() const { return value_; }

  /// Appends the display text.
  void to_string(std::string& out) const;
  std::string to_string() const;

 private:
  Variant value_;
};

template <class T>
using Result = std::expected<T, CorvaneError>;

inline std::unexpected<CorvaneError> fail(CorvaneError error) {
  return std::unexpected<CorvaneError>(std::move(error));
}

}  // namespace corvane
