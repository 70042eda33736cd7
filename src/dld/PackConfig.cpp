/*
 * Turns two text inputs into checked values and cuts an input file into a container with them. The
 * configuration is read as lines of words, the manufacturer data as an exact byte sequence with a
 * moving position. Both parsers stop at the first mistake with a RefusedInput that names the line.
 * The ranges are checked against the configured input size while parsing, so the packing step has
 * only the input's real size left to compare.
 */
#include "dld/PackConfig.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <sstream>

#include "dld/DldWriter.h"
#include "platform/RefusedInput.h"

namespace flashweld {

namespace {

// Reads a whole word as decimal, or as hexadecimal after 0x: "0x10" gives 16 and "010" gives 10.
// Signs, trailing characters and values above 32 bits are refused, and so is a bare "0x", which is
// read as decimal and stops at the x.
std::uint32_t ParseNumber(const std::string& word, const std::string& where) {
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  const char* first = word.data() + (hex ? 2 : 0);
  const char* last = word.data() + word.size();
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (word.empty() || error != std::errc() || end != last) {
    throw RefusedInput(where + ": \"" + word + "\" is not a number");
  }
  return value;
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxPartitionNameLength) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

PackConfig ParsePackConfig(const std::string& text, const std::string& file_name) {
  PackConfig config;
  bool have_size = false;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string where = file_name + " line " + std::to_string(number);
    // A comment may follow a keyword's words, so the line is cut at the # and not dropped; a line
    // with nothing else on it ends up with no words and is skipped.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words),
                               std::istream_iterator<std::string>()};
    if (w.empty()) continue;
    if (w[0] == "input-size") {
      if (w.size() != 2) throw RefusedInput(where + ": expected \"input-size SIZE\"");
      if (have_size) throw RefusedInput(where + ": input-size is given twice");
      config.input_size = ParseNumber(w[1], where);
      have_size = true;
    } else if (w[0] == "partition") {
      if (w.size() != 4) throw RefusedInput(where + ": expected \"partition NAME OFFSET LENGTH\"");
      // Each range is checked against the input size as it is read, so the size has to be known by
      // then.
      if (!have_size) throw RefusedInput(where + ": input-size must come before the partitions");
      PackRange range{w[1], ParseNumber(w[2], where), ParseNumber(w[3], where)};
      if (!ValidName(range.name)) {
        throw RefusedInput(where + ": partition name \"" + range.name +
                           "\" must be 1 to 32 letters, digits, '_', '-' or '.'");
      }
      if (range.length > 0x10000) {
        throw RefusedInput(where + ": partition length " + w[3] + " exceeds 0x10000");
      }
      // The sum is taken in 64 bits: offset 0xFFFFFFFF with length 0x10000 would wrap to 0xFFFF in
      // 32 bits and pass.
      if (std::uint64_t{range.offset} + range.length > config.input_size) {
        throw RefusedInput(where + ": partition " + range.name + " runs past the input's " +
                           std::to_string(config.input_size) + " bytes");
      }
      // Tested before the range is added, so the 255th is still taken and the 256th is refused.
      if (config.partitions.size() == 255) throw RefusedInput(where + ": more than 255 partitions");
      config.partitions.push_back(range);
    } else {
      throw RefusedInput(where + ": unknown keyword \"" + w[0] + "\"");
    }
  }
  if (!have_size) throw RefusedInput(file_name + ": no input-size line");
  if (config.partitions.empty()) throw RefusedInput(file_name + ": no partition lines");
  return config;
}

ManufacturerBlock ParseManufacturerData(const std::string& bytes, const std::string& file_name) {
  ManufacturerBlock block{};
  std::size_t at = 0;
  int line = 1;
  // Steps over text that must stand at the current position. The position moves only past bytes
  // that were found there, so it never passes the end, and input that stops early is refused as a
  // mismatch.
  const auto expect = [&](const std::string& text, const std::string& what) {
    if (bytes.compare(at, text.size(), text) != 0) {
      throw RefusedInput(file_name + " line " + std::to_string(line) + ": expected " + what);
    }
    at += text.size();
  };
  // Takes either line ending, line by line. The counter follows the format's lines: a newline byte
  // inside a fixed-width value does not raise it.
  const auto end_of_line = [&] {
    if (bytes.compare(at, 2, "\r\n") == 0) {
      at += 2;
    } else if (bytes.compare(at, 1, "\n") == 0) {
      at += 1;
    } else {
      throw RefusedInput(file_name + " line " + std::to_string(line) + ": expected the line's end");
    }
    ++line;
  };
  expect("[Manufacturer_Data]", "\"[Manufacturer_Data]\"");
  end_of_line();
  // The second call takes the empty line that must follow the heading.
  end_of_line();
  for (const ManufacturerField& field : kManufacturerFields) {
    const std::string key = field.key;
    expect(key, "\"" + key + "\"");
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
    // Takes exactly one space after the sign; a further one would already be the first byte of a
    // fixed-width value.
    expect("= ", "\"= \" after " + key);
    // A one-byte field is written as decimal digits, a wider one as its raw bytes. The digits end
    // at the first other character, so "0x10" reads as 0 and is then refused at the x, where the
    // line should end.
    if (field.size == 1) {
      std::size_t end = at;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
      const std::string digits = bytes.substr(at, end - at);
      if (digits.empty()) {
        // Say what stands there instead ("-1", "x"), not an empty word.
        const std::string given = bytes.substr(at, bytes.find_first_of("\r\n", at) - at);
        throw RefusedInput(file_name + " line " + std::to_string(line) + ": " + key + " is \"" +
                           given + "\", not a number from 0 to 255");
      }
      const std::uint32_t value = ParseNumber(digits, file_name + " line " + std::to_string(line));
      if (value > 255) {
        throw RefusedInput(file_name + " line " + std::to_string(line) + ": " + key +
                           " must be 0 to 255");
      }
      block[field.offset] = std::uint8_t(value);
      at = end;
    } else {
      // Fixed width, byte for byte: NUL bytes are part of the value.
      if (bytes.size() - at < field.size) {
        throw RefusedInput(file_name + " line " + std::to_string(line) + ": " + key + " needs " +
                           std::to_string(field.size) + " bytes");
      }
      std::copy_n(bytes.begin() + std::ptrdiff_t(at), field.size,
                  block.begin() + std::ptrdiff_t(field.offset));
      at += field.size;
    }
    end_of_line();
  }
  return block;
}

std::vector<std::uint8_t> PackWithConfig(const ManufacturerBlock& manufacturer,
                                         const PackConfig& config,
                                         std::span<const std::uint8_t> input,
                                         const std::string& input_name,
                                         const std::string& config_name,
                                         PackedPartitionCache* cache) {
  // With the sizes equal, every range that ParsePackConfig accepted lies inside input, which
  // subspan needs because it does not check its bounds itself.
  if (input.size() != config.input_size) {
    throw RefusedInput("\"" + input_name + "\" has " + std::to_string(input.size()) + " bytes; " +
                       config_name + " packs files of " + std::to_string(config.input_size));
  }
  std::vector<PackPartition> partitions;
  for (const PackRange& range : config.partitions) {
    partitions.push_back({range.name, range.offset, input.subspan(range.offset, range.length)});
  }
  return BuildDldContainer(manufacturer, partitions, cache);
}

}  // namespace flashweld
