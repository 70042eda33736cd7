/*
 * Runs the extract verb as a chain: read the image, check the folder, take the image apart in
 * memory, clear an earlier extraction, write the new parts. What can be refused comes before the
 * first change to DIR. Errors are not caught here; they leave as exceptions, which RunFlashweldCli
 * turns into a message and a failed status.
 */
#include "parts/Extract.h"

#include <filesystem>

#include "cli/CliCommon.h"
#include "platform/PathText.h"

namespace flashweld::cli {

namespace {

constexpr const char* kExtractUsage = "usage: flashweld-cli extract FILE DIR [--force] [--json]";

constexpr const char* kExtractHelp =
    R"(  Takes FILE apart into files in DIR: an edit image (2 MiB), a work image
  (*_MergeDld.bin), a merged image (4 MiB) or a .dld container of any kind (70, 2 or 1
  partitions). DIR is made; one that holds files is refused unless --force is given,
  which first removes the files that an earlier extraction's manifest.json there lists
  (only those, never through a link), so none of them is left beside the new ones.
  DIR receives manifest.json (described in docs/manifest.md), one file per region of the
  image (first-block.bin, file-data-area.bin, directory.bin, manufacturer.bin,
  partition-table.bin, key.bin, default.bin, rest.bin, ...), key.raw when the key block
  is compressed, one file per directory entry under entries/ (named after the entry, or
  escaped), a PNG under previews/ for each MPEG-2 still, and for a container its records
  as stored under records/. pack puts them back together. --json prints the manifest.
  When no preview is written (no entry is a still, or the previews' module is missing),
  a line says why.
  Example: flashweld-cli extract demo.bin demo-parts
)";

int Extract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--force", false}, {"--json", false}});
  if (parsed.help) {
    out << kExtractUsage << '\n' << kExtractHelp << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kExtractUsage, parsed.error);
  if (parsed.operands.size() != 2) {
    return UsageError(err, kExtractUsage, "expects a FILE and a DIR");
  }
  const std::string& path = parsed.operands[0];
  const std::string& dir = parsed.operands[1];
  // The image is read before the folder is looked at, so an unreadable FILE ends the run with DIR
  // untouched.
  const HeldImage image = ReadHeld(path);
  // The --force flag is passed on so that the check can accept a folder that already holds files;
  // without it such a folder is refused here, before any part is made.
  CheckExtractFolder(dir, parsed.Has("--force"));
  const Parts parts = ExtractParts(image, ModuleStillPreviewer());
  // This must stay between ExtractParts and WriteParts. Earlier, a failed extraction would cost
  // the user the old files; later, the old manifest would be gone and the new files would be the
  // ones listed for removal.
  const std::size_t removed = parsed.Has("--force") ? RemoveEarlierExtraction(dir) : 0;
  WriteParts(dir, parts);
  if (parsed.Has("--json")) {
    // The manifest is the whole output here, so that it parses as JSON: the removal count and the
    // remark on previews appear in the text form only.
    out << ManifestText(parts.manifest);
  } else {
    if (removed > 0) {
      out << "removed: " << removed << (removed == 1 ? " file" : " files")
          << " of the earlier extraction that its " << kManifestName << " listed\n";
    }
    // The manifest is held apart from parts.files, hence the one added: 12 part files are reported
    // as 13.
    out << "\"" << FromFsPath(ToFsPath(dir)) << "\": " << parts.files.size() + 1 << " files from \""
        << path << "\" (" << SourceKindName(image.kind) << ", " << LayoutName(image.layout())
        << "); " << kManifestName << " lists them\n";
    if (!parts.no_previews.empty()) out << parts.no_previews << '\n';
  }
  return kExitOk;
}

}  // namespace

const Verb kExtractVerb{"extract", kExtractUsage, Extract};

}  // namespace flashweld::cli
