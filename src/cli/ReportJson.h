#pragma once

#include <nlohmann/json.hpp>

#include "cli/ImageReport.h"

namespace flashweld::cli {

// The JSON of info, which extract's manifest shares: an image's ModeID, directory entries,
// manufacturer fields and partitions, and a container's records and partitions.
nlohmann::ordered_json EntryJson(const EntryReport& entry);
nlohmann::ordered_json ManufacturerJson(const ManufacturerBlock& block);
nlohmann::ordered_json PartitionJson(const PartitionReport& partition);
nlohmann::ordered_json ReportJson(const ImageReport& report);
nlohmann::ordered_json ContainerJson(const ContainerReport& report);

// The kind of an image file as the command line names it: "edit", "work" or "merged".
const char* KindName(const ImageReport& report);

}  // namespace flashweld::cli
