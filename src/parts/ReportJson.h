#pragma once

#include <nlohmann/json.hpp>

#include "parts/HeldImage.h"
#include "parts/ImageReport.h"
#include "workflow/Batch.h"

namespace flashweld {

// The JSON of info, which extract's manifest shares: an image's ModeID, directory entries,
// manufacturer fields and partitions, and a container's records and partitions.
nlohmann::ordered_json EntryJson(const EntryReport& entry);
nlohmann::ordered_json ManufacturerJson(const ManufacturerBlock& block);
nlohmann::ordered_json PartitionJson(const PartitionReport& partition);
nlohmann::ordered_json ReportJson(const ImageReport& report);
nlohmann::ordered_json ContainerJson(const ContainerReport& report);

// What a manifest says of a container taken apart: mode, partition count, converted size, each
// record (without its file) and each partition. Extract writes it, pack checks it.
nlohmann::ordered_json ContainerPartsJson(const ContainerParts& parts);
// A batch's outcome as `batch --json` prints it: its problems and notes, where its files are,
// the counts of each status and each unit's report line.
nlohmann::ordered_json BatchReportJson(const BatchReport& report);

// The name of record i's file in an extracted folder.
std::string RecordFileName(std::size_t i);

}  // namespace flashweld
