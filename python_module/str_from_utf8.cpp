#include "str_from_utf8.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/utf8.hpp"

namespace corvane::python {

#ifdef PYPY_VERSION

namespace {

// An ASCII str is one byte per character: a copy, no decoding.
PyObject* ascii_str(const unsigned char* p, std::size_t n) {
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (str != nullptr && n != 0) std::memcpy(PyUnicode_DATA(str), p, n);
  return str;
}

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;

std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The text must be valid UTF-8; then decoding ends exactly at `end` and fills `str` exactly.
template <class Unit>
void decode_into(const unsigned char* p, const unsigned char* end, PyObject* str) {
  Unit* out = static_cast<Unit*>(PyUnicode_DATA(str));
  while (p < end) {
    if (end - p >= 8 && (load_word(p) & HIGH_BITS) == 0) {
      for (int k = 0; k < 8; ++k) out[k] = p[k];
      out += 8;
      p += 8;
      continue;
    }
    const unsigned c = *p;
    if (c < 0x80) {
      *out++ = static_cast<Unit>(c);
      p += 1;
    } else if (c < 0xE0) {
      *out++ = static_cast<Unit>((c & 0x1F) << 6 | (p[1] & 0x3F));
      p += 2;
    } else if (c < 0xF0) {
      *out++ = static_cast<Unit>((c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      p += 3;
    } else {
      *out++ = static_cast<Unit>((c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                                 (p[3] & 0x3F));
      p += 4;
    }
  }
  assert(p == end && out == static_cast<Unit*>(PyUnicode_DATA(str)) + PyUnicode_GET_LENGTH(str));
}

// cpyext gives a str made from UTF-8 a second copy in the C layout, converted a character at a
// time (about 2.4 ns per byte, and a third full copy in memory). A str made by PyUnicode_New
// already is that layout: filled here, it is converted once, when it reaches Python.
PyObject* non_ascii_str(const unsigned char* p, std::size_t n) {
  std::size_t continuation_bytes = 0;
  unsigned top_lead = 0;
  for (std::size_t i = 0; i < n;) {
    if (i + 8 <= n && (load_word(p + i) & HIGH_BITS) == 0) {
      i += 8;
      continue;
    }
    continuation_bytes += (p[i] & 0xC0) == 0x80;
    if (p[i] > top_lead) top_lead = p[i];
    ++i;
  }
  // The largest lead byte fixes the width: C2-C3 reach U+00FF, up to EF U+FFFF, F0-F4 beyond.
  const Py_UCS4 max_char = top_lead < 0xC4 ? 0xFF : top_lead < 0xF0 ? 0xFFFF : 0x10FFFF;
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n - continuation_bytes), max_char);
  if (str == nullptr) return nullptr;
  const unsigned char* end = p + n;
  if (max_char == 0xFF) {
    decode_into<Py_UCS1>(p, end, str);
  } else if (max_char == 0xFFFF) {
    decode_into<Py_UCS2>(p, end, str);
  } else {
    decode_into<Py_UCS4>(p, end, str);
  }
  return str;
}

}  // namespace

// Made from UTF-8, a str costs PyPy two copies (its own text and the C layout); made by
// PyUnicode_New it costs one there and one when it reaches Python, and the copy into it is
// the cheaper way (measured on 64 MiB: 2.1 ns per byte, against 2.8 to 3.1 for
// PyUnicode_FromStringAndSize and the PyUnicode_Decode functions).
PyObject* str_from_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return is_ascii(text) ? ascii_str(p, text.size()) : non_ascii_str(p, text.size());
}

#else

// CPython's decoder copies ASCII a word at a time while it checks it: one pass over the text,
// where a check for ASCII and then a copy would be two.
PyObject* str_from_utf8(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

#endif

}  // namespace corvane::python
