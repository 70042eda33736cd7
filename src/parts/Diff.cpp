/*
 * Finds how two held images differ and gives each difference as a line of text with a JSON twin.
 * Control runs from CompareHeld into one Comparison, whose Run first compares named items and then
 * sweeps the bytes that no item has accounted for. The two halves are joined by the reported_
 * members: the item steps record there what they have told, and the sweep reads them to leave
 * those bytes out, so it has to run last. Items that a single side holds go to a separate list and
 * do not count as differences. DifferencesJson afterwards wraps the finished result for output and
 * compares nothing itself.
 */
#include "parts/Diff.h"

#include <algorithm>
#include <set>

#include "checksum/Crc32Mpeg2.h"
#include "dld/KeyCompression.h"
#include "image/Text.h"

namespace flashweld {

namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

std::string Quoted(const std::string& bytes) {
  return "\"" + Printable(bytes) + "\"";
}

// A one-byte field is shown as a decimal number, so a byte 0x1F reads 31; a longer one is shown as
// quoted text. The string is built with the field's size, so zero bytes inside the field do not
// cut it short.
std::string FieldText(const ManufacturerBlock& block, const ManufacturerField& field) {
  if (field.size == 1) return std::to_string(block[field.offset]);
  return Quoted(
      std::string(reinterpret_cast<const char*>(block.data() + field.offset), field.size));
}

// What a key block holds: its raw 64 KiB when it is in the compressed layout and decompresses,
// else its bytes as stored.
Bytes KeyContent(std::span<const std::uint8_t> block) {
  // A block that still needs compression is raw already and is returned unchanged. A block in the
  // compressed layout that fails to decompress falls through to its stored bytes, so a damaged key
  // is still compared instead of being dropped.
  if (!KeyBlockNeedsCompression(block)) {
    if (auto raw = DecompressKeyBlock(block)) return *raw;
  }
  return Bytes(block.begin(), block.end());
}

// Keeps references to both images, which must outlive it. The result lists and the reported_
// members only grow, so one object serves one Run followed by one Take.
class Comparison {
 public:
  Comparison(const HeldImage& a, const HeldImage& b) : a_(a), b_(b) {}

  void Run() {
    // These four items need the parsed report of both sides. When one side has a report, each item
    // is named as not compared; when neither has, nothing is said about them. The blocks below do
    // not depend on a report.
    if (a_.report && b_.report) {
      compared_ = true;
      CompareModeId();
      CompareManufacturer();
      CompareEntries();
      ComparePartitions();
    } else if (a_.report || b_.report) {
      for (const char* item :
           {"ModeID", "manufacturer fields", "directory entries", "partitions"}) {
        NotCompared(item, a_.report.has_value());
      }
    }
    CompareBlock("default block", DefaultBlock(a_), DefaultBlock(b_));
    const auto key_a = a_.KeyBlock();
    const auto key_b = b_.KeyBlock();
    if (key_a && key_b) {
      // A key held by both sides counts as compared even when it is equal. The result is kept
      // because a key reported here must not be told a second time by the comparison of the stored
      // bytes.
      compared_ = true;
      key_reported_ = CompareBytesItem("key block", "key block (compared decompressed)",
                                       KeyContent(*key_a), KeyContent(*key_b));
    } else if (key_a || key_b) {
      NotCompared("key block", key_a.has_value());
    }
    CompareBlock("first block", FirstBlock(a_), FirstBlock(b_));
    CompareBlock("rest", Rest(a_), Rest(b_));
    CompareBlock("merged tail", Tail(a_), Tail(b_));
    // Must stay last: it reads the indexes, fields and flags that the steps above leave behind,
    // and if it ran earlier it would report the same bytes again.
    CompareRemainingBytes(key_a, key_b);
  }

  Differences Take() && { return {std::move(differences_), std::move(not_compared_), compared_}; }

 private:
  using MaybeBytes = std::optional<std::span<const std::uint8_t>>;

  // A file that is nothing but a default block gives all its held bytes, while a whole image gives
  // the region inside it. Any other layout gives no value, which CompareBlock turns into "only one
  // holds it" or into silence.
  static MaybeBytes DefaultBlock(const HeldImage& image) {
    if (image.layout() == Layout::DefaultBlock) return std::span(image.held);
    if (image.layout() == Layout::Image) return image.RegionBytes(kDefaultBlock);
    return std::nullopt;
  }
  static MaybeBytes FirstBlock(const HeldImage& image) {
    if (!image.HasFirstBlock()) return std::nullopt;
    return image.RegionBytes(kFirstBlock);
  }
  static MaybeBytes Rest(const HeldImage& image) {
    if (image.layout() != Layout::Image) return std::nullopt;
    return image.RegionBytes(kRestOfImage);
  }
  // A merged image has a tail here even if that tail is empty, so two merged images are compared
  // on it, and a merged one against another kind is listed as not compared.
  static MaybeBytes Tail(const HeldImage& image) {
    if (image.kind != HeldKind::Merged) return std::nullopt;
    return std::span(image.merged_tail);
  }

