#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/PartitionTable.h"

namespace flashweld::imgpack {

// A refused input; the text names the file, and the line where there is one.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackRange {
  std::string name;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct PackConfig {
  std::uint32_t input_size = 0;
  std::vector<PackRange> partitions;
};

// Parses a packing configuration; file_name is used in error texts.
PackConfig ParsePackConfig(const std::string& text, const std::string& file_name);

// Parses the manufacturer data file as the window writes it: the six fields, byte for byte.
ManufacturerBlock ParseManufacturerData(const std::string& bytes, const std::string& file_name);

// input with ".dld" in place of its extension (or added, when it has none).
std::string ContainerPathFor(const std::string& input);

// imgpack MFGINFO IMAGECFG FILE: returns the exit status; reasons go to err, one line.
int RunImgPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace flashweld::imgpack
