#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dld/DldWriter.h"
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

// The container of input as the packer writes it: config's partitions of input with the
// manufacturer fields, each partition's stream taken from cache when it holds its content.
// Raises RefusedInput, naming input_name and config_name, when input is not the size config
// packs.
std::vector<std::uint8_t> PackWithConfig(const ManufacturerBlock& manufacturer,
                                         const PackConfig& config,
                                         std::span<const std::uint8_t> input,
                                         const std::string& input_name,
                                         const std::string& config_name,
                                         PackedPartitionCache* cache = nullptr);

}  // namespace flashweld