  void Add(std::string line, Json json) {
    differences_.push_back({std::move(line), std::move(json)});
  }

  // Called only when exactly one side holds the item; the flag tells which.
  void NotCompared(const std::string& item, bool held_by_a) {
    not_compared_.push_back(item + " (only " + (held_by_a ? "A" : "B") + " holds one)");
  }

  void CompareModeId() {
    const std::string& a = a_.report->modeid;
    const std::string& b = b_.report->modeid;
    if (a == b) return;
    // The line gets a printable form and the JSON gets UTF-8, because the JSON library refuses to
    // print a string that is not valid UTF-8.
    Add("modeid: \"" + PrintableLatin1(a) + "\" -> \"" + PrintableLatin1(b) + "\"",
        {{"item", "modeid"}, {"a", Latin1ToUtf8(a)}, {"b", Latin1ToUtf8(b)}});
  }

  void CompareManufacturer() {
    const ManufacturerBlock& a = a_.report->manufacturer;
    const ManufacturerBlock& b = b_.report->manufacturer;
    for (const ManufacturerField& field : kManufacturerFields) {
      // The field table gives one offset and size for both sides, so a single length bounds the
      // comparison. The values appear in the line only; the JSON names the field.
      if (std::equal(a.begin() + std::ptrdiff_t(field.offset),
                     a.begin() + std::ptrdiff_t(field.offset + field.size),
                     b.begin() + std::ptrdiff_t(field.offset))) {
        continue;
      }
      // Remembered so that the later sweep of the manufacturer block leaves this field's bytes
      // out.
      reported_fields_.push_back(field);
      Add(std::string("manufacturer ") + field.key + ": " + FieldText(a, field) + " -> " +
              FieldText(b, field),
          {{"item", "manufacturer"}, {"field", field.key}});
    }
  }

  static std::string EntryLabel(const EntryReport& entry) {
    return "entry " + Quoted(EntryName(entry.entry));
  }

  Json EntryJson(const EntryReport& entry, const char* change) const {
    return {{"item", "entry"}, {"name", Latin1ToUtf8(EntryName(entry.entry))}, {"change", change}};
  }

  // Which side's set gets the index is decided by the address of image, so callers must pass a_ or
  // b_ itself and not a copy.
  void OneSided(const HeldImage& image, const EntryReport& entry, const char* change) {
    (&image == &a_ ? reported_a_ : reported_b_).insert(entry.index);
    entries_added_or_removed_ = true;
    const auto payload = image.Payload(entry);
    // An entry without a payload is summed as zero bytes, while the size printed is still the
    // length from its report.
    const std::uint32_t crc = Crc32Mpeg2(payload.value_or(std::span<const std::uint8_t>()));
    Json json = EntryJson(entry, change);
    json["size"] = entry.length;
    json["crc32"] = crc;
    Add(EntryLabel(entry) + ": " + change + ", size " + std::to_string(entry.length) + ", crc32 " +
            Hex(crc, 8),
        json);
  }

