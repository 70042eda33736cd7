#include "cli/FlashweldCli.h"

#include "cli/CliCommon.h"
#include "platform/ProgramDirectory.h"
#include "session/MainWindowPort.h"

namespace flashweld {

namespace {

constexpr const char* kUsage =
    "usage: flashweld-cli <info|verify|unpack|merge|extract|pack|diff> ARGUMENTS... (--help for "
    "more)";

constexpr const cli::Verb* kVerbs[] = {&cli::kInfoVerb,  &cli::kVerifyVerb,  &cli::kUnpackVerb,
                                       &cli::kMergeVerb, &cli::kExtractVerb, &cli::kPackVerb,
                                       &cli::kDiffVerb};

}  // namespace

int RunFlashweldCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage << '\n';
    return cli::kExitUsage;
  }
  const std::string& verb = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb == "--help" || verb == "help") {
    out << kUsage << '\n';
    for (const cli::Verb* v : kVerbs) out << "  " << v->usage << '\n';
    // Where merge would write: the folder in use, whichever of the two it is.
    out << "program directory: " << ProgramDirectoryInUse() << '\n';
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
  err << kUsage << '\n';
  return cli::kExitUsage;
}

}  // namespace flashweld
