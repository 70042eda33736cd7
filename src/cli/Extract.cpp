#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "checksum/Sha256.h"
#include "cli/CliCommon.h"
#include "cli/ImageParts.h"
#include "cli/Manifest.h"
#include "cli/ReportJson.h"
#include "dld/KeyCompression.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "platform/Module.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "stillconv/PreviewModule.h"

namespace flashweld::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kExtractUsage = "usage: flashweld-cli extract FILE DIR [--force] [--json]";

bool IsPlainByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// A name that makes a harmless file name as it is: printable ASCII of a small set, no path
// separator, no "..", not hidden and not taken for an option.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.find("..") == std::string::npos && name[0] != '.' &&
         name[0] != '-' && std::all_of(name.begin(), name.end(), IsPlainByte);
}

// The index keeps escaped names apart, and no plain name holds a '~'.
std::string EscapedStem(int index, const std::string& name) {
  char stem[16];
  std::snprintf(stem, sizeof stem, "entry%02d~", index);
  std::string escaped = stem;
  for (const char c : name) {
    if (IsPlainByte(c) && c != '.') {
      escaped += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", unsigned(static_cast<unsigned char>(c)));
      escaped += hex;
    }
  }
  return escaped;
}

std::string Folded(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// The stem of each entry's file: its name where that is plain and no other entry's file would
// take the same name where case does not count, else an escaped name.
std::vector<std::string> EntryStems(const std::vector<EntryReport>& entries,
                                    const std::vector<std::string>& extensions) {
  std::vector<std::string> stems;
  std::map<std::string, int> taken;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string name = EntryName(entries[i].entry);
    stems.push_back(IsPlainName(name) ? name : std::string());
    if (!stems.back().empty()) ++taken[Folded(stems.back() + extensions[i])];
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (stems[i].empty() || taken[Folded(stems[i] + extensions[i])] > 1) {
      stems[i] = EscapedStem(entries[i].index, EntryName(entries[i].entry));
    }
  }
  return stems;
}

struct OutFile {
  std::string name;  // relative to DIR, '/' between folder and file
  Bytes bytes;
};

class Extraction {
 public:
  explicit Extraction(const HeldImage& image) : image_(image) {}

  // Everything the image is taken apart into, and the manifest that describes it.
  void Build() {
    manifest_["flashweld-manifest"] = kManifestVersion;
    manifest_["source"] = {{"file", FromFsPath(ToFsPath(image_.path).filename())},
                           {"kind", SourceKindName(image_.kind)},
                           {"size", image_.bytes.size()},
                           {"sha256", Sha256Hex(image_.bytes)}};
    manifest_["layout"] = LayoutName(image_.layout());
    AddRegions();
    if (image_.report) AddImageItems(*image_.report);
    AddKeyBlock();
    if (image_.container) AddContainer(*image_.container);
  }

  const Json& manifest() const { return manifest_; }
  const std::vector<OutFile>& files() const { return files_; }

 private:
  std::string Add(const std::string& name, std::span<const std::uint8_t> bytes) {
    files_.push_back({name, Bytes(bytes.begin(), bytes.end())});
    return name;
  }

  void AddRegions() {
    Json regions = Json::array();
    const bool work = image_.kind == HeldKind::Work;
    for (const PartRegion& part : RegionsOf(image_.kind)) {
      const auto bytes = image_.RegionBytes(part.region);
      regions.push_back({{"name", part.name},
                         {"offset", work ? part.region.work_offset() : part.region.edit_offset},
                         {"length", part.region.size},
                         {"file", Add(part.file, bytes)},
                         {"sha256", Sha256Hex(bytes)}});
    }
    manifest_["regions"] = regions;
  }

