#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/PartitionTable.h"

namespace flashweld {

// The packing configuration: which ranges of the input become the container's partitions.
struct PackRange {
  std::string name;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct PackConfig {
  std::uint32_t input_size = 0;
  std::vector<PackRange> partitions;
};

// Parses a packing configuration; file_name is used in error texts. Raises RefusedInput, naming
// the file and the line.
PackConfig ParsePackConfig(const std::string& text, const std::string& file_name);

// Parses the manufacturer data file as the window writes it: the six fields, byte for byte.
// Raises RefusedInput, naming the file and the line.
ManufacturerBlock ParseManufacturerData(const std::string& bytes, const std::string& file_name);

}  // namespace flashweld
