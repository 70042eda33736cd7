/*
 * Builds ordered_json values from finished report structs: an image's, a container's, a dismantled
 * container's and a batch's. Small builders for one entry, one partition or the manufacturer block
 * feed the larger ones, and keys come out in the order they are assigned. Data runs one way and no
 * state is kept between calls. Names and other Latin-1 text pass through Latin1ToUtf8, because
 * JSON strings must be UTF-8. For images and containers a missing number, mode or error becomes
 * null, while the batch report leaves out keys that have nothing to say.
 */
#include "parts/ReportJson.h"

#include <cstdio>

#include "dld/DldWriter.h"
#include "image/Text.h"

namespace flashweld {

namespace {

using Json = nlohmann::ordered_json;

// Copies the field's full fixed width, any padding or zero bytes included, since the length is
// field.size and no terminator is looked for. The field must lie wholly inside the block; nothing
// here checks it.
std::string FieldBytes(const ManufacturerBlock& block, const ManufacturerField& field) {
  return std::string(reinterpret_cast<const char*>(block.data() + field.offset), field.size);
}

}  // namespace

Json EntryJson(const EntryReport& e) {
  return {{"index", e.index},     {"name", Latin1ToUtf8(EntryName(e.entry))},
          {"kind", e.entry.Kind}, {"offset", e.entry.Offset},
          {"size", e.entry.Size}, {"alt_size", e.entry.AltSize},
          {"length", e.length}};
}

Json ManufacturerJson(const ManufacturerBlock& block) {
  Json manufacturer;
  for (const ManufacturerField& field : kManufacturerFields) {
    // A one-byte field goes in as the byte's number, not as a one-character string; wider fields
    // go in as text.
    if (field.size == 1) {
      manufacturer[field.key] = block[field.offset];
    } else {
      manufacturer[field.key] = Latin1ToUtf8(FieldBytes(block, field));
    }
  }
  return manufacturer;
}

Json PartitionJson(const PartitionReport& p) {
  // Both arms of the conditional must be Json, so a checksum that was not computed is written as
  // Json(), which is null. Zero stays a real checksum value.
  return {{"index", p.index},
          {"id", p.record.Id},
          {"address", p.record.Address},
          {"length", p.record.Length},
          {"check", p.record.Check},
          {"crc_stored", p.record.Crc},
          {"crc_computed", p.crc_computed ? Json(*p.crc_computed) : Json()},
          {"status", p.status}};
}

Json ReportJson(const ImageReport& report) {
  Json json;
  json["kind"] = KindName(report);
  json["size"] = report.size;
  json["modeid"] = Latin1ToUtf8(report.modeid);
  json["entry_count"] = report.entry_count;
  json["free_space"] = report.free_space;
  // Set to an array before the loop so that an image without entries gives [] rather than no key
  // at all; the same holds for partitions below.
  json["entries"] = Json::array();
  for (const EntryReport& e : report.entries) json["entries"].push_back(EntryJson(e));
  json["manufacturer"] = ManufacturerJson(report.manufacturer);
  json["partition_count"] = report.partitions.size();
  json["partitions"] = Json::array();
  for (const PartitionReport& p : report.partitions) json["partitions"].push_back(PartitionJson(p));
  return json;
}

Json ContainerJson(const ContainerReport& report) {
  Json json;
  json["kind"] = "dld";
  // A negative count means that none is known and becomes null; a count of 0 is kept as 0.
  json["partition_count"] = report.partition_count >= 0 ? Json(report.partition_count) : Json();
  json["mode"] = report.mode ? Json(kModeNames[*report.mode]) : Json();
  // Records and partitions are listed even when the scan ended with an error, so a reader must
  // look at "error" as well, which is null when the scan had none.
  json["records"] = Json::array();
  for (const DldRecordReport& r : report.scan.records) {
    json["records"].push_back(
        {{"offset", r.offset}, {"tag", r.tag}, {"length", r.length}, {"crc_ok", r.crc_ok}});
  }
  json["partitions"] = Json::array();
  for (const DldPartitionReport& p : report.scan.partitions) {
    json["partitions"].push_back({{"index", p.index},
                                  {"compressed", p.compressed},
                                  {"size", p.size},
                                  {"offset", p.offset ? Json(*p.offset) : Json()}});
  }
  json["error"] = report.scan.error.empty() ? Json() : Json(report.scan.error);
  return json;
}

namespace {

// Record 0 is the header and belongs to no partition, hence -1. After it each partition has two
// records, descriptor then data: records 1 and 2 give 0, records 3 and 4 give 1, as (3 - 1) / 2
// and (4 - 1) / 2 both round down to 1.
int PartitionOfRecord(std::size_t i) {
  return i == 0 ? -1 : int(i - 1) / 2;
}

const char* RoleOfRecord(std::size_t i) {
  return i == 0 ? "header" : (i % 2 == 1 ? "descriptor" : "data");
}

}  // namespace

// The zero-padded index makes names sort in record order up to 999. Record 0 gives
// "records/000-header.rec", and record 3 gives "records/003-descriptor-01.rec". The names are
// relative and use a forward slash.
std::string RecordFileName(std::size_t i) {
  char name[80];
  if (i == 0) {
    std::snprintf(name, sizeof name, "records/%03zu-header.rec", i);
  } else {
    std::snprintf(name, sizeof name, "records/%03zu-%s-%02d.rec", i, RoleOfRecord(i),
                  PartitionOfRecord(i));
  }
  return name;
}

Json ContainerPartsJson(const ContainerParts& parts) {
  Json container;
  container["mode"] = kModeNames[parts.mode];
  container["partition_count"] = parts.partitions.size();
  container["converted_size"] = parts.converted_size;
  Json records = Json::array();
  // records and checksums run in parallel, so checksums must hold an element for each record. Role
  // and partition follow from the position alone, not from the tag.
  for (std::size_t i = 0; i < parts.records.size(); ++i) {
    const DldRecordReport& record = parts.records[i];
    const int partition = PartitionOfRecord(i);
    records.push_back({{"index", i},
                       {"role", RoleOfRecord(i)},
                       {"partition", partition < 0 ? Json() : Json(partition)},
                       {"offset", record.offset},
                       {"tag", record.tag},
                       {"length", record.length},
                       {"checksum", parts.checksums[i]}});
  }
  container["records"] = records;
  Json partitions = Json::array();
  // Relies on the header-then-pairs layout: partition p's data record stands at 2 + 2 * p, so
  // partition 1 uses record 4. That record's length counts its checksum too, which is taken off to
  // give the compressed size and so must be at least kChecksumSize.
  for (std::size_t p = 0; p < parts.partitions.size(); ++p) {
    Json partition = {{"index", p},
                      {"compressed", parts.records[2 + 2 * p].length - kChecksumSize},
                      {"size", parts.partitions[p].size()},
                      {"offset", PartitionOffset(parts.mode, std::uint8_t(p))}};
    // A descriptor that cannot be decoded leaves "name" and "source_offset" out altogether; the
    // partition itself is still listed.
    if (const auto descriptor = DecodeDescriptor(parts.descriptor_payloads[p])) {
      partition["name"] = Latin1ToUtf8(descriptor->name);
      partition["source_offset"] = descriptor->source_offset;
    }
    partitions.push_back(partition);
  }
  container["partitions"] = partitions;
  return container;
}

nlohmann::ordered_json BatchReportJson(const BatchReport& report) {
  nlohmann::ordered_json units = nlohmann::ordered_json::array();
  for (const BatchUnitResult& unit : report.units) {
    nlohmann::ordered_json entry;
    entry["unit"] = unit.unit;
    entry["status"] = StatusName(unit.status);
    if (!unit.reason.empty()) entry["reason"] = unit.reason;
    entry["inputs_sha256"] = unit.inputs_sha256;
    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    for (const BatchOutput& output : unit.outputs) {
      outputs.push_back({{"name", output.name}, {"size", output.size}, {"sha256", output.sha256}});
    }
    entry["outputs"] = outputs;
    // Written as hexadecimal text, unlike the checksums in PartitionJson, which are numbers. A
    // unit without a merged image has no such key.
    if (unit.merged_crc) entry["merged_image_crc32"] = Hex(*unit.merged_crc, 8);
    units.push_back(entry);
  }
  // The units are built first but added last, so that the summary and the counts come before the
  // long list. The four status counts are written even when they are 0.
  nlohmann::ordered_json json;
  if (!report.problems.empty()) json["problems"] = report.problems;
  if (!report.notes.empty()) json["notes"] = report.notes;
  if (!report.not_made.empty()) json["not_made"] = report.not_made;
  json["report"] = report.report_path;
  json["journal"] = report.journal_path;
  json["record"] = report.record_path;
  if (!report.signatures.empty()) json["signatures"] = report.signatures;
  json["succeeded"] = report.Count(BatchUnitResult::Status::Succeeded);
  json["kept"] = report.Count(BatchUnitResult::Status::Kept);
  json["failed"] = report.Count(BatchUnitResult::Status::Failed);
  json["not_run"] = report.Count(BatchUnitResult::Status::NotRun);
  json["units"] = units;
  return json;
}

}  // namespace flashweld
