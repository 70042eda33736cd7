/*
 * Takes a held image apart into files kept in memory and a manifest that describes them, and puts
 * the result in a folder. ExtractParts writes nothing to disk: it runs one Extraction, which fills
 * the file list and the manifest side by side and asks a previewer for pictures of stills. The
 * previewer from ModuleStillPreviewer loads its module when first asked. The folder steps are
 * separate calls, in the order CheckExtractFolder, RemoveEarlierExtraction, WriteParts; removing
 * after writing would delete the new files, since removal follows whatever manifest it finds.
 */
#include "parts/Extract.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "checksum/Sha256.h"
#include "dld/KeyCompression.h"
#include "image/Text.h"
#include "logo/StillPreviewModule.h"
#include "parts/ReportJson.h"
#include "platform/ByteFile.h"
#include "platform/FolderFiles.h"
#include "platform/Module.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "platform/RefusedInput.h"

namespace flashweld {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// How the previews' module's absence is told, in the manifest and in extract's line.
constexpr const char* kNoPreviewsWithout = "no previews without ";

// The ranges are spelled out so that the answer does not depend on the locale.
bool IsPlainByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Folds ASCII letters only, which is enough because the names passed in have gone through
// IsPlainName.
std::string Folded(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// A name that makes a harmless file name as it is, on every system: printable ASCII of a small
// set, no path separator, no "..", not hidden, not taken for an option nor for a device.
bool IsPlainName(const std::string& name) {
  // The test for an empty name comes first because the later ones read the first character.
  return !name.empty() && name.find("..") == std::string::npos && name[0] != '.' &&
         name[0] != '-' && std::all_of(name.begin(), name.end(), IsPlainByte) &&
         !IsDeviceName(name);
}

// The index keeps escaped names apart, and no plain name holds a '~'.
std::string EscapedStem(int index, const std::string& name) {
  char stem[16];
  std::snprintf(stem, sizeof stem, "entry%02d~", index);
  std::string escaped = stem;
  for (const char c : name) {
    // The dot is plain but is escaped here too, so an escaped stem holds none. Index 7 with the
    // name "a/b." gives "entry07~a%2Fb%2E".
    if (IsPlainByte(c) && c != '.') {
      escaped += c;
    } else {
      char hex[4];
      // Going through unsigned char keeps bytes above 0x7F at two digits; a negative char would
      // widen to eight and be cut off by the buffer.
      std::snprintf(hex, sizeof hex, "%%%02X", unsigned(static_cast<unsigned char>(c)));
      escaped += hex;
    }
  }
  return escaped;
}

// The stem of each entry's file: its name where that is plain and no other entry's file would
// take the same name where case does not count, else an escaped name.
std::vector<std::string> EntryStems(const std::vector<EntryReport>& entries,
                                    const std::vector<std::string>& extensions) {
  // Runs over the entries twice, since a clash is known only once all names are counted, and then
  // every name in it is escaped, not just the later one. "Logo" and "LOGO", both .bin at indexes 0
  // and 1, become "entry00~Logo" and "entry01~LOGO"; with different extensions both keep their
  // names. The extensions must be parallel to the entries.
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

// Holds references to the image and the previewer, so both must outlive it. Build appends to the
// members and is meant to run once, before Take.
class Extraction {
 public:
  Extraction(const HeldImage& image, const StillPreviewer& preview)
      : image_(image), preview_(preview) {}

  // Everything the image is taken apart into, and the manifest that describes it.
  void Build() {
    // The manifest keeps its keys in the order they are inserted, so the order of the steps here
    // is the order in the written text.
    manifest_["flashweld-manifest"] = kManifestVersion;
    // Only the file's name is recorded, not the folder it came from.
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

  Parts Take() && {
    std::string no_previews = WhyNoPreviews();
    return {std::move(files_), Manifest{image_.kind, std::move(manifest_)}, std::move(no_previews)};
  }

 private:
  // Copies the bytes, so the parts do not depend on the image afterwards. Returning the name lets
  // callers put it straight into the manifest, which keeps each "file" value in step with a file
  // in the list.
  std::string Add(const std::string& name, std::span<const std::uint8_t> bytes) {
    files_.push_back({name, Bytes(bytes.begin(), bytes.end())});
    return name;
  }

  void AddRegions() {
    Json regions = Json::array();
    // A work image's regions are told at their offsets in the work image, every other kind's at
    // those in the edit image.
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
      // An entry without a payload still gets an extension, to keep this list parallel to the
      // entries.
      extensions.push_back(payload && LooksLikeMpegStill(*payload) ? ".m2v" : ".bin");
    }
    // Needs the extensions of all entries first, because a clash is judged on the whole file name.
    const std::vector<std::string> stems = EntryStems(report.entries, extensions);
    Json entries = Json::array();
    for (std::size_t i = 0; i < report.entries.size(); ++i) {
      Json entry = EntryJson(report.entries[i]);
      const auto payload = image_.Payload(report.entries[i]);
      // The entry stays in the manifest with a null file, so the list still shows the whole
      // directory.
      if (!payload) {
        entry["file"] = nullptr;
        entries.push_back(entry);
        continue;
      }
      const std::string digest = Sha256Hex(*payload);
      entry["file"] = Add("entries/" + stems[i] + extensions[i], *payload);
      entry["sha256"] = digest;
      if (extensions[i] == ".m2v") entry["preview"] = Preview(stems[i], *payload, digest);
      entries.push_back(entry);
    }
    manifest_["entries"] = entries;
    manifest_["manufacturer"] = ManufacturerJson(report.manufacturer);
    manifest_["partition_count"] = report.partitions.size();
    Json partitions = Json::array();
    for (const PartitionReport& p : report.partitions) partitions.push_back(PartitionJson(p));
    manifest_["partitions"] = partitions;
  }

  // A picture of the still, or why there is none. A size that no still of the device has is
  // refused before the previewer is asked, and a payload that several entries share (digest)
  // is decoded once: either would let one image hold an extraction up for minutes.
  Json Preview(const std::string& stem, std::span<const std::uint8_t> stream,
               const std::string& digest) {
    // Counted before any check, so stills that end without a picture are included; WhyNoPreviews
    // relies on this to tell "no stills" from "none could be shown".
    ++stills_;
    // A still without a picture does not stop the extraction: its reason goes into its manifest
    // entry, and the first such reason is kept for the summary.
    const auto refuse = [&](const std::string& why) -> Json {
      if (!first_problem_) first_problem_ = {stem, why};
      return {{"file", nullptr}, {"problem", why}};
    };
    if (const std::string why = StillSizeProblem(stream); !why.empty()) return refuse(why);
    // Failures are stored as well as pictures, so a payload that could not be decoded is not tried
    // again for the next entry that shares it.
    auto made = pictures_.find(digest);
    if (made == pictures_.end()) made = pictures_.emplace(digest, preview_(stream)).first;
    const Checked<StillPicture>& picture = made->second;
    if (!picture) return refuse(picture.problem());
    ++previews_;
    // The stem alone is enough to keep pictures apart: only .m2v entries get here, and EntryStems
    // lets no two of them share a stem, even in different case.
    return {{"file", Add("previews/" + stem + ".png", picture->png)},
            {"width", picture->width},
            {"height", picture->height}};
  }

  void AddKeyBlock() {
    const auto block = image_.KeyBlock();
    if (!block) return;
    Json key;
    key["compressed"] = !KeyBlockNeedsCompression(*block);
    // Stays null both for a block that is stored raw and for one that fails to decompress; only
    // the second also gets a "problem".
    key["raw_file"] = nullptr;
    if (!KeyBlockNeedsCompression(*block)) {
      if (const auto raw = DecompressKeyBlock(*block)) {
        key["raw_file"] = Add("key.raw", *raw);
        key["raw_sha256"] = Sha256Hex(*raw);
      } else {
        key["problem"] = raw.problem();
      }
    }
    manifest_["key_block"] = key;
  }

  void AddContainer(const ContainerParts& parts) {
    Json container = ContainerPartsJson(parts);
    for (std::size_t i = 0; i < parts.records.size(); ++i) {
      const DldRecordReport& record = parts.records[i];
      // The record's offset and size must lie within the file's bytes, as subspan does not check
      // them. Element i of the JSON's records is taken to describe record i of parts.
      const auto bytes =
          std::span(image_.bytes).subspan(std::size_t(record.offset), std::size_t(record.size));
      container["records"][i]["file"] = Add(RecordFileName(i), bytes);
      container["records"][i]["sha256"] = Sha256Hex(bytes);
    }
    container["trailer"] = nullptr;
    // Bytes behind the last record are kept as a file of their own. In a file of 1016 bytes whose
    // records end at 1000, the trailer has offset 1000 and length 16; when the records reach the
    // end it stays null.
    if (parts.records_end < image_.bytes.size()) {
      const auto trailer = std::span(image_.bytes).subspan(parts.records_end);
      container["trailer"] = {{"offset", parts.records_end},
                              {"length", trailer.size()},
                              {"file", Add("records/trailer.bin", trailer)},
                              {"sha256", Sha256Hex(trailer)}};
    }
    manifest_["container"] = container;
  }

  // A user who finds previews/ missing learns why: a block holds no logos, no entry is a still,
  // or the stills could not be shown (the first one's reason stands for all).
  std::string WhyNoPreviews() const {
    // One picture is enough to give no reason here; stills that failed beside it are told in the
    // manifest alone.
    if (previews_ > 0) return {};
    if (!image_.report) {
      return std::string("no previews: a ") + LayoutName(image_.layout()) + " holds no logos";
    }
    if (stills_ == 0) return "no previews: no directory entry holds an MPEG-2 still";
    // The value is present: there was a still and no picture, and each still without a picture
    // passes through refuse, which sets it.
    const auto& [stem, problem] = *first_problem_;
    // The module's own reason already says that there are none.
    if (problem.starts_with(kNoPreviewsWithout)) return problem;
    return "no previews: the still \"" + stem + "\": " + problem;
  }

  const HeldImage& image_;
  Json manifest_;
  const StillPreviewer& preview_;
  std::map<std::string, Checked<StillPicture>> pictures_;  // by the payload's SHA-256
  std::vector<ExtractedFile> files_;
  int stills_ = 0;
  int previews_ = 0;
  std::optional<std::pair<std::string, std::string>> first_problem_;  // a still's stem, and why
};

// The module's entries, or why there are none.
struct PreviewModule {
  // The two function pointers lead into this module and are valid only while it is held.
  std::unique_ptr<LoadedModule> module;
  FlashweldStillPreviewPngFn entry = nullptr;
  FlashweldStillPreviewFreeFn free = nullptr;
  std::string problem;
};

// Looks for the module beside the program by its full path. A failed load leaves its reason in
// problem; a successful one leaves problem empty even if an entry was not found, which the caller
// tests separately.
void LoadPreviewModule(PreviewModule& loaded) {
  const std::string path = ExecutableDirectory() + ModuleFileName(kPreviewModuleName);
  std::string why;
  loaded.module = LoadedModule::Load(path, why);
  if (!loaded.module) {
    loaded.problem = kNoPreviewsWithout + ("\"" + path + "\": " + why);
    return;
  }
  loaded.entry =
      reinterpret_cast<FlashweldStillPreviewPngFn>(loaded.module->Entry(kPreviewEntryName));
  loaded.free =
      reinterpret_cast<FlashweldStillPreviewFreeFn>(loaded.module->Entry(kPreviewFreeName));
}

}  // namespace

StillPreviewer ModuleStillPreviewer() {
  // The lambda shares ownership of the module's state, so copies of it use one loaded module,
  // which lives as long as the last of them.
  auto loaded = std::make_shared<PreviewModule>();
  return [loaded](std::span<const std::uint8_t> stream) -> Checked<StillPicture> {
    // A load that failed is recognised by its stored reason and not tried again. The state changes
    // here without a lock, so calls must not overlap.
    if (!loaded->module && loaded->problem.empty()) LoadPreviewModule(*loaded);
    if (!loaded->module) return Problem{loaded->problem};
    if (loaded->entry == nullptr) {
      return Problem{std::string("the previews' module has no ") + kPreviewEntryName};
    }
    if (loaded->free == nullptr) {
      return Problem{std::string("the previews' module has no ") + kPreviewFreeName};
    }
    std::uint8_t* png = nullptr;
    std::size_t png_size = 0;
    char* problem = nullptr;
    StillPicture picture;
    const int made = loaded->entry(stream.data(), stream.size(), &png, &png_size, &picture.width,
                                   &picture.height, &problem);
    // What the module handed out goes back to it before anything can throw.
    const std::string why = problem != nullptr ? problem : "the previews' module gave no reason";
    if (made != 0 && png != nullptr) picture.png.assign(png, png + png_size);
    // Memory is released by the module that allocated it, not by this program's allocator. Both
    // calls happen on success and failure alike, even with null pointers, so the module's function
    // has to accept null.
    loaded->free(png);
    loaded->free(problem);
    if (made == 0) return Problem{why};
    return picture;
  };
}

Parts ExtractParts(const HeldImage& held, const StillPreviewer& preview) {
  Extraction extraction(held, preview);
  extraction.Build();
  return std::move(extraction).Take();
}

// Changes nothing on disk. A missing folder passes, because WriteParts creates it. force lifts
// only the demand that the folder be empty; a dangling link or a path that is no folder is refused
// regardless.
void CheckExtractFolder(const std::string& folder, bool force) {
  const fs::path dir = ToFsPath(folder);
  std::error_code error;
  // A link whose target is missing would make no folder, only "File exists".
  if (fs::is_symlink(fs::symlink_status(dir, error)) && !fs::exists(dir, error)) {
    const fs::path target = fs::read_symlink(dir, error);
    throw RefusedInput("\"" + FromFsPath(dir) + "\" is a link that points nowhere (to \"" +
                       FromFsPath(target) + "\"): give a folder, or a link to one");
  }
  if (!fs::exists(dir, error)) return;
  if (!fs::is_directory(dir, error)) {
    throw RefusedInput("\"" + FromFsPath(dir) + "\" exists and is no folder");
  }
  // On an error is_empty answers false, so a folder that cannot be looked into is refused as well
  // unless force is given.
  if (!fs::is_empty(dir, error) && !force) {
    throw RefusedInput("\"" + FromFsPath(dir) +
                       "\" is not empty: give --force to write into it all the same");
  }
}

namespace {

// Every file that a manifest lists in its folder, the manifest itself first.
std::vector<std::string> ListedFiles(const Json& document) {
  // Collects names from parsed JSON without trusting its shape: a missing key, a null or a value
  // of another type is passed over. An entry without a payload, whose file is null, thus adds
  // nothing.
  std::vector<std::string> names = {kManifestName};
  const auto add = [&names](const Json& object, const char* key) {
    if (object.is_object() && object.contains(key) && object[key].is_string()) {
      names.push_back(object[key].get<std::string>());
    }
  };
  // Returns a copy or an empty array, so the loops below need no checks of their own.
  const auto each = [](const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_array() ? object[key]
                                                                                : Json::array();
  };
  for (const Json& region : each(document, "regions")) add(region, "file");
  for (const Json& entry : each(document, "entries")) {
    add(entry, "file");
    if (entry.is_object() && entry.contains("preview")) add(entry["preview"], "file");
  }
  if (document.contains("key_block")) add(document["key_block"], "raw_file");
  if (document.contains("container")) {
    const Json& container = document["container"];
    for (const Json& record : each(container, "records")) add(record, "file");
    if (container.is_object() && container.contains("trailer")) add(container["trailer"], "file");
  }
  return names;
}

}  // namespace

// Works in two stages: everything is read and checked first, and removal starts only when the
// manifest was understood and every name in it accepted. Only listed files are removed, so others
// in the folder are not touched. Without a manifest the result is 0.
std::size_t RemoveEarlierExtraction(const std::string& folder) {
  const fs::path manifest_path = ToFsPath(folder) / kManifestName;
  const std::string where = "\"" + FromFsPath(manifest_path) + "\"";
  std::error_code error;
  // Looks at the link itself, so a manifest that is a link to a missing target still counts as
  // present and goes on to the read below.
  if (fs::symlink_status(manifest_path, error).type() == fs::file_type::not_found) return 0;
  const std::string refused = ": nothing is removed or written; empty the folder or give another";
  const std::string untold = ": the earlier extraction's files cannot be told" + refused;
  // The size limit keeps an oversized file under the manifest's name from being read whole.
  const auto bytes = ReadFileBeneath(folder, kManifestName, kMaxManifestBytes);
  if (!bytes) throw RefusedInput(bytes.problem() + untold);
  Json document;
  try {
    document = ParseManifest(*bytes, where).document;
  } catch (const RefusedInput& unreadable) {
    // The parser's reason is kept and extended, so the user also learns that the folder was left
    // as it was.
    throw RefusedInput(unreadable.what() + untold);
  }
  const std::vector<std::string> names = ListedFiles(document);
  // A separate loop ahead of the removal: a single name that leads outside the folder refuses the
  // whole list before anything is gone. Printing the name as JSON escapes quotes and control
  // characters in it.
  for (const std::string& name : names) {
    if (!IsSafeRelativeName(name)) {
      throw RefusedInput(where + " names the file " + Json(name).dump() +
                         ", which is not inside the folder" + refused);
    }
  }
  const Checked<std::size_t> removed = RemoveFilesBeneath(folder, names);
  if (!removed) throw RefusedInput(removed.problem() + refused);
  return *removed;
}

void WriteParts(const std::string& folder, const Parts& parts) {
  const fs::path dir = ToFsPath(folder);
  // Does nothing if the folder exists and throws if it cannot be made.
  fs::create_directories(dir);
  // Every file lands inside the folder: a link planted in it is refused, never written through.
  for (const ExtractedFile& file : parts.files) WriteFileBeneath(folder, file.name, file.bytes);
  // The manifest goes last: if writing one of the parts throws, no new manifest is left that lists
  // files which were never written.
  const std::string manifest = ManifestText(parts.manifest);
  WriteFileBeneath(
      folder, kManifestName,
      std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));
}

}  // namespace flashweld
