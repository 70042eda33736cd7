/*
 * Rebuilds an image or a container from a folder of part files and the manifest that describes
 * them. PackParts reads the manifest, settles the output kind and runs one Packing, which loads
 * the region files into a single buffer, stores a changed key block there, applies entry and
 * ModeID edits for image layouts, and then cuts or packs that buffer into the output. Files count
 * as changed when their digest differs from the recorded one, and those flags steer the later
 * steps. Manifest fields that no longer agree with the files stop the run with RefusedInput, so
 * the steps have to run in the order Pack gives them.
 */
#include "parts/Pack.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "checksum/Crc32Mpeg2.h"
#include "checksum/Sha256.h"
#include "dld/DldWriter.h"
#include "dld/KeyCompression.h"
#include "dld/Lzo.h"
#include "dld/PackConfig.h"
#include "image/ImageTables.h"
#include "image/Text.h"
#include "parts/HeldImage.h"
#include "parts/ReportJson.h"
#include "platform/ByteFile.h"
#include "platform/FolderFiles.h"
#include "platform/PathText.h"
#include "platform/ProgramDirectory.h"
#include "platform/RefusedInput.h"
#include "session/DefineConst.h"
#include "workflow/ApplyEdits.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// The limit given for each read of a part file: 64 << 20 is 67,108,864 bytes.
constexpr std::uint64_t kMaxPartFile = 64ull << 20;

// A file that the manifest names, read, and whether it differs from what extract wrote.
struct PartFile {
  std::string name;
  Bytes bytes;
  // Also true when the manifest holds no digest text for the file; see Read.
  bool changed = false;
};

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// A value of the manifest against what the files hold: numbers as exact integers (an offset
// 4294967296 too large is not the offset, and 65536.0 is none), objects without regard to the
// order of their keys.
bool SameValue(const Json& given, const Json& expected) {
  // The type of the expected value picks the comparison, so 65536.0 in the manifest fails the
  // integer test here before any value is converted.
  if (expected.is_number_integer()) {
    if (!given.is_number_integer()) return false;
    // The library keeps integers as signed or unsigned, so signs are compared before the values
    // are read as unsigned. Without this, -1 would equal 18446744073709551615, because both have
    // the same 64 bits.
    const bool given_negative = !given.is_number_unsigned() && given.get<std::int64_t>() < 0;
    const bool expected_negative =
        !expected.is_number_unsigned() && expected.get<std::int64_t>() < 0;
    if (given_negative || expected_negative) {
      return given_negative && expected_negative &&
             given.get<std::int64_t>() == expected.get<std::int64_t>();
    }
    return given.get<std::uint64_t>() == expected.get<std::uint64_t>();
  }
  if (expected.is_object()) {
    // With equal sizes, finding each expected key in the given object also proves that it has no
    // extra ones.
    if (!given.is_object() || given.size() != expected.size()) return false;
    for (const auto& [key, value] : expected.items()) {
      if (!given.contains(key) || !SameValue(given.at(key), value)) return false;
    }
    return true;
  }
  if (expected.is_array()) {
    if (!given.is_array() || given.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!SameValue(given.at(i), expected.at(i))) return false;
    }
    return true;
  }
  return given == expected;
}

std::uint64_t SourceSizeOf(HeldKind kind) {
  switch (kind) {
    case HeldKind::Edit: return kEditImageSize;
    case HeldKind::Work: return kWorkImageSize;
    case HeldKind::Merged: return kMergedBinSize;
    // Containers have no fixed size. Pack does not ask for theirs here; LoadContainer checks it
    // against the records and trailer it has read.
    default: return 0;
  }
}

// Serves a single run: SettleKind first, since Pack chooses its output by as_, then Pack, then
// TakeNotes. Pack alters the buffers and flags as it goes, so it is not meant to be called twice.
class Packing {
 public:
  // Only the document is moved out of the manifest, so its kind can still be read for the last
  // initializer.
  Packing(fs::path dir, Manifest manifest, const std::string& output, std::string program_dir)
      : program_dir_(std::move(program_dir)),
        dir_(std::move(dir)),
        manifest_(std::move(manifest.document)),
        output_label_(Quoted(output)),
        kind_(manifest.kind) {}