  void AddImageItems(const ImageReport& report) {
    manifest_["modeid"] = Latin1ToUtf8(report.modeid);
    manifest_["entry_count"] = report.entry_count;
    manifest_["free_space"] = report.free_space;
    std::vector<std::string> extensions;
    for (const EntryReport& entry : report.entries) {
      const auto payload = image_.Payload(entry);
      extensions.push_back(payload && stillconv::LooksLikeMpegStill(*payload) ? ".m2v" : ".bin");
    }
    const std::vector<std::string> stems = EntryStems(report.entries, extensions);
    Json entries = Json::array();
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
      Json entry = EntryJson(report.entries[i]);
      const auto payload = image_.Payload(report.entries[i]);
      if (!payload) {
        entry["file"] = nullptr;
        entries.push_back(entry);
        continue;
      }
      entry["file"] = Add("entries/" + stems[i] + extensions[i], *payload);
      entry["sha256"] = Sha256Hex(*payload);
      if (extensions[i] == ".m2v") entry["preview"] = Preview(stems[i], *payload);
      entries.push_back(entry);
    }
    manifest_["entries"] = entries;
    manifest_["manufacturer"] = ManufacturerJson(report.manufacturer);
    manifest_["partition_count"] = report.partitions.size();
    Json partitions = Json::array();
    for (const PartitionReport& p : report.partitions) partitions.push_back(PartitionJson(p));
    manifest_["partitions"] = partitions;
  }

  // A picture of the still, or why there is none.
  Json Preview(const std::string& stem, std::span<const std::uint8_t> stream) {
    std::string problem;
    const stillconv::PreviewEntry entry = PreviewModuleEntry(problem);
    Bytes png;
    int width = 0;
    int height = 0;
    if (entry == nullptr || !entry(stream, png, width, height, problem)) {
      return {{"file", nullptr}, {"problem", problem}};
    }
    return {{"file", Add("previews/" + stem + ".png", png)}, {"width", width}, {"height", height}};
  }

  // The previews' module beside the program, loaded at the first still.
  stillconv::PreviewEntry PreviewModuleEntry(std::string& problem) {
    if (!preview_module_ && preview_problem_.empty()) {
      const std::string path =
          ExecutableDirectory() + ModuleFileName(stillconv::kPreviewModuleName);
      std::string why;
      preview_module_ = LoadedModule::Load(path, why);
      if (!preview_module_) preview_problem_ = "no previews without \"" + path + "\": " + why;
    }
    if (!preview_module_) {
      problem = preview_problem_;
      return nullptr;
    }
    const auto entry = reinterpret_cast<stillconv::PreviewEntry>(
        preview_module_->Entry(stillconv::kPreviewEntryName));
    if (entry == nullptr)
      problem = std::string("the previews' module has no ") + stillconv::kPreviewEntryName;
    return entry;
  }

  void AddKeyBlock() {
    const auto block = image_.KeyBlock();
    if (!block) return;
    Json key;
    key["compressed"] = !KeyBlockNeedsCompression(*block);
    key["raw_file"] = nullptr;
    if (!KeyBlockNeedsCompression(*block)) {
      std::string problem;
      if (const auto raw = DecompressKeyBlock(*block, &problem)) {
        key["raw_file"] = Add("key.raw", *raw);
        key["raw_sha256"] = Sha256Hex(*raw);
      } else {
        key["problem"] = problem;
      }
    }
    manifest_["key_block"] = key;
  }

  void AddContainer(const ContainerParts& parts) {
    Json container;
    container["mode"] = kModeNames[parts.mode];
    container["partition_count"] = parts.partitions.size();
    container["converted_size"] = parts.converted_size;
    Json records = Json::array();
    for (std::size_t i = 0; i < parts.records.size(); ++i) {
      const DldRecordReport& record = parts.records[i];
      const int partition = i == 0 ? -1 : int(i - 1) / 2;
      const char* role = i == 0 ? "header" : (i % 2 == 1 ? "descriptor" : "data");
      char name[80];
      if (partition < 0) {
        std::snprintf(name, sizeof name, "records/%03zu-header.rec", i);
      } else {
        std::snprintf(name, sizeof name, "records/%03zu-%s-%02d.rec", i, role, partition);
      }
      const auto bytes =
          std::span(image_.bytes).subspan(std::size_t(record.offset), std::size_t(record.size));
      records.push_back({{"index", i},
                         {"role", role},
                         {"partition", partition < 0 ? Json() : Json(partition)},
                         {"offset", record.offset},
                         {"tag", record.tag},
                         {"length", record.length},
                         {"checksum", parts.checksums[i]},
                         {"file", Add(name, bytes)},
                         {"sha256", Sha256Hex(bytes)}});
    }
    container["records"] = records;
    Json partitions = Json::array();
    for (std::size_t p = 0; p < parts.partitions.size(); ++p) {
      Json partition = {{"index", p},
                        {"compressed", parts.records[2 + 2 * p].length - kChecksumSize},
                        {"size", parts.partitions[p].size()},
                        {"offset", PartitionOffset(parts.mode, std::uint8_t(p))}};
      if (const auto descriptor = DecodeDescriptor(parts.descriptor_payloads[p])) {
        partition["name"] = Latin1ToUtf8(descriptor->name);
        partition["source_offset"] = descriptor->source_offset;
      }
      partitions.push_back(partition);
    }
    container["partitions"] = partitions;
    container["trailer"] = nullptr;
    if (parts.records_end < image_.bytes.size()) {
      const auto trailer = std::span(image_.bytes).subspan(parts.records_end);
      container["trailer"] = {{"offset", parts.records_end},
                              {"length", trailer.size()},
                              {"file", Add("records/trailer.bin", trailer)},
                              {"sha256", Sha256Hex(trailer)}};
    }
    manifest_["container"] = container;
  }

  const HeldImage& image_;
  Json manifest_;
  std::vector<OutFile> files_;
  std::unique_ptr<LoadedModule> preview_module_;
  std::string preview_problem_;
};

