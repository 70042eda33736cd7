#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "workflow/MergeJob.h"

namespace flashweld {

// The account of a merge, or the plan of a dry run, as JSON; messages are the plain boxes shown.
nlohmann::ordered_json MergeReportJson(const MergeReport& plan,
                                       const std::vector<std::string>& messages);
// The plan of a dry run as text: entries, free space, blocks, checksums and files.
void PrintMergeReport(const MergeReport& plan, std::ostream& out);
// After a merge's messages: where its outputs are, once it succeeded (a user of an installed
// copy learns the per-user folder from it), and how each logo picture not of its frame's size
// is stored.
void PrintMergeOutcome(const MergeReport& report, std::ostream& out);

}  // namespace flashweld