  // Entries are paired by name, without regard to case, in directory order; offsets are the
  // layout's business and not compared.
  void CompareEntries() {
    const std::vector<EntryReport>& a = a_.report->entries;
    const std::vector<EntryReport>& b = b_.report->entries;
    // Each entry of B can be paired once. With two entries LOGO in A and one in B, the first pair
    // up and the second in A is told as removed.
    std::vector<bool> paired(b.size(), false);
    for (const EntryReport& left : a) {
      std::size_t k = 0;
      while (k < b.size() &&
             (paired[k] || !NamesEqual(EntryName(left.entry), EntryName(b[k].entry)))) {
        ++k;
      }
      if (k == b.size()) {
        OneSided(a_, left, "removed");
        continue;
      }
      paired[k] = true;
      const EntryReport& right = b[k];
      // A missing payload is taken as empty, so an entry that has none on both sides shows no
      // difference in its bytes.
      const auto pa = a_.Payload(left).value_or(std::span<const std::uint8_t>());
      const auto pb = b_.Payload(right).value_or(std::span<const std::uint8_t>());
      const auto difference = CompareBytes(pa, pb);
      // A pair with equal payload and kind is not recorded as reported, even if its offset or the
      // case of its name changed. Its directory record therefore stays in the later sweep, which
      // shows such changes.
      if (!difference && left.entry.Kind == right.entry.Kind) continue;
      std::vector<std::string> parts;
      Json json = EntryJson(left, "changed");
      if (left.entry.Kind != right.entry.Kind) {
        parts.push_back("kind " + std::to_string(left.entry.Kind) + " -> " +
                        std::to_string(right.entry.Kind));
        json["kind"] = {left.entry.Kind, right.entry.Kind};
      }
      // The line mentions sizes only when they differ, but the JSON below carries both in every
      // changed entry. The sizes are those of the payloads found, not the lengths in the
      // directory.
      if (pa.size() != pb.size()) {
        parts.push_back("size " + std::to_string(pa.size()) + " -> " + std::to_string(pb.size()));
      }
      json["size"] = {pa.size(), pb.size()};
      // A change of kind alone has neither checksums nor a first difference, so readers of the
      // JSON must treat both keys as optional.
      if (difference) {
        const std::uint32_t ca = Crc32Mpeg2(pa);
        const std::uint32_t cb = Crc32Mpeg2(pb);
        parts.push_back("crc32 " + Hex(ca, 8) + " -> " + Hex(cb, 8));
        parts.push_back("first difference at byte " + std::to_string(difference->first));
        json["crc32"] = {ca, cb};
        json["first_difference"] = difference->first;
      }
      // Each side keeps its own index, since paired entries can stand at different places in the
      // two directories.
      reported_a_.insert(left.index);
      reported_b_.insert(right.index);
      std::string line = EntryLabel(left) + ":";
      for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? " " : ", ") + parts[i];
      Add(line, json);
    }
    // Entries of B that found no partner come after all of A's, in B's directory order.
    for (std::size_t k = 0; k < b.size(); ++k) {
      if (!paired[k]) OneSided(b_, b[k], "added");
    }
  }

  static bool Stale(const PartitionReport& p) { return p.status == "stale"; }

  static std::string CrcText(const std::optional<std::uint32_t>& crc) {
    return crc ? Hex(*crc, 8) : std::string("-");
  }

