/*
 * Converts text between UTF-8 and Latin-1 and renders raw bytes readably. Going to Latin-1 can
 * fail, and the caller gets a Problem instead of text; the other way accepts any bytes.
 * PrintableLatin1 hands each byte to either Latin1ToUtf8 or Printable, and ValidateModeId turns
 * the outcome of Utf8ToLatin1 into a verdict. The functions share no state.
 */
#include "image/Text.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace flashweld {

Checked<std::string> Utf8ToLatin1(std::string_view text) {
  std::string latin1;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (byte < 0x80) {
      code = byte;
      length = 1;
    } else if ((byte & 0xE0) == 0xC0) {
      code = byte & 0x1F;
      length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      code = byte & 0x0F;
      length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      code = byte & 0x07;
      length = 4;
    }
    // Length is still 0 for a stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and up. The
    // size test must come before the loop, which reads text[i + k] unchecked.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms are not UTF-8 either.
    if (valid && ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                  (length == 4 && code < 0x10000))) {
      valid = false;
    }
    if (!valid) {
      return Problem{"it is not UTF-8 text (byte " + std::to_string(i + 1) + ")"};
    }
    if (code > 0xFF) {
      char unicode[16];
      std::snprintf(unicode, sizeof unicode, "U+%04X", unsigned(code));
      return Problem{std::string("the character ") + unicode + " \"" +
                     std::string(text.substr(i, length)) +
                     "\" has no place in the image's one byte per character (Latin-1)"};
    }
    latin1 += static_cast<char>(code);
    i += length;
  }
  return latin1;
}

std::string Hex(std::uint64_t value, int digits) {
  std::ostringstream text;
  // The width applies only to the value, not to "0x", and never cuts it: 0x1F with 4 digits gives
  // 0x001F, 0x12345 stays whole.
  text << "0x" << std::uppercase << std::hex << std::setw(digits) << std::setfill('0') << value;
  return text.str();
}

std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      text += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

std::string PrintableLatin1(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The ones above 0xA0 print, except the soft hyphen, which shows only where a line breaks.
    if (byte > 0xA0 && byte != 0xAD) {
      text += Latin1ToUtf8(std::string_view(&c, 1));
    } else {
      text += Printable(std::string_view(&c, 1));
    }
  }
  return text;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // Two bytes are enough up to 0xFF: 0xFC gives 0xC3 and 0xBC.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

ModeIdCheck ValidateModeId(std::string_view utf8, std::size_t limit) {
  ModeIdCheck check;
  auto latin1 = Utf8ToLatin1(utf8);
  if (!latin1) {
    check.verdict = ModeIdCheck::Verdict::NotLatin1;
    check.problem = latin1.problem();
    return check;
  }
  check.latin1 = std::move(*latin1);
  // Measured after conversion, so "é" counts once although it takes two bytes in UTF-8. A text
  // that is too long still leaves latin1 filled.
  if (check.latin1.size() > limit) check.verdict = ModeIdCheck::Verdict::TooLong;
  return check;
}

}  // namespace flashweld
