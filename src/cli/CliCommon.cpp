/*
 * Gives the verbs shared ways to refuse arguments, inspect an image and print JSON, with messages
 * on err and results returned or written to out.
 */
#include "cli/CliCommon.h"

#include <algorithm>

namespace flashweld::cli {

int UsageError(std::ostream& err, const char* usage, const std::string& what) {
  err << kProgram << ": " << what << '\n' << usage << '\n';
  return kExitUsage;
}

std::optional<ImageReport> Inspect(const std::string& path, std::ostream& err) {
  ImageReport report = InspectImage(path);
  if (!report.problem.empty()) {
    err << kProgram << ": \"" << path << "\": " << report.problem << '\n';
    return std::nullopt;
  }
  return report;
}

void PrintJson(std::ostream& out, const nlohmann::ordered_json& json) {
  // The library's default handler would throw on invalid UTF-8 instead.
  out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace flashweld::cli