  void ComparePartitions() {
    const std::vector<PartitionReport>& a = a_.report->partitions;
    const std::vector<PartitionReport>& b = b_.report->partitions;
    // Partitions are paired by index, not by address or id. With three in A and two in B, index 2
    // is told as removed; one inserted in the middle makes those behind it be compared with their
    // neighbours.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      if (i >= a.size() || i >= b.size()) {
        const PartitionReport& only = i < a.size() ? a[i] : b[i];
        const char* change = i < a.size() ? "removed" : "added";
        reported_partitions_.insert(i);
        partitions_added_or_removed_ = true;
        Add("partition " + std::to_string(i) + " (flash " + Hex(only.record.Address, 8) +
                "): " + change,
            {{"item", "partition"}, {"index", i}, {"change", change}});
        continue;
      }
      const PartitionRecord& ra = a[i].record;
      const PartitionRecord& rb = b[i].record;
      std::vector<std::string> parts;
      // Adds a part only when the two values differ; digits is the width of the hexadecimal
      // number.
      const auto field = [&parts](const char* name, std::uint32_t x, std::uint32_t y, int digits) {
        if (x != y)
          parts.push_back(std::string(name) + " " + Hex(x, digits) + " -> " + Hex(y, digits));
      };
      field("id", ra.Id, rb.Id, 2);
      field("address", ra.Address, rb.Address, 8);
      field("length", ra.Length, rb.Length, 6);
      field("check", ra.Check, rb.Check, 1);
      field("stored", ra.Crc, rb.Crc, 8);
      // The computed checksums are optional, and a value on one side against none on the other
      // counts as a difference, the missing one shown as "-".
      if (a[i].crc_computed != b[i].crc_computed) {
        parts.push_back("computed " + CrcText(a[i].crc_computed) + " -> " +
                        CrcText(b[i].crc_computed));
      }
      if (parts.empty()) continue;
      reported_partitions_.insert(i);
      std::string line = "partition " + std::to_string(i) + " (flash " + Hex(ra.Address, 8) + "):";
      for (std::size_t k = 0; k < parts.size(); ++k) line += (k == 0 ? " " : ", ") + parts[k];
      // A stale checksum is no difference in itself: it is mentioned only for a partition that
      // already has one.
      Json stale = Json::array();
      if (Stale(a[i])) stale.push_back("a");
      if (Stale(b[i])) stale.push_back("b");
      if (!stale.empty()) {
        line += stale.size() == 2 ? "; both stale" : Stale(a[i]) ? "; A stale" : "; B stale";
      }
      Add(line, {{"item", "partition"},
                 {"index", i},
                 {"change", "changed"},
                 {"stored", {ra.Crc, rb.Crc}},
                 {"computed",
                  {a[i].crc_computed ? Json(*a[i].crc_computed) : Json(),
                   b[i].crc_computed ? Json(*b[i].crc_computed) : Json()}},
                 {"stale", stale}});
    }
  }

  // True when the item differs.
  bool CompareBytesItem(const std::string& item, const std::string& label,
                        std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The item name goes to the JSON and the label to the line; they are separate so that the key
    // block's line can say that it was compared decompressed. The position is hexadecimal in the
    // line and a plain number in the JSON.
    const auto difference = CompareBytes(a, b);
    if (!difference) return false;
    const std::string count = difference->count == 1
                                  ? std::string("1 byte differs")
                                  : std::to_string(difference->count) + " bytes differ";
    Add(label + ": " + count + ", first at byte " + Hex(difference->first, 4),
        {{"item", item}, {"count", difference->count}, {"first_difference", difference->first}});
    return true;
  }

  // When neither side holds the block, nothing is recorded at all.
  void CompareBlock(const std::string& item, const MaybeBytes& a, const MaybeBytes& b) {
    if (a && b) {
      compared_ = true;
      CompareBytesItem(item, item, *a, *b);
    } else if (a || b) {
      NotCompared(item, a.has_value());
    }
  }

  // The catch-all: every byte that goes to flash and that no item above has already reported
  // differs, region by region, so that two files never "hold the same" while a byte differs.
  // left_out marks the bytes of the region that an item accounts for.
  void CompareRemaining(const char* item, std::uint32_t base, std::span<const std::uint8_t> a,
                        std::span<const std::uint8_t> b, const std::vector<bool>& left_out) {
    // The loop is bounded by a, so b and left_out must be at least as long. Positions are base
    // plus index: a base of 0x1000 and a first difference at index 0x20 give 0x1020. Bytes left
    // out add neither to the count nor to the position.
    std::optional<ByteDifference> difference;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i] || left_out[i]) continue;
      // Starts at zero because the next statement counts this same byte.
      if (!difference) difference = ByteDifference{base + i, 0};
      ++difference->count;
    }
    if (!difference) return;
    const std::string at = Hex(difference->first, 6);
    Add(std::string(item) + ": " +
            (difference->count == 1
                 ? "1 byte differs at " + at
                 : std::to_string(difference->count) + " bytes differ, first at " + at),
        {{"item", item}, {"count", difference->count}, {"offset", difference->first}});
  }

  void CompareRemainingRegion(const char* item, const Region& region,
                              const std::vector<bool>& left_out) {
    CompareRemaining(item, region.edit_offset, a_.RegionBytes(region), b_.RegionBytes(region),
                     left_out);
  }

  // What a directory record holds on one side.
  enum class Record { Unused, InUse, Reported };
  // Records at or past the side's entry count are unused whatever bytes they hold. The set passed
  // must be that side's own, as the indexes differ between sides.
  static Record RecordOf(const ImageReport& report, const std::set<int>& reported, int index) {
    if (index >= report.entry_count) return Record::Unused;
    return reported.contains(index) ? Record::Reported : Record::InUse;
  }

  void CompareRemainingBytes(const MaybeBytes& key_a, const MaybeBytes& key_b) {
    if (a_.report && b_.report) {
      // Payloads are the entries' items; their places are the directory's. What lies outside
      // every payload of either side is compared here.
      std::vector<bool> payloads(kFileDataArea.size, false);
      for (const HeldImage* image : {&a_, &b_}) {
        for (const EntryReport& entry : image->report->entries) {
          // An entry without a payload marks nothing, so its bytes stay in the sweep.
          if (!image->Payload(entry)) continue;
          // The entry's offset lies one flash block below the edit image's, and the result is made
          // relative to the file data area. Signed 64-bit values let a start before the area be
          // negative and be clipped: a start of -16 with length 100 marks bytes 0 to 83.
          const std::int64_t start =
              std::int64_t{entry.entry.Offset} + kFlashBlockSize - kFileDataArea.edit_offset;
          for (std::int64_t i = std::max<std::int64_t>(start, 0);
               i < std::min<std::int64_t>(start + entry.length, kFileDataArea.size); ++i) {
            payloads[std::size_t(i)] = true;
          }
        }
      }
      CompareRemainingRegion("file data area", kFileDataArea, payloads);

      // A record is left out where an item reported its entry and the other side's record is
      // that of a reported entry too, or unused; every other record is compared whole: its
      // offset, the length field its kind does not use, its reserved bytes, an unused record.
      std::vector<bool> records(kDirectoryEntries.size, false);
      for (int i = 0; i < kDirectoryEntryCount; ++i) {
        const Record ra = RecordOf(*a_.report, reported_a_, i);
        const Record rb = RecordOf(*b_.report, reported_b_, i);
        // If A holds X, Y, Z and B lacks Z, record 2 is reported in A and unused in B and is left
        // out. If B lacks X instead, record 0 is reported in A but in use by Y in B, so it is
        // compared, and the shift of the records shows.
        if ((ra == Record::Reported || rb == Record::Reported) && ra != Record::InUse &&
            rb != Record::InUse) {
          std::fill_n(records.begin() + i * std::ptrdiff_t(kDirectoryEntrySize),
                      kDirectoryEntrySize, true);
        }
      }
      CompareRemainingRegion("directory entries", kDirectoryEntries, records);
      // Counts that differ leave an entry unpaired, which is reported.
      CompareRemainingRegion("entry count", kEntryCountField,
                             std::vector<bool>(kEntryCountField.size, entries_added_or_removed_));
      CompareRemainingRegion("directory gap", kDirectoryGap,
                             std::vector<bool>(kDirectoryGap.size, false));

      std::vector<bool> block(kManufacturerBlockSize, false);
      for (const ManufacturerField& field : reported_fields_) {
        std::fill_n(block.begin() + std::ptrdiff_t(field.offset), field.size, true);
      }
      // The count byte must change when partitions were added or removed, and those are already
      // told one by one.
      block[kPartitionCountOffset] = partitions_added_or_removed_;
      CompareRemainingRegion("manufacturer block", kManufacturerBlockRegion, block);

      std::vector<bool> table(kPartitionTableRegion.size, false);
      // Partition i fills the i-th record of the table, so reporting any of its fields leaves the
      // whole record out.
      for (const std::size_t i : reported_partitions_) {
        std::fill_n(table.begin() + std::ptrdiff_t(i * kPartitionRecordSize), kPartitionRecordSize,
                    true);
      }
      CompareRemainingRegion("partition table", kPartitionTableRegion, table);
    }
    // The same key may be stored in another layout, or with other bytes behind its stream.
    if (key_a && key_b && !key_reported_) {
      // With a whole image on at least one side, positions are those of the key block in the edit
      // image; two bare key blocks have no such place and count from their own start.
      const bool in_image = a_.layout() == Layout::Image || b_.layout() == Layout::Image;
      CompareRemaining("key block as stored", in_image ? kKeyBlock.edit_offset : 0, *key_a, *key_b,
                       std::vector<bool>(kKeyBlock.size, false));
    }
  }

  const HeldImage& a_;
  const HeldImage& b_;
  std::vector<Difference> differences_;
  std::vector<std::string> not_compared_;
  // Turns true once both sides hold some item, equal or not. Without it an empty list of
  // differences could be mistaken for equality between files that share nothing.
  bool compared_ = false;
  // What the items reported, by directory index, partition index and field.
  std::set<int> reported_a_;
  std::set<int> reported_b_;
  bool entries_added_or_removed_ = false;
  std::set<std::size_t> reported_partitions_;
  bool partitions_added_or_removed_ = false;
  std::vector<ManufacturerField> reported_fields_;
  bool key_reported_ = false;
};

Json SideJson(const HeldImage& image) {
  return {{"file", image.path},
          {"kind", SourceKindName(image.kind)},
          {"layout", LayoutName(image.layout())}};
}

}  // namespace

Differences CompareHeld(const HeldImage& a, const HeldImage& b) {
  Comparison comparison(a, b);
  comparison.Run();
  // Take is callable on an rvalue only, which marks that the comparison is used up.
  return std::move(comparison).Take();
}

nlohmann::ordered_json DifferencesJson(const HeldImage& a, const HeldImage& b,
                                       const Differences& differences) {
  Json json = {{"a", SideJson(a)}, {"b", SideJson(b)}, {"same", differences.same()}};
  json["differences"] = Json::array();
  for (const Difference& d : differences.items) {
    // The line is added to a copy, so the caller's differences stay as they were.
    Json item = d.json;
    item["line"] = d.line;
    json["differences"].push_back(item);
  }
  json["not_compared"] = differences.not_compared;
  return json;
}

}  // namespace flashweld
