/*
 * Builds one JSON line from a unit's result and the facts of its making. ordered_json keeps keys
 * in the order they are set, so the top-level layout is the same on each line, with null where a
 * unit has no ModeID or CRC. entry.result is followed without a test, so it must point to a
 * result.
 */
#include "workflow/BatchRecord.h"

#include <nlohmann/json.hpp>

#include "image/Text.h"

namespace flashweld {

std::string BatchRecordLine(const BatchRecordEntry& entry) {
  const BatchUnitResult& result = *entry.result;
  nlohmann::ordered_json json;
  json["time"] = entry.time;
  json["unit"] = result.unit;
  json["line"] = entry.line;
  json["status"] = StatusName(result.status);
  json["reason"] = result.reason;
  json["tool_version"] = entry.tool_version;
  json["job_sha256"] = entry.job_sha256;
  json["station"] = entry.station;
  json["operator"] = entry.operator_name;
  nlohmann::ordered_json inputs = nlohmann::ordered_json::object();
  for (const BatchRecordEntry::Input& input : entry.inputs) {
    nlohmann::ordered_json item = {{"file", input.file}, {"sha256", input.sha256}};
    // An input without a block hash lacks this key altogether, where a missing ModeID is written
    // as null.
    if (!input.block_sha256.empty()) item["key_block_sha256"] = input.block_sha256;
    inputs[input.column] = std::move(item);
  }
  inputs["modeid"] = entry.modeid ? nlohmann::ordered_json(*entry.modeid) : nullptr;
  json["inputs"] = std::move(inputs);
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  for (const BatchOutput& output : result.outputs) {
    outputs.push_back({{"name", output.name}, {"size", output.size}, {"sha256", output.sha256}});
  }
  json["outputs"] = std::move(outputs);
  json["merged_image_crc32"] =
      result.merged_crc ? nlohmann::ordered_json(Hex(*result.merged_crc, 8)) : nullptr;
  // The indent of -1 keeps the object on one line, and without the replace handler dump would
  // throw on bytes that are not UTF-8.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace flashweld