void WriteOut(const fs::path& dir, const std::string& name, std::span<const std::uint8_t> bytes) {
  const fs::path path = dir / ToFsPath(name);
  fs::create_directories(path.parent_path());
  WriteFileInOneStep(FromFsPath(path), [&](ByteFile& file) {
    file.WriteAt(0, bytes);
    return true;
  });
}

int Extract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ParsedArgs parsed = ParseArgs(args, {{"--force", false}, {"--json", false}});
  if (parsed.help) {
    out << kExtractUsage << "\n"
        << "  Takes FILE apart into files in DIR: an edit image (2 MiB), a work image\n"
        << "  (*_MergeDld.bin), a merged image (4 MiB) or a .dld container of any kind (70, 2 or "
           "1\n"
        << "  partitions). DIR is made; one that holds files is refused unless --force is "
           "given.\n"
        << "  DIR receives manifest.json (described in docs/manifest.md), one file per region of "
           "the\n"
        << "  image (first-block.bin, file-data-area.bin, directory.bin, manufacturer.bin,\n"
        << "  partition-table.bin, key.bin, default.bin, rest.bin, ...), key.raw when the key "
           "block\n"
        << "  is compressed, one file per directory entry under entries/ (named after the entry, "
           "or\n"
        << "  escaped), a PNG under previews/ for each MPEG-2 still, and for a container its "
           "records\n"
        << "  as stored under records/. pack puts them back together. --json prints the "
           "manifest.\n"
        << "  Example: flashweld-cli extract demo.bin demo-parts\n"
        << kExitStatusHelp;
    return kExitOk;
  }
  if (!parsed.error.empty()) return UsageError(err, kExtractUsage, parsed.error);
  if (parsed.operands.size() != 2) {
    return UsageError(err, kExtractUsage, "expects a FILE and a DIR");
  }
  const std::string& path = parsed.operands[0];
  const fs::path dir = ToFsPath(parsed.operands[1]);
  try {
    const HeldImage image = ReadHeld(path);
    std::error_code error;
    if (fs::exists(dir, error)) {
      if (!fs::is_directory(dir, error)) {
        throw Refused("\"" + FromFsPath(dir) + "\" exists and is no folder");
      }
      if (!fs::is_empty(dir, error) && !parsed.Has("--force")) {
        throw Refused("\"" + FromFsPath(dir) +
                      "\" is not empty: give --force to write into it all the same");
      }
    }
    Extraction extraction(image);
    extraction.Build();
    fs::create_directories(dir);
    for (const OutFile& file : extraction.files()) WriteOut(dir, file.name, file.bytes);
    // The manifest comes last: a folder without one was not extracted completely.
    const std::string manifest = extraction.manifest().dump(2) + "\n";
    WriteOut(dir, kManifestName,
             std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));
    if (parsed.Has("--json")) {
      out << manifest;
    } else {
      out << "\"" << FromFsPath(dir) << "\": " << extraction.files().size() + 1 << " files from \""
          << path << "\" (" << SourceKindName(image.kind) << ", " << LayoutName(image.layout())
          << "); " << kManifestName << " lists them\n";
    }
    return kExitOk;
  } catch (const Refused& refused) {
    err << kProgram << ": " << refused.what() << '\n';
  } catch (const IoError& error) {
    err << kProgram << ": " << error.what() << '\n';
  } catch (const fs::filesystem_error& error) {
    err << kProgram << ": \"" << FromFsPath(error.path1()) << "\": " << error.code().message() << '\n';
  }
  return kExitFailed;
}

}  // namespace

const Verb kExtractVerb{"extract", kExtractUsage, Extract};

}  // namespace flashweld::cli
