#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace corvane {

/// Decimal digits only, the whole text, within T; leading zeros allowed, no sign.
/// Unsigned T, because std::from_chars takes a '-' for signed types.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace corvane
