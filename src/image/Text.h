#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Checked.h"

namespace flashweld {

// The image keeps its texts (entry names, the ModeID) one byte per character, as Latin-1; the
// world outside speaks UTF-8.

// The text as Latin-1, one byte per character; refused when it is not UTF-8 or holds a character
// beyond U+00FF, the problem naming the byte or the character.
Checked<std::string> Utf8ToLatin1(std::string_view text);
// One character per byte: byte b becomes the character U+00bb, so JSON stays valid UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);
// Bytes shown one character each; what does not print is shown as \xNN.
std::string Printable(std::string_view bytes);
// A Latin-1 text shown to a reader, in UTF-8: each character that prints as itself (0xE9 as
// "é"), the rest (control characters, 0x7F to 0xA0, the soft hyphen, the quote and the
// backslash) as \xNN, as Printable shows them.
std::string PrintableLatin1(std::string_view bytes);
// "0x" and the value in at least digits upper-case hex digits.
std::string Hex(std::uint64_t value, int digits);

// The longest ModeID the window lets a user type, and so the longest any front end stores.
inline constexpr int kModeIdTypingLimit = 20;

// A ModeID as a user gives it (UTF-8), checked by the rules every front end keeps: Latin-1 and
// at most limit characters. The refusals differ in kind, so each front end can word them.
struct ModeIdCheck {
  enum class Verdict { Fits, NotLatin1, TooLong };
  Verdict verdict = Verdict::Fits;
  std::string latin1;   // the text as the image stores it, when it is Latin-1
  std::string problem;  // for NotLatin1: which byte or character
};
ModeIdCheck ValidateModeId(std::string_view utf8, std::size_t limit = kModeIdTypingLimit);

}  // namespace flashweld
