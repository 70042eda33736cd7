// What the lock files' two systems share.
#include "platform/FolderLock.h"

#include <charconv>

#include "platform/FolderLock_p.h"
#include "platform/PathText.h"

namespace flashweld {

std::string HolderText(std::int64_t process_id) {
  return std::to_string(process_id) + "\n";
}

std::optional<std::int64_t> HolderInText(std::string_view text) {
  const std::size_t end = text.find('\n');
  // Without a line end the number may be half written: 123 out of 12345 would name another
  // process.
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  std::int64_t id = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + end, id);
  // The number must fill the line: "12x" stops early, and one too large for 64 bits gives an
  // error. from_chars accepts a minus sign, so zero and below are refused here.
  if (error != std::errc() || stop != text.data() + end || id <= 0) return std::nullopt;
  return id;
}

std::string HeldElsewhere(const std::string& lock_path, std::optional<std::int64_t> holder) {
  std::string why = FileNamePart(lock_path) + " there is held by another Flashweld";
  if (holder) why += " (process " + std::to_string(*holder) + ")";
  return why;
}

}  // namespace flashweld
