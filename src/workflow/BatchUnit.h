#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dld/PackConfig.h"
#include "logo/LogoKind.h"
#include "platform/Checked.h"

namespace flashweld {

// What one unit of a batch is made from, all of it read and accepted already.
struct UnitRecipe {
  std::span<const std::uint8_t> edit_image;
  std::string edit_name;  // the edit file as the job names it: for messages and the outputs
  bool edit_is_bin = true;
  std::string manufacturer_text;  // the edit image's manufacturer data file
  struct Still {
    LogoKind kind;
    std::span<const std::uint8_t> bytes;  // the converter's result
    std::string picture;                  // what it was made from, for messages
  };
  std::vector<Still> stills;
  std::optional<std::vector<std::uint8_t>> default_block;
  std::optional<std::vector<std::uint8_t>> key_block;  // as the image stores it
  std::optional<std::string> modeid;                   // Latin-1
  const PackConfig* config = nullptr;
  std::string config_path;
  // The batch's streams of partitions packed already: a unit compresses only what it changed.
  PackedPartitionCache* packed = nullptr;
};

// A unit's outputs in the report's order: the work image, the container and, from a raw edit
// image, the merged image with its CRC-32/MPEG-2.
struct UnitImages {
  struct Output {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Output> outputs;
  std::optional<std::uint32_t> merged_crc;
};

// How the names of a unit's outputs end, in the report's order: the work image, the container
// and the merged image.
inline constexpr const char* kUnitOutputSuffixes[] = {"_MergeDld.bin", "_MergeDld.dld",
                                                      "_MergeBin.bin"};

// The names of the outputs an edit file makes, in the report's order.
std::vector<std::string> UnitOutputNames(const std::string& edit_name, bool edit_is_bin);

// Does in memory what Open, a row's choices and Start do: the stills stored, the blocks and the
// ModeID written, the directory and checksums refreshed, the container packed and the merged
// image assembled. Refused, saying why, when a still or the ModeID does not fit the image.
Checked<UnitImages> MakeUnitImages(const UnitRecipe& recipe);

}  // namespace flashweld
