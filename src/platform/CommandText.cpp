/*
 * Splits a command text into words and quotes single arguments under two conventions.
 * ParseCommandText reads a doubled quote as one, which is what QuoteArgument writes;
 * QuoteForCommandLine escapes quotes with backslashes instead, so the two quoted forms are not
 * interchangeable.
 */
#include "platform/Process.h"

// How a command text reads is the same on every system; only starting the program differs.

namespace flashweld {

std::optional<std::vector<std::string>> ParseCommandText(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    std::string word;
    while (i < text.size() && text[i] != ' ') {
      // Quotes may open in mid-word: a"b c"d is the single word ab cd, and a lone "" gives an
      // empty word.
      if (text[i] != '"') {
        word += text[i++];
        continue;
      }
      ++i;  // opening quote
      while (true) {
        if (i == text.size()) return std::nullopt;  // unclosed quote
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += text[i++];
      }
    }
    words.push_back(word);
  }
  if (words.size() < 2 || words[0] != "/c") return std::nullopt;
  words.erase(words.begin());
  return words;
}

std::string QuoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

std::string QuoteForCommandLine(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: a run there is doubled and one more escapes the
    // quote, so 1 becomes 3.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows, so a trailing run is doubled too.
  quoted.append(2 * backslashes, '\\');
  return quoted + '"';
}

}  // namespace flashweld
