#pragma once

#include <cstdint>
#include <functional>

#include "image/FileDirectory.h"
#include "image/PartitionTable.h"

namespace flashweld {

// The loaded image's tables, held in memory from one Open to the next. The work state begins
// with them, in this order.
struct ImageTables {
  ::flashweld::ManufacturerBlock ManufacturerBlock{};
  ::flashweld::PartitionTable PartitionTable;
  ::flashweld::SlotStore SlotStore;
  ::flashweld::FileDirectory FileDirectory{};
  std::int32_t EntryCount = 0;
};

}  // namespace flashweld
