#pragma once

#include <optional>
#include <string>
#include <vector>

#include "workflow/BatchJournal.h"

namespace flashweld {

// One unit's line of a batch folder's record.jsonl: what was made, from what, by whom, where and
// when. A quality system keeps it; every run appends to it and none rewrites it.
struct BatchRecordEntry {
  std::string time;  // UTC, ISO 8601 with milliseconds
  int line = 0;      // the unit's row in the job file
  const BatchUnitResult* result = nullptr;
  std::string tool_version;
  std::string job_sha256;
  std::string station;
  std::string operator_name;
  struct Input {
    std::string column;        // edit, boot, menu, radio, default, key
    std::string file;          // as the job names it
    std::string sha256;        // of the file's bytes
    std::string block_sha256;  // a key's: of the block as the image stores it
  };
  std::vector<Input> inputs;
  std::optional<std::string> modeid;  // as the job gives it
};

// The entry as one JSON object on one line, ending in "\n". Text that is not UTF-8 (a folder's
// name in a reason) has U+FFFD in place of the bytes that are not.
std::string BatchRecordLine(const BatchRecordEntry& entry);

}  // namespace flashweld
