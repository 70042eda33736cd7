#include "imgpack/ImgPack.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include "dld/DldWriter.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "platform/PathText.h"

namespace flashweld::imgpack {

namespace {

constexpr const char* kUsage = "usage: imgpack MFGINFO IMAGECFG FILE";

// Inputs are at most a few megabytes; anything far larger is not one of them.
constexpr std::uint64_t kMaxInput = 1ull << 30;

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxInput);
  return std::string(bytes.begin(), bytes.end());
}

std::uint32_t ParseNumber(const std::string& word, const std::string& where) {
  const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  const char* first = word.data() + (hex ? 2 : 0);
  const char* last = word.data() + word.size();
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (word.empty() || error != std::errc() || end != last) {
    throw PackError(where + ": \"" + word + "\" is not a number");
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
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words),
                               std::istream_iterator<std::string>()};
    if (w.empty()) continue;
    if (w[0] == "input-size") {
      if (w.size() != 2) throw PackError(where + ": expected \"input-size SIZE\"");
      if (have_size) throw PackError(where + ": input-size is given twice");
      config.input_size = ParseNumber(w[1], where);
      have_size = true;
    } else if (w[0] == "partition") {
      if (w.size() != 4) throw PackError(where + ": expected \"partition NAME OFFSET LENGTH\"");
      if (!have_size) throw PackError(where + ": input-size must come before the partitions");
      PackRange range{w[1], ParseNumber(w[2], where), ParseNumber(w[3], where)};
      if (!ValidName(range.name)) {
        throw PackError(where + ": partition name \"" + range.name +
                        "\" must be 1 to 32 letters, digits, '_', '-' or '.'");
      }
      if (range.length > 0x10000) {
        throw PackError(where + ": partition length " + w[3] + " exceeds 0x10000");
      }
      if (std::uint64_t{range.offset} + range.length > config.input_size) {
        throw PackError(where + ": partition " + range.name + " runs past the input's " +
                        std::to_string(config.input_size) + " bytes");
      }
      if (config.partitions.size() == 255) throw PackError(where + ": more than 255 partitions");
      config.partitions.push_back(range);
    } else {
      throw PackError(where + ": unknown keyword \"" + w[0] + "\"");
    }
  }
  if (!have_size) throw PackError(file_name + ": no input-size line");
  if (config.partitions.empty()) throw PackError(file_name + ": no partition lines");
  return config;
}

ManufacturerBlock ParseManufacturerData(const std::string& bytes, const std::string& file_name) {
  ManufacturerBlock block{};
  std::size_t at = 0;
  int line = 1;
  const auto expect = [&](const std::string& text, const std::string& what) {
    if (bytes.compare(at, text.size(), text) != 0) {
      throw PackError(file_name + " line " + std::to_string(line) + ": expected " + what);
    }
    at += text.size();
  };
  const auto end_of_line = [&] {
    if (bytes.compare(at, 2, "\r\n") == 0) {
      at += 2;
    } else if (bytes.compare(at, 1, "\n") == 0) {
      at += 1;
    } else {
      throw PackError(file_name + " line " + std::to_string(line) + ": expected the line's end");
    }
    ++line;
  };
  expect("[Manufacturer_Data]", "\"[Manufacturer_Data]\"");
  end_of_line();
  end_of_line();
  for (const ManufacturerField& field : kManufacturerFields) {
    const std::string key = field.key;
    expect(key, "\"" + key + "\"");
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
    expect("= ", "\"= \" after " + key);
    if (field.size == 1) {
      std::size_t end = at;
      while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
      const std::string digits = bytes.substr(at, end - at);
      const std::uint32_t value = ParseNumber(digits, file_name + " line " + std::to_string(line));
      if (value > 255) {
        throw PackError(file_name + " line " + std::to_string(line) + ": " + key +
                        " must be 0 to 255");
      }
      block[field.offset] = std::uint8_t(value);
      at = end;
    } else {
      // Fixed width, byte for byte: NUL bytes are part of the value.
      if (bytes.size() - at < field.size) {
        throw PackError(file_name + " line " + std::to_string(line) + ": " + key + " needs " +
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

std::string ContainerPathFor(const std::string& input) {
  const auto slash = input.find_last_of(kPathSeparators);
  const auto dot = input.find_last_of('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? input.substr(0, dot) : input) + ".dld";
}

int RunImgPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage << "\n  Packs FILE into FILE's name with \".dld\" as a container of the "
        << "partitions that IMAGECFG lists, with the manufacturer fields of MFGINFO.\n";
    return 0;
  }
  if (args.size() != 3) {
    err << kUsage << '\n';
    return 2;
  }
  const std::string& input_path = args[2];
  const std::string output_path = ContainerPathFor(input_path);
  try {
    const ManufacturerBlock manufacturer = ParseManufacturerData(ReadText(args[0]), args[0]);
    const PackConfig config = ParsePackConfig(ReadText(args[1]), args[1]);
    const std::vector<std::uint8_t> input = ReadWholeFile(input_path, kMaxInput);
    if (input.size() != config.input_size) {
      throw PackError("\"" + input_path + "\" has " + std::to_string(input.size()) + " bytes; " +
                      args[1] + " packs files of " + std::to_string(config.input_size));
    }
    const std::span<const std::uint8_t> bytes(input);
    std::vector<PackPartition> partitions;
    for (const PackRange& range : config.partitions) {
      partitions.push_back({range.name, range.offset, bytes.subspan(range.offset, range.length)});
    }
    const std::vector<std::uint8_t> container = BuildDldContainer(manufacturer, partitions);
    WriteFileInOneStep(output_path, [&](ByteFile& file) {
      file.WriteAt(0, container);
      return true;
    });
    return 0;
  } catch (const std::bad_alloc&) {
    err << "imgpack: out of memory while packing \"" << input_path << "\"\n";
  } catch (const std::exception& error) {
    // Refusals of the inputs, input/output errors and file system errors name the file.
    err << "imgpack: " << error.what() << '\n';
  }
  return 1;
}

}  // namespace flashweld::imgpack
