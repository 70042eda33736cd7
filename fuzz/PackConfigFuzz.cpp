// Fuzz entry for the packer's two text inputs: the packing configuration and the manufacturer
// data file. A refusal is a RefusedInput; accepted manufacturer data must come back from the text
// that the window writes for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "dld/PackConfig.h"
#include "image/PartitionTable.h"
#include "platform/RefusedInput.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const PackConfig config = ParsePackConfig(text, "image.cfg");
    if (config.partitions.empty() || config.partitions.size() > 255) std::abort();
    for (const PackRange& range : config.partitions) {
      if (range.length > 0x10000 ||
          std::uint64_t{range.offset} + range.length > config.input_size) {
        std::abort();
      }
    }
  } catch (const RefusedInput&) {
  }
  std::optional<ManufacturerBlock> block;
  try {
    block = ParseManufacturerData(text, "mfginfo.cfg");
  } catch (const RefusedInput&) {
  }
  if (block && ParseManufacturerData(ManufacturerDataText(*block), "again.cfg") != *block) {
    std::abort();
  }
  return 0;
}
