#include "parts/Diff.h"

#include <algorithm>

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

std::string FieldText(const ManufacturerBlock& block, const ManufacturerField& field) {
  if (field.size == 1) return std::to_string(block[field.offset]);
  return Quoted(
      std::string(reinterpret_cast<const char*>(block.data() + field.offset), field.size));
}

// What a key block holds: its raw 64 KiB when it is in the compressed layout and decompresses,
// else its bytes as stored.
Bytes KeyContent(std::span<const std::uint8_t> block) {
  if (!KeyBlockNeedsCompression(block)) {
    if (auto raw = DecompressKeyBlock(block)) return *raw;
  }
  return Bytes(block.begin(), block.end());
}

class Comparison {
 public:
  Comparison(const HeldImage& a, const HeldImage& b) : a_(a), b_(b) {}

  void Run() {
    if (a_.report && b_.report) {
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
      CompareBytesItem("key block", "key block (compared decompressed)", KeyContent(*key_a),
                       KeyContent(*key_b));
    } else if (key_a || key_b) {
      NotCompared("key block", key_a.has_value());
    }
    CompareBlock("first block", FirstBlock(a_), FirstBlock(b_));
    CompareBlock("rest", Rest(a_), Rest(b_));
    CompareBlock("merged tail", Tail(a_), Tail(b_));
  }

  Differences Take() && { return {std::move(differences_), std::move(not_compared_)}; }

 private:
  using MaybeBytes = std::optional<std::span<const std::uint8_t>>;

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
  static MaybeBytes Tail(const HeldImage& image) {
    if (image.kind != HeldKind::Merged) return std::nullopt;
    return std::span(image.merged_tail);
  }

  void Add(std::string line, Json json) {
    differences_.push_back({std::move(line), std::move(json)});
  }

  void NotCompared(const std::string& item, bool held_by_a) {
    not_compared_.push_back(item + " (only " + (held_by_a ? "A" : "B") + " holds one)");
  }

  void CompareModeId() {
    const std::string& a = a_.report->modeid;
    const std::string& b = b_.report->modeid;
    if (a == b) return;
    Add("modeid: " + Quoted(a) + " -> " + Quoted(b),
        {{"item", "modeid"}, {"a", Latin1ToUtf8(a)}, {"b", Latin1ToUtf8(b)}});
  }

  void CompareManufacturer() {
    const ManufacturerBlock& a = a_.report->manufacturer;
    const ManufacturerBlock& b = b_.report->manufacturer;
    for (const ManufacturerField& field : kManufacturerFields) {
      if (std::equal(a.begin() + std::ptrdiff_t(field.offset),
                     a.begin() + std::ptrdiff_t(field.offset + field.size),
                     b.begin() + std::ptrdiff_t(field.offset))) {
        continue;
      }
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

  void OneSided(const HeldImage& image, const EntryReport& entry, const char* change) {
    const auto payload = image.Payload(entry);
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
      const auto pa = a_.Payload(left).value_or(std::span<const std::uint8_t>());
      const auto pb = b_.Payload(right).value_or(std::span<const std::uint8_t>());
      const auto difference = CompareBytes(pa, pb);
      if (!difference && left.entry.Kind == right.entry.Kind) continue;
      std::vector<std::string> parts;
      Json json = EntryJson(left, "changed");
      if (left.entry.Kind != right.entry.Kind) {
        parts.push_back("kind " + std::to_string(left.entry.Kind) + " -> " +
                        std::to_string(right.entry.Kind));
        json["kind"] = {left.entry.Kind, right.entry.Kind};
      }
      if (pa.size() != pb.size()) {
        parts.push_back("size " + std::to_string(pa.size()) + " -> " + std::to_string(pb.size()));
      }
      json["size"] = {pa.size(), pb.size()};
      if (difference) {
        const std::uint32_t ca = Crc32Mpeg2(pa);
        const std::uint32_t cb = Crc32Mpeg2(pb);
        parts.push_back("crc32 " + Hex(ca, 8) + " -> " + Hex(cb, 8));
        parts.push_back("first difference at byte " + std::to_string(difference->first));
        json["crc32"] = {ca, cb};
        json["first_difference"] = difference->first;
      }
      std::string line = EntryLabel(left) + ":";
      for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? " " : ", ") + parts[i];
      Add(line, json);
    }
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
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      if (i >= a.size() || i >= b.size()) {
        const PartitionReport& only = i < a.size() ? a[i] : b[i];
        const char* change = i < a.size() ? "removed" : "added";
        Add("partition " + std::to_string(i) + " (flash " + Hex(only.record.Address, 8) +
                "): " + change,
            {{"item", "partition"}, {"index", i}, {"change", change}});
        continue;
      }
      const PartitionRecord& ra = a[i].record;
      const PartitionRecord& rb = b[i].record;
      std::vector<std::string> parts;
      const auto field = [&parts](const char* name, std::uint32_t x, std::uint32_t y, int digits) {
        if (x != y)
          parts.push_back(std::string(name) + " " + Hex(x, digits) + " -> " + Hex(y, digits));
      };
      field("id", ra.Id, rb.Id, 2);
      field("address", ra.Address, rb.Address, 8);
      field("length", ra.Length, rb.Length, 6);
      field("check", ra.Check, rb.Check, 1);
      field("stored", ra.Crc, rb.Crc, 8);
      if (a[i].crc_computed != b[i].crc_computed) {
        parts.push_back("computed " + CrcText(a[i].crc_computed) + " -> " +
                        CrcText(b[i].crc_computed));
      }
      if (parts.empty()) continue;
      std::string line = "partition " + std::to_string(i) + " (flash " + Hex(ra.Address, 8) + "):";
      for (std::size_t k = 0; k < parts.size(); ++k) line += (k == 0 ? " " : ", ") + parts[k];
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

  void CompareBytesItem(const std::string& item, const std::string& label,
                        std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const auto difference = CompareBytes(a, b);
    if (!difference) return;
    const std::string count = difference->count == 1
                                  ? std::string("1 byte differs")
                                  : std::to_string(difference->count) + " bytes differ";
    Add(label + ": " + count + ", first at byte " + Hex(difference->first, 4),
        {{"item", item}, {"count", difference->count}, {"first_difference", difference->first}});
  }

  void CompareBlock(const std::string& item, const MaybeBytes& a, const MaybeBytes& b) {
    if (a && b) {
      CompareBytesItem(item, item, *a, *b);
    } else if (a || b) {
      NotCompared(item, a.has_value());
    }
  }

  const HeldImage& a_;
  const HeldImage& b_;
  std::vector<Difference> differences_;
  std::vector<std::string> not_compared_;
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
  return std::move(comparison).Take();
}

nlohmann::ordered_json DifferencesJson(const HeldImage& a, const HeldImage& b,
                                       const Differences& differences) {
  Json json = {{"a", SideJson(a)}, {"b", SideJson(b)}, {"same", differences.same()}};
  json["differences"] = Json::array();
  for (const Difference& d : differences.items) {
    Json item = d.json;
    item["line"] = d.line;
    json["differences"].push_back(item);
  }
  json["not_compared"] = differences.not_compared;
  return json;
}

}  // namespace flashweld
