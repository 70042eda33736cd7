#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "parts/HeldImage.h"

namespace flashweld {

// One item that differs: the line that says how, A's side first, and the same as JSON.
struct Difference {
  std::string line;
  nlohmann::ordered_json json;
};

// What two files hold compared item by item: the items that differ, and those that only one
// side holds ("key block (only A holds one)"). compared is false when the two hold nothing in
// common (a default block against a key block): they are then neither the same nor different.
struct Differences {
  std::vector<Difference> items;
  std::vector<std::string> not_compared;
  bool compared = true;
  bool same() const { return items.empty(); }
};

// Compares the ModeID, manufacturer fields, directory entries (paired by name), partitions,
// the default block, the key block (decompressed), the first block, the rest and a merged
// image's tail, wherever both sides hold them; then, region by region, every other byte that
// both hold and that no item reported already (the file data area outside the payloads, the
// directory's records, the count, the gap, the manufacturer block, the partition table, the
// key block as stored), at edit image offsets.
Differences CompareHeld(const HeldImage& a, const HeldImage& b);

// The comparison as diff --json prints it: both sides, whether they hold the same, the items.
nlohmann::ordered_json DifferencesJson(const HeldImage& a, const HeldImage& b,
                                       const Differences& differences);

}  // namespace flashweld
