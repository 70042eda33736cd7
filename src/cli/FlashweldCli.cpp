#include "cli/FlashweldCli.h"

#include <algorithm>
#include <string_view>

#include "cli/CliCommon.h"
#include "platform/IoError.h"
#include "platform/ProgramDirectory.h"
#include "session/MainWindowPort.h"

namespace flashweld {

namespace {

constexpr const char* kUsage =
    "usage: flashweld-cli <info|verify|unpack|merge|extract|pack|diff|batch> ARGUMENTS... (--help for "
    "more)";

constexpr const cli::Verb* kVerbs[] = {&cli::kInfoVerb,  &cli::kVerifyVerb,  &cli::kUnpackVerb,
                                       &cli::kMergeVerb, &cli::kExtractVerb, &cli::kPackVerb,
                                       &cli::kDiffVerb,  &cli::kBatchVerb};

// Edits (a letter added, dropped, changed, or two neighbours swapped, ignoring case) that turn a
// into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The verb that a slip of the keyboard most likely made typed out of: at most two edits away,
// and fewer than half the verb's letters, so that a word of its own suggests nothing.
const cli::Verb* NearestVerb(const std::string& typed) {
  const cli::Verb* nearest = nullptr;
  std::size_t best = 3;
  for (const cli::Verb* v : kVerbs) {
    const std::size_t distance = EditDistance(typed, v->name);
    if (distance < best && 2 * distance < std::string_view(v->name).size()) {
      best = distance;
      nearest = v;
    }
  }
  return nearest;
}

int UnknownVerb(const std::string& typed, std::ostream& err) {
  if (typed.size() > 1 && typed[0] == '-') {
    return cli::UsageError(err, kUsage, "unknown option \"" + typed + "\"");
  }
  std::string what = "unknown verb \"" + typed + "\"";
  if (const cli::Verb* nearest = NearestVerb(typed)) {
    what += std::string("; did you mean \"") + nearest->name + "\"?";
  }
  return cli::UsageError(err, kUsage, what);
}

}  // namespace

int RunFlashweldCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (const std::string warning = InstalledMarkerWarning(); !warning.empty()) {
    err << cli::kProgram << ": " << warning << '\n';
  }
  if (args.empty()) {
    err << kUsage << '\n';
    return cli::kExitUsage;
  }
  const std::string& verb = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb == "--help" || verb == "-h" || verb == "help") {
    out << kUsage << '\n';
    for (const cli::Verb* v : kVerbs) out << "  " << v->usage << '\n';
    out << "  --version prints the version\n";
    // Where merge would write: the folder in use, whichever of the two it is.
    try {
      out << "program directory: " << ProgramDirectoryInUse() << '\n';
    } catch (const IoError& error) {
      out << "program directory: none: " << error.what() << '\n';
    }
    return cli::kExitOk;
  }
  if (verb == "--version") {
    out << cli::kProgram << ' ' << FLASHWELD_VERSION << '\n';
    return cli::kExitOk;
  }
  for (const cli::Verb* v : kVerbs) {
    if (verb != v->name) continue;
    // The one place where every error that a verb did not report itself becomes a message:
    // never an abort.
    try {
      return v->run(rest, out, err);
    } catch (const std::exception& error) {
      err << cli::kProgram << ": " << DescribeError(error) << '\n';
      return cli::kExitFailed;
    }
  }
  return UnknownVerb(verb, err);
}

}  // namespace flashweld
