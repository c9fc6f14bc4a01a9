#include "client/utf8.hpp"

#include <cstring>

namespace corvane {

namespace {

// Word-at-a-time in portable C++, loaded with memcpy, so unaligned input needs no special case.
// The index of the first byte at or after i that is not ASCII, or size.
template <class Word>
std::size_t skip_ascii(const unsigned char* data, std::size_t i, std::size_t size) {
  constexpr Word HIGH_BITS = ~Word{0} / 0xFF * 0x80;
  constexpr std::size_t BLOCK = 4 * sizeof(Word);
  for (; i + BLOCK <= size; i += BLOCK) {
    Word w[4];
    std::memcpy(w, data + i, BLOCK);
    if (((w[0] | w[1] | w[2] | w[3]) & HIGH_BITS) != 0) break;
  }
  while (i < size && data[i] < 0x80) ++i;
  return i;
}

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The range that the second byte of a sequence must fall in, by lead byte.
struct Lead {
  std::size_t length;  // 0: not a lead byte
  unsigned char second_low;
  unsigned char second_high;
};

Lead classify(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (in(lead, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (in(lead, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (in(lead, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

}  // namespace

template <class Word>
std::optional<Utf8Failure> find_utf8_error_by_words(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    if (data[i] < 0x80) {
      i = skip_ascii<Word>(data, i, size);
      continue;
    }
    const Lead lead = classify(data[i]);
    if (lead.length == 0) return Utf8Failure{i, 1};
    for (std::size_t k = 1; k < lead.length; ++k) {
      if (i + k >= size) return Utf8Failure{i, std::nullopt};
      const bool ok =
          k == 1 ? in(data[i + k], lead.second_low, lead.second_high) : in(data[i + k], 0x80, 0xBF);
      if (!ok) return Utf8Failure{i, static_cast<std::uint8_t>(k)};
    }
    i += lead.length;
  }
  return std::nullopt;
}

template std::optional<Utf8Failure> find_utf8_error_by_words<std::uint32_t>(std::string_view);
template std::optional<Utf8Failure> find_utf8_error_by_words<std::uint64_t>(std::string_view);

std::optional<Utf8Failure> find_utf8_error(std::string_view bytes) {
  // The target's own word: 4 bytes on 32-bit ARM, 8 on x86-64.
  return find_utf8_error_by_words<std::size_t>(bytes);
}

bool is_ascii(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return skip_ascii<std::size_t>(data, 0, bytes.size()) == bytes.size();
}

std::optional<CorvaneError> utf8_error(std::string_view bytes) {
  const auto failure = find_utf8_error(bytes);
  if (!failure) return std::nullopt;
  return CorvaneError::Utf8{std::string(bytes), static_cast<std::uint32_t>(failure->valid_up_to),
                            failure->error_len};
}

Result<std::string> decode_utf8(std::string bytes) {
  if (auto error = utf8_error(bytes)) return fail(std::move(*error));
  return bytes;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto failure = find_utf8_error(bytes);
    if (!failure) {
      out += bytes;
      break;
    }
    out += bytes.substr(0, failure->valid_up_to);
    out += "\xEF\xBF\xBD";
    // An incomplete sequence can only stand at the end: it is one maximal subpart.
    if (!failure->error_len) break;
    bytes.remove_prefix(failure->valid_up_to + *failure->error_len);
  }
  return out;
}

}  // namespace corvane
