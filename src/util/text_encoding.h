// Text conversions shared by the library, the simulated machine and the
// command-line program: UTF-16 <-> UTF-8 (ill-formed input becomes U+FFFD)
// and JSON string quoting. Header-only, so that each of them can use it
// without linking the others.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace lanoric {

namespace unicode_detail {

inline constexpr char16_t kReplacementUnit = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Chooses one to four bytes by the size of the code point: the lead byte carries the highest bits
// and each later byte six more under the prefix 0x80. U+1F600 becomes F0 9F 98 80. Surrogates are
// not checked here, so a caller has to replace them first.
inline void AppendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (point >> 6)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

inline void AppendUtf16(std::u16string& out, char32_t point) {
  if (point < 0x10000) {
    out.push_back(static_cast<char16_t>(point));
  } else {
    // Taking 0x10000 off leaves 20 bits, ten for each surrogate: U+1F600 gives 0xF600, then D83D
    // and DE00.
    point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (point & 0x3FF)));
  }
}

}  // namespace unicode_detail

inline std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    // A high surrogate forms a pair only when a low one follows: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = 0x1F600. The bound is tested before the next unit is read.
    if (unicode_detail::IsHighSurrogate(unit) && i + 1 < text.size() && unicode_detail::IsLowSurrogate(text[i + 1])) {
      char32_t point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      unicode_detail::AppendUtf8(out, point);
      // Steps over the low surrogate, which would otherwise be replaced as a lone one.
      ++i;
    } else if (unicode_detail::IsHighSurrogate(unit) || unicode_detail::IsLowSurrogate(unit)) {
      unicode_detail::AppendUtf8(out, unicode_detail::kReplacementUnit);
    } else {
      unicode_detail::AppendUtf8(out, unit);
    }
  }
  return out;
}

inline std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t point = 0;
    // Smallest code point that needs a sequence of this length, used to refuse overlong forms: C0
    // 80 decodes to 0, below 0x80.
    char32_t minimum = 0;
    if (lead < 0x80) {
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, point = lead & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte or a lead from 0xF8 up: only this byte is replaced, and decoding
      // goes on at the next.
      out.push_back(unicode_detail::kReplacementUnit);
      ++i;
      continue;
    }
    bool wellFormed = true;
    size_t next = i + 1;
    for (int k = 0; k < extra; ++k, ++next) {
      if (next >= text.size() || (static_cast<unsigned char>(text[next]) & 0xC0) != 0x80) {
        wellFormed = false;
        break;
      }
      point = (point << 6) | (static_cast<unsigned char>(text[next]) & 0x3F);
    }
    // Complete sequences can still be ill-formed: ED A0 80 decodes to the surrogate D800, and a
    // lead of F5 goes past the last code point.
    if (!wellFormed || point < minimum || point > unicode_detail::kMaxCodePoint || (point >= 0xD800 && point <= 0xDFFF)) {
      out.push_back(unicode_detail::kReplacementUnit);
      // Resumes at the byte that broke the sequence, since it may start a character itself: E2 82
      // 41 gives one U+FFFD and then A.
      i = next > i + 1 ? next : i + 1;
      continue;
    }
    unicode_detail::AppendUtf16(out, point);
    i = next;
  }
  return out;
}

// `text` as a quoted JSON string.
inline std::string JsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would count as negative and be
        // escaped, while here UTF-8 passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace lanoric