  // Settles the output's kind: the one as names, or the source's own.
  void SettleKind(const std::string& as) {
    as_ = as.empty() ? SourceKindName(kind_) : as;
    // A source that holds a single block cannot give an edit, work or merged image, because the
    // rest of the image is not in the folder.
    if (LayoutOf(kind_) != Layout::Image && as_ != "dld") {
      throw RefusedInput(Where() + ": a " + LayoutName(LayoutOf(kind_)) +
                         " container packs only as dld, not as " + as_);
    }
  }

  Bytes Pack() {
    CheckField("/layout", LayoutName(LayoutOf(kind_)));
    LoadRegions();
    if (IsContainer(kind_)) {
      LoadContainer();
    } else {
      CheckField("/source/size", SourceSizeOf(kind_));
    }
    // Has to follow LoadRegions, which fills held_ and notes whether the key file changed, and
    // precede ApplyImageEdits, which works on a copy taken from held_. A key block stored later
    // would bypass that step.
    ApplyKeyBlock();
    if (LayoutOf(kind_) == Layout::Image) ApplyImageEdits();
    if (as_ == "edit") return held_;
    // The work image is the edit image without its first flash block.
    if (as_ == "work") return Bytes(held_.begin() + kFlashBlockSize, held_.end());
    if (as_ == "merged") {
      Bytes merged = held_;
      // A source without a tail region leaves merged_tail_ empty; the tail is then filled with
      // 0xFF, so that a merged file still gets its full length.
      if (merged_tail_.empty()) merged_tail_.assign(kMergedTail.size, 0xFF);
      merged.insert(merged.end(), merged_tail_.begin(), merged_tail_.end());
      return merged;
    }
    // Whatever is not one of the three names above ends as a container. One that came from a
    // container reuses its stored records; any other image is packed afresh by the program
    // directory's configuration.
    return IsContainer(kind_) ? RebuildContainer() : PackWithImageConfig();
  }

  // Moves the notes out, so a second call would find none.
  std::vector<std::string> TakeNotes() { return std::move(notes_); }
  const std::string& as() const { return as_; }

 private:
  // Used as a plain prefix for a file name, so it must end in a separator. Only
  // PackWithImageConfig reads from it.
  std::string program_dir_;
  std::string Where() const { return Quoted(FromFsPath(dir_ / kManifestName)); }

  // Reads a file that the manifest names, compared with the digest extract recorded.
  PartFile Read(const Json& name, const Json& digest) {
    // The name is checked before any file is opened, so one such as "../x" is refused on its text
    // alone.
    if (!name.is_string() || !IsSafeRelativeName(name.get<std::string>())) {
      throw RefusedInput(Where() + " names the file " + name.dump() +
                         ": only files inside the folder are read");
    }
    PartFile file;
    file.name = name.get<std::string>();
    // Through no link and of no other kind than a regular file: what lies outside the folder
    // is never read into an image.
    auto bytes = ReadFileBeneath(FromFsPath(dir_), file.name, kMaxPartFile);
    if (!bytes) {
      throw RefusedInput(Where() + " names the file " + name.dump() +
                         ": only files inside the folder are read");
    }
    file.bytes = std::move(*bytes);
    // A digest that is absent or not text counts as a change. Deleting "sha256" from an entry
    // therefore makes its file an edit, even if its bytes are the same as before.
    file.changed = !digest.is_string() || Sha256Hex(file.bytes) != digest.get<std::string>();
    return file;
  }

  std::string PathOf(const std::string& name) const {
    return Quoted(FromFsPath(dir_ / ToFsPath(name)));
  }

  // Every field that the manifest states of the files must still describe them: one changed by
  // hand would otherwise be dropped without a word, or read cut to 32 bits.
  void CheckField(const std::string& pointer, const Json& expected,
                  const std::string& holder = "the files hold") {
    const Json::json_pointer at(pointer);
    // Tested first because at() throws for a path that does not exist, and the refusal should say
    // "missing" instead.
    const bool present = manifest_.contains(at);
    if (present && SameValue(manifest_.at(at), expected)) return;
    throw RefusedInput(Where() + ": " + pointer + " is " +
                       (present ? manifest_.at(at).dump() : std::string("missing")) + ", but " +
                       holder + " " + expected.dump() +
                       ": the manifest describes the files; only \"modeid\" is read from it");
  }

  // Each field of expected, an object, at pointer.
  void CheckFields(const std::string& pointer, const Json& expected) {
    // Walks the expected keys only: an extra key directly under pointer is not noticed here,
    // whereas one inside a nested object is, because SameValue compares sizes.
    for (const auto& [key, value] : expected.items()) CheckField(pointer + "/" + key, value);
  }

  // A list's length, before its members are checked one by one.
  void CheckCount(const std::string& pointer, std::size_t expected) {
    const Json::json_pointer at(pointer);
    // An absent list, or a value that is no list, counts as length 0. The count matters because
    // the checks that follow visit only the expected members and would pass over surplus ones.
    const std::size_t count =
        manifest_.contains(at) && manifest_.at(at).is_array() ? manifest_.at(at).size() : 0;
    if (count != expected) {
      // Shortens the pointer to its last part for the message: "/container/records" becomes
      // "records".
      throw RefusedInput(Where() + ": \"" + pointer.substr(pointer.rfind('/') + 1) + "\" lists " +
                         std::to_string(count) + ", but the files hold " +
                         std::to_string(expected));
    }
  }

  void LoadRegions() {
    // value() returns a copy, which the reference keeps alive to the end of the method.
    const Json& listed = manifest_.value("regions", Json::array());
    const std::vector<PartRegion> regions = RegionsOf(kind_);
    if (!listed.is_array() || listed.size() != regions.size()) {
      throw RefusedInput(Where() + ": \"regions\" lists " + std::to_string(listed.size()) +
                         " regions; a " + SourceKindName(kind_) + " source has " +
                         std::to_string(regions.size()));
    }
    // For an image layout the buffer has the size of an edit image, whatever the source kind;
    // otherwise it is just the one block. Bytes that no region covers stay 0xFF.
    held_.assign(LayoutOf(kind_) == Layout::Image ? kEditImageSize : regions[0].region.size, 0xFF);
    const bool work = kind_ == HeldKind::Work;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      const PartRegion& part = regions[i];
      const Json& entry = listed[i];
      // The manifest of a work source states offsets within the work image, while held_ is
      // addressed by edit offsets. Only the check below uses this value, not the copy.
      const std::uint32_t offset = work ? part.region.work_offset() : part.region.edit_offset;
      const std::string at = "/regions/" + std::to_string(i) + "/";
      const std::string layout =
          "the layout of " + std::string(SourceKindName(kind_)) + " sources has";
      CheckField(at + "name", part.name, layout);
      CheckField(at + "offset", offset, layout);
      CheckField(at + "length", part.region.size, layout);
      PartFile file = Read(entry.value("file", Json()), entry.value("sha256", Json()));
      // Must come before the copy into held_, which takes the file's whole length and would run
      // over the neighbouring region or the buffer's end.
      if (file.bytes.size() != part.region.size) {
        throw RefusedInput(PathOf(file.name) + ": " + std::to_string(file.bytes.size()) +
                           " bytes; the region \"" + part.name + "\" is " +
                           std::to_string(part.region.size));
      }
      if (file.changed && part.structural) {
        throw RefusedInput(
            PathOf(file.name) +
            " was changed: pack lays the directory and the partition table out itself "
            "and never changes the manufacturer block; replace an entry's file or "
            "change \"modeid\" in the manifest instead");
      }
      // The tail lies beyond the edit image and has no room in held_, so it is kept apart until
      // Pack appends it for a merged output.
      if (part.region.edit_offset >= kMergedTail.edit_offset) {
        merged_tail_ = file.bytes;
      } else {
        const std::uint32_t at = LayoutOf(kind_) == Layout::Image ? part.region.edit_offset : 0;
        std::copy(file.bytes.begin(), file.bytes.end(), held_.begin() + at);
      }
      if (file.changed) {
        notes_.push_back("changed: " + file.name);
        // The first block and the tail are not part of the work image, so a change in them is
        // noted but does not count as a change of it.
        if (part.region.edit_offset != kFirstBlock.edit_offset &&
            part.region.edit_offset < kMergedTail.edit_offset) {
          work_changed_ = true;
        }
        if (std::string(part.name) == "key_block") key_file_changed_ = true;
      }
      // Stored under the region's name, which is how ApplyKeyBlock finds "key_block". The move
      // empties file, so this has to stay the last use of it.
      files_[part.name] = std::move(file);
    }
  }

  std::size_t KeyOffset() const {
    // When the source holds only the key block, held_ is that block and starts with it.
    return LayoutOf(kind_) == Layout::Image ? kKeyBlock.edit_offset : 0;
  }

  // A changed key file is taken as Start takes one: compressed unless it already is.
  void ApplyKeyBlock() {
    if (LayoutOf(kind_) == Layout::DefaultBlock) return;
    // The flag describes the block as it was extracted, so it is compared only while the key file
    // is unchanged; a replacement may differ in this.
    if (!key_file_changed_) {
      const auto stored = std::span(held_).subspan(KeyOffset(), kKeyBlock.size);
      CheckField("/key_block/compressed", !KeyBlockNeedsCompression(stored));
    }
    const Json key = manifest_.value("key_block", Json::object());
    const Json raw_name = key.value("raw_file", Json());
    std::optional<PartFile> raw;
    if (!raw_name.is_null()) raw = Read(raw_name, key.value("raw_sha256", Json()));
    // Both files describe the same block, and choosing one would silently drop the other edit. An
    // unchanged raw file beside a changed key file is no conflict, nor is the reverse.
    if (raw && raw->changed && key_file_changed_) {
      throw RefusedInput(PathOf(raw->name) + " and " + PathOf(files_["key_block"].name) +
                         " were both changed: change one of them");
    }
    const PartFile* source = nullptr;
    if (raw && raw->changed) {
      if (raw->bytes.size() != kKeyBlockSize) {
        throw RefusedInput(WrongSizeReason(FromFsPath(dir_ / ToFsPath(raw->name)),
                                           raw->bytes.size(),
                                           {SizedKind("raw key block", kKeyBlockSize)}));
      }
      // Points into the local optional, which lives until the method ends; the other branch points
      // into files_.
      source = &*raw;
      notes_.push_back("changed: " + raw->name);
      // The stored block is about to change although no region file did, so the flag has to be set
      // here for ApplyImageEdits to pass on.
      work_changed_ = true;
    } else if (key_file_changed_) {
      source = &files_["key_block"];
    }
    // Neither file changed: held_ already has the stored block from LoadRegions.
    if (source == nullptr) return;
    const auto stored = KeyBlockToStore(source->bytes);
    if (!stored) throw RefusedInput(PathOf(source->name) + ": " + stored.problem());
    if (stored->compressed) notes_.push_back("key block compressed from " + source->name);
    const Bytes& block = stored->block;
    std::copy(block.begin(), block.end(), held_.begin() + std::ptrdiff_t(KeyOffset()));
  }

  // The manifest describes what the files hold; only "modeid" is read back from it. The
  // checksums computed over the blocks, and their status, describe the files as extracted.
  void CheckDescribed(const ImageReport& report) {
    const Json described = ReportJson(report);
    for (const char* field : {"entry_count", "free_space", "manufacturer", "partition_count"}) {
      CheckField(std::string("/") + field, described[field]);
    }
    CheckCount("/entries", described["entries"].size());
    // CheckCount has just shown both lists to be equally long, so each index exists on both sides.
    for (std::size_t i = 0; i < described["entries"].size(); ++i) {
      CheckFields("/entries/" + std::to_string(i), described["entries"][i]);
    }
    CheckCount("/partitions", described["partitions"].size());
    for (std::size_t i = 0; i < described["partitions"].size(); ++i) {
      // Erased from a copy. Replacing a region's file can change the computed checksum, while the
      // manifest still states the one from extraction, so comparing these would refuse a permitted
      // edit.
      Json fields = described["partitions"][i];
      fields.erase("crc_computed");
      fields.erase("status");
      CheckFields("/partitions/" + std::to_string(i), fields);
    }
  }

  void ApplyImageEdits() {
    // The copy starts after the first flash block, so offsets in this file are work offsets. The
    // name in brackets only labels the data in memory.
    ByteFile work = ByteFile::InMemory(Bytes(held_.begin() + kFlashBlockSize, held_.end()),
                                       FromFsPath(dir_ / "(work image)"));
    const ImageReport report = InspectImage(work, ImageKind::Work);
    if (!report.problem.empty())
      throw RefusedInput(Quoted(FromFsPath(dir_)) + ": " + report.problem);
    // Runs before any edit is applied, because the manifest describes the entries and partitions
    // as they were before packing.
    CheckDescribed(report);

    auto tables = std::make_unique<ImageTables>();
    std::string problem;
    // Each load runs only if the one before it succeeded, so problem holds the reason of the first
    // failure.
    if (!LoadDirectory(*tables, work, {}, ImageKind::Work, &problem) ||
        !LoadSlots(*tables, work, {}, ImageKind::Work, &problem) ||
        !ReadPartitionTable(*tables, work, ImageKind::Work, &problem)) {
      throw RefusedInput(Quoted(FromFsPath(dir_)) + ": " + problem);
    }
    Edits edits;
    // Also fills changed_entry_files_, in the same order as the returned edits.
    edits.entries = ChangedEntries(*tables);
    edits.modeid = EditedModeId(report.modeid);
    edits.modeid_source = Where() + ": \"modeid\"";
    edits.work_changed = work_changed_;
    const AppliedEdits applied = ApplyEdits(*tables, work, edits);
    if (!applied) {
      // An overflow concerns the folder as a whole, so its message is given the folder's name;
      // other problems are passed on as they are worded.
      throw RefusedInput(applied.fault == EditFault::Overflow
                             ? Quoted(FromFsPath(dir_)) + ": " + applied.problem
                             : applied.problem);
    }
    // The two lists are parallel: edit i came from the file named at i.
    for (std::size_t i = 0; i < edits.entries.size(); ++i) {
      const EntryEdit& edit = edits.entries[i];
      notes_.push_back("changed: " + changed_entry_files_[i] + " (entry " +
                       std::to_string(edit.index) + " (\"" +
                       Printable(EntryName(tables->FileDirectory[std::size_t(edit.index)])) +
                       "\"), " + std::to_string(edit.payload.size()) + " bytes)");
    }
    if (edits.modeid) {
      notes_.push_back("changed: ModeID \"" + PrintableLatin1(report.modeid) + "\" -> \"" +
                       PrintableLatin1(*edits.modeid) + "\"");
    }
    if (applied.directory_written) {
      notes_.push_back("directory laid out again: " + std::to_string(applied.free_space) +
                       " bytes free");
    }
    for (const ChecksumChange& change : applied.checksums) {
      notes_.push_back("partition " + std::to_string(change.partition) + " checksum " +
                       Hex(change.before, 8) + " -> " + Hex(change.after, 8));
    }
    // Takes the edited bytes back and puts them behind the first flash block, which the edits
    // never touched.
    const Bytes bytes = work.Release();
    std::copy(bytes.begin(), bytes.end(), held_.begin() + kFlashBlockSize);
  }

  // The entries whose files changed, as edits; the ModeID and entry 0 are refused here, as
  // the folder is their only way in.
  std::vector<EntryEdit> ChangedEntries(const ImageTables& tables) {
    std::vector<EntryEdit> edits;
    const Json& entries = manifest_.value("entries", Json::array());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Json& entry = entries[i];
      // An entry whose file is null or not stated has nothing on disk to replace it with.
      if (entry.value("file", Json()).is_null()) continue;
      PartFile file = Read(entry["file"], entry.value("sha256", Json()));
      if (!file.changed) continue;
      // An entry without an index gets -1 and is refused below, so the directory is never read
      // with it.
      const int j = entry.value("index", -1);
      if (j < 0 || j >= tables.EntryCount) {
        throw RefusedInput(Where() + ": entries[" + std::to_string(i) + "] has no index among the " +
                           std::to_string(tables.EntryCount) + " entries");
      }
      const std::string name = EntryName(tables.FileDirectory[std::size_t(j)]);
      if (j == 0) {
        throw RefusedInput(PathOf(file.name) + " was changed, but entry 0 (\"" + Printable(name) +
                           "\") anchors the layout: its payload is never moved or written");
      }
      if (NamesEqual(name, kModelIdEntryName)) {
        throw RefusedInput(PathOf(file.name) +
                           " was changed: the ModeID is changed through "
                           "\"modeid\" in the manifest");
      }
      // Only the bytes are moved, so the name can still be used here and for the parallel list on
      // the next line.
      edits.push_back({j, std::move(file.bytes), PathOf(file.name)});
      changed_entry_files_.push_back(file.name);
    }
    return edits;
  }

  // The ModeID the manifest gives, when it differs from the one the image holds.
  std::optional<std::string> EditedModeId(const std::string& loaded) {
    const std::string given = ManifestTextAt(manifest_, "/modeid", Where());
    const ModeIdCheck check = ValidateModeId(given);
    if (check.verdict == ModeIdCheck::Verdict::NotLatin1) {
      throw RefusedInput(Where() + ": \"modeid\": " + check.problem);
    }
    // Comes before the length check, so an image that already holds a ModeID longer than the
    // typing limit can still be packed as long as it is left alone. Text outside Latin-1 is
    // refused earlier, since it has no form to compare.
    if (check.latin1 == loaded) return std::nullopt;
    if (check.verdict == ModeIdCheck::Verdict::TooLong) {
      throw RefusedInput(Where() + ": \"modeid\" has " + std::to_string(check.latin1.size()) +
                         " characters; the ModeID takes at most " +
                         std::to_string(kModeIdTypingLimit));
    }
    return check.latin1;
  }

  // What the output container must give back when converted: the image from the first block
  // on, or the block.
  void CheckConversion(const Bytes& container, ConversionMode mode, std::size_t from) {
    // Converts the finished container back and compares it with held_, so that a change that it
    // does not carry ends in a refusal instead of being lost.
    const Bytes back = ConvertHeld(container, mode, output_label_);
    const auto difference =
        CompareBytes(std::span(back).subspan(from), std::span(held_).subspan(from));
    if (difference) {
      // The difference is counted from the start of the compared part, so from is added to give
      // the offset in held_: a difference at 0x10 after skipping 0x1000 bytes is reported as
      // 0x1010.
      throw RefusedInput(output_label_ + ": a container cannot hold the change at offset " +
                         Hex(from + difference->first, 6) + " (" +
                         std::to_string(difference->count) +
                         " bytes differ): no partition covers it");
    }
  }

  ConversionMode ContainerMode() const {
    // Only asked for container sources; an image kind would fall through to cmKey.
    return kind_ == HeldKind::ImageContainer     ? cmFullImage
           : kind_ == HeldKind::DefaultContainer ? cmDefault
                                                 : cmKey;
  }

  // Reads a container's records, which go back as stored, and checks what the manifest says
  // of them against what they hold.
  void LoadContainer() {
    const Json& container = manifest_.value("container", Json::object());
    const Json& listed = container.value("records", Json::array());
    const ConversionMode mode = ContainerMode();
    const std::size_t partitions = std::size_t(PartitionsOf(mode));
    // One header record, then a descriptor and a data record for each partition: 70 partitions
    // make 1 + 2 * 70 = 141 records. RebuildContainer relies on this count when it indexes
    // records_.
    if (!listed.is_array() || listed.size() != 1 + 2 * partitions) {
      throw RefusedInput(Where() + ": a " + kModeNames[mode] + " container has " +
                         std::to_string(1 + 2 * partitions) + " records, the manifest lists " +
                         std::to_string(listed.size()));
    }
    Bytes stored;
    for (const Json& record : listed) {
      PartFile file = Read(record.value("file", Json()), record.value("sha256", Json()));
      if (file.changed) {
        throw RefusedInput(PathOf(file.name) +
                           " was changed: records go back as they were stored; "
                           "change the image's files instead");
      }
      // The records are joined in the manifest's order for the conversion below and also kept one
      // by one; the joining must come first, as the next line moves the bytes away.
      stored.insert(stored.end(), file.bytes.begin(), file.bytes.end());
      records_.push_back(std::move(file.bytes));
    }
    if (const Json t = container.value("trailer", Json()); !t.is_null()) {
      PartFile file = Read(t.value("file", Json()), t.value("sha256", Json()));
      if (file.changed)
        throw RefusedInput(PathOf(file.name) + " was changed: it goes back as stored");
      trailer_ = std::move(file.bytes);
    }
    // Converts the records without the trailer. This fills parts_ with what they hold and gives
    // the baseline that RebuildContainer compares held_ with.
    stored_held_ = ConvertHeld(stored, mode, Quoted(FromFsPath(dir_ / "records")), &parts_);
    const Json described = ContainerPartsJson(parts_);
    for (const char* field : {"mode", "partition_count", "converted_size"}) {
      CheckField(std::string("/container/") + field, described[field]);
    }
    CheckCount("/container/records", described["records"].size());
    for (std::size_t i = 0; i < described["records"].size(); ++i) {
      CheckFields("/container/records/" + std::to_string(i), described["records"][i]);
    }
    CheckCount("/container/partitions", described["partitions"].size());
    for (std::size_t p = 0; p < described["partitions"].size(); ++p) {
      const std::string at = "/container/partitions/" + std::to_string(p);
      CheckFields(at, described["partitions"][p]);
      // A descriptor of another layout has no name: one stated for it describes nothing.
      for (const char* key : {"name", "source_offset"}) {
        if (!described["partitions"][p].contains(key)) CheckAbsent(at + "/" + key);
      }
    }
    // The trailer is optional, and its fields are compared only if the manifest states one.
    if (!container.value("trailer", Json()).is_null()) {
      CheckField("/container/trailer/offset", parts_.records_end);
      CheckField("/container/trailer/length", trailer_.size());
    }
    // Pack checks the size only for plain images; a container's is the sum of its records and its
    // trailer.
    CheckField("/source/size", stored.size() + trailer_.size());
  }

  void CheckAbsent(const std::string& pointer) {
    const Json::json_pointer at(pointer);
    if (!manifest_.contains(at)) return;
    throw RefusedInput(Where() + ": " + pointer + " is " + manifest_.at(at).dump() +
                       ", but the files hold none: the manifest describes the files; only "
                       "\"modeid\" is read from it");
  }

  // Unchanged partitions go back as their stored records; only changed ones are compressed.
  Bytes RebuildContainer() {
    const ConversionMode mode = ContainerMode();
    const std::size_t partitions = std::size_t(PartitionsOf(mode));
    const std::vector<Bytes>& records = records_;
    const ContainerParts& parts = parts_;
    const Bytes& stored_held = stored_held_;

    // Where partitions overlap, the later one is what a conversion leaves.
    std::vector<int> owner(held_.size(), -1);
    // Going upwards lets a later partition take over the bytes it shares with an earlier one:
    // where 3 and 4 overlap, the owner ends as 4. Bytes in no partition keep -1.
    for (std::size_t p = 0; p < partitions; ++p) {
      const std::size_t at = PartitionOffset(mode, std::uint8_t(p));
      const std::size_t end = std::min(held_.size(), at + parts.partitions[p].size());
      for (std::size_t b = at; b < end; ++b) owner[b] = int(p);
    }
    std::vector<bool> changed(partitions, false);
    for (std::size_t b = 0; b < held_.size(); ++b) {
      // A changed byte marks only its owner, so an earlier partition that merely overlaps it keeps
      // its stored records. A change with no owner marks nothing and is left for CheckConversion
      // to refuse.
      if (owner[b] >= 0 && held_[b] != stored_held[b]) changed[std::size_t(owner[b])] = true;
    }

    // The header record goes back as stored, even when partitions are compressed again.
    Bytes out = records[0];
    for (std::size_t p = 0; p < partitions; ++p) {
      const Bytes& descriptor = records[1 + 2 * p];
      if (!changed[p]) {
        out.insert(out.end(), descriptor.begin(), descriptor.end());
        out.insert(out.end(), records[2 + 2 * p].begin(), records[2 + 2 * p].end());
        continue;
      }
      // Starts from the stored data, so bytes owned by a later partition, or lying past the end of
      // held_, keep the values they had.
      Bytes data = parts.partitions[p];
      const std::size_t at = PartitionOffset(mode, std::uint8_t(p));
      for (std::size_t b = at; b < std::min(held_.size(), at + data.size()); ++b) {
        if (owner[b] == int(p)) data[b - at] = held_[b];
      }
      // A descriptor of this packer's layout is brought up to date; another's is not read.
      if (auto decoded = DecodeDescriptor(parts.descriptor_payloads[p])) {
        // The checksum is taken over the uncompressed data, after the changed bytes were copied in
        // above.
        decoded->length = std::uint32_t(data.size());
        decoded->crc = Crc32Mpeg2(data);
        AppendDldRecord(out, kDescriptorTag, kDescriptorLengthWidth, EncodeDescriptor(*decoded));
      } else {
        out.insert(out.end(), descriptor.begin(), descriptor.end());
      }
      const auto stream = CompressLzo1x(data);
      if (!stream) throw RefusedInput("partition " + std::to_string(p) + " did not compress");
      AppendDldRecord(out, kDataTag, kDataLengthWidth, *stream);
      notes_.push_back("partition " + std::to_string(p) + " compressed again");
    }
    out.insert(out.end(), trailer_.begin(), trailer_.end());
    // Compares from offset 0, because held_ is expected to come back whole from a rebuilt
    // container.
    CheckConversion(out, mode, 0);
    return out;
  }

  // An image source packed as the packer packs a work image, by the program directory's
  // image.cfg and the manufacturer fields.
  Bytes PackWithImageConfig() {
    const std::string config_path = program_dir_ + kPackerConfigName;
    // At most 1 << 20 bytes, or 1 MiB, are accepted for the configuration.
    const Bytes config_bytes = ReadWholeFile(config_path, 1 << 20);
    const PackConfig config =
        ParsePackConfig(std::string(config_bytes.begin(), config_bytes.end()), config_path);
    // Checked before any range is used: both the input size and the partition count have to be
    // those of a full work image.
    if (config.input_size != kWorkImageSize ||
        ModeForPartitionCount(int(config.partitions.size())) != cmFullImage) {
      throw RefusedInput(Quoted(config_path) + " does not pack a work image into 70 partitions");
    }
    ManufacturerBlock block{};
    std::copy_n(held_.begin() + kManufacturerBlockRegion.edit_offset, block.size(), block.begin());
    // The packer knows the fields only through the manufacturer data file.
    const ManufacturerBlock header =
        ParseManufacturerData(ManufacturerDataText(block), kMfgInfoName);
    // The configuration's offsets count from the start of the work image, so the view skips the
    // first flash block.
    const auto work = std::span(held_).subspan(kFlashBlockSize);
    std::vector<PackPartition> partitions;
    for (const PackRange& range : config.partitions) {
      partitions.push_back({range.name, range.offset, work.subspan(range.offset, range.length)});
    }
    Bytes out = BuildDldContainer(header, partitions);
    // The first flash block is not packed, so the comparison starts behind it.
    CheckConversion(out, cmFullImage, kFlashBlockSize);
    return out;
  }

  fs::path dir_;
  Json manifest_;
  std::string output_label_;
  HeldKind kind_;
  std::string as_;
  // The image being built, addressed by edit offsets, or the single block of a source with another
  // layout. Each step reads and alters it in place.
  Bytes held_;
  Bytes merged_tail_;
  std::map<std::string, PartFile> files_;
  // A container source's records and trailer as stored, what they hold and convert to.
  std::vector<Bytes> records_;
  Bytes trailer_;
  ContainerParts parts_;
  // What the stored records convert to; a byte of held_ that differs from it marks a partition for
  // compression.
  Bytes stored_held_;
  // Handed to ApplyEdits, which cannot tell from the entry edits alone that a region or the key
  // block was replaced.
  bool work_changed_ = false;
  bool key_file_changed_ = false;
  // The file names for the notes, one for each edit that ChangedEntries returns and in the same
  // order.
  std::vector<std::string> changed_entry_files_;
  std::vector<std::string> notes_;
};

}  // namespace

Packed PackParts(const std::string& folder, const std::string& as, const std::string& output,
                 const std::string& program_dir) {
  const fs::path dir = ToFsPath(folder);
  // Covers the whole run, because value() and get() throw the library's own exceptions wherever a
  // field has an unexpected type; callers then see a RefusedInput that names the manifest.
  try {
    Packing packing(dir, ReadManifest(folder), output,
                    program_dir.empty() ? ProgramDirectoryToRead() : program_dir);
    packing.SettleKind(as);
    Packed packed;
    // Has to come before TakeNotes, since the notes are gathered while packing.
    packed.bytes = packing.Pack();
    packed.notes = packing.TakeNotes();
    packed.as = packing.as();
    return packed;
  } catch (const nlohmann::json::exception& error) {
    // A field of the wrong type in a hand-edited manifest.
    throw RefusedInput(Quoted(FromFsPath(dir / kManifestName)) + ": " + error.what());
  }
}

}  // namespace flashweld
