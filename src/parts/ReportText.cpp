/*
 * Writes image and container reports to a stream as text for people, with tables aligned in
 * columns, and an image's check result as plain lines. Alignment rests on two stream rules:
 * std::left stays in force once set, while std::setw covers just the next item written. So the
 * first table of a report sets std::left for those after it, each padded cell names its own width,
 * and the caller's stream is still left-aligned afterwards.
 */
#include "parts/ReportText.h"

#include <iomanip>

#include "image/Text.h"

namespace flashweld {

namespace {

// Takes the whole fixed width, so the text may hold padding or zero bytes; the caller passes it
// through Printable before it is shown.
std::string FieldBytes(const ManufacturerBlock& block, const ManufacturerField& field) {
  return std::string(reinterpret_cast<const char*>(block.data() + field.offset), field.size);
}

}  // namespace

void PrintContainerReport(const std::string& path, const ContainerReport& report,
                          std::ostream& out) {
  out << "File:          " << path << '\n'
      << "Kind:          DLD container, " << report.size << " bytes\n"
      << "Partitions:    "
      << (report.partition_count >= 0 ? std::to_string(report.partition_count) : "-")
      << " declared, "
      << (report.mode ? std::string(kModeNames[*report.mode]) + " container"
                      : std::string("a count of no container kind (70, 2 or 1)"))
      << '\n';
  out << "Records (checksum CRC-32/MPEG-2 over each payload):\n";
  // These widths must match those of the rows below, or the columns drift apart. The last column
  // has no width, so lines end without padding.
  out << "  " << std::left << std::setw(12) << "Offset" << std::setw(6) << "Tag" << std::setw(10)
      << "Length"
      << "CRC\n";
  for (const DldRecordReport& r : report.scan.records) {
    out << "  " << std::setw(12) << Hex(std::uint64_t(r.offset), 6) << std::setw(6) << Hex(r.tag, 2)
        << std::setw(10) << r.length << (r.crc_ok ? "good" : "bad") << '\n';
  }
  out << "  " << std::setw(6) << "Index" << std::setw(12) << "Compressed" << std::setw(8) << "Size"
      << "Placed at\n";
  for (const DldPartitionReport& p : report.scan.partitions) {
    out << "  " << std::setw(6) << p.index << std::setw(12) << p.compressed << std::setw(8)
        << p.size << (p.offset ? Hex(*p.offset, 6) : "-") << '\n';
  }
  // The outer brackets are needed because << binds tighter than ?:. The tables above are printed
  // in either case, so a stopped scan still shows the records and partitions it reported.
  out << (report.scan.error.empty() ? "All records are good.\n"
                                    : "Stopped: " + report.scan.error + "\n");
}

void PrintImageReport(const std::string& path, const ImageReport& report, std::ostream& out) {
  out << "File:          " << path << '\n'
      << "Kind:          " << KindName(report) << " image, " << report.size << " bytes\n"
      << "ModeID:        \"" << PrintableLatin1(report.modeid) << "\"\n"
      << "Entries:       " << report.entry_count << " in use, " << report.free_space
      << " bytes free\n";
  out << "  " << std::left << std::setw(6) << "Index" << std::setw(18) << "Name" << std::setw(6)
      << "Kind" << std::setw(11) << "Offset" << std::setw(12) << "Size" << std::setw(12)
      << "AltSize"
      << "Length\n";
  for (const EntryReport& e : report.entries) {
    // The quoted name is joined into one string first, so that the width covers it whole; written
    // in pieces, the padding would go right after the opening quote.
    out << "  " << std::setw(6) << e.index << std::setw(18)
        << ("\"" + Printable(EntryName(e.entry)) + "\"") << std::setw(6) << e.entry.Kind
        << std::setw(11) << Hex(std::uint32_t(e.entry.Offset), 6) << std::setw(12) << e.entry.Size
        << std::setw(12) << e.entry.AltSize << e.length << '\n';
  }
  out << "Manufacturer:\n";
  for (const ManufacturerField& field : kManufacturerFields) {
    out << "  " << std::setw(19) << field.key;
    // The cast to int makes the stream print a number: a byte of 65 shows as 65, where a character
    // type would show as A. Id and Check in the partition table are cast for the same reason.
    if (field.size == 1) {
      out << int(report.manufacturer[field.offset]) << '\n';
    } else {
      out << '"' << Printable(FieldBytes(report.manufacturer, field)) << "\"\n";
    }
  }
  out << "Partitions:    " << report.partitions.size() << " (checksum CRC-32/MPEG-2 over 64 KiB)\n";
  out << "  " << std::setw(6) << "Index" << std::setw(6) << "Id" << std::setw(12) << "Address"
      << std::setw(10) << "Length" << std::setw(7) << "Check" << std::setw(12) << "Stored"
      << std::setw(12) << "Computed"
      << "Status\n";
  // A partition whose checksum could not be computed shows "-" under Computed, so it cannot be
  // mistaken for a computed zero.
  for (const PartitionReport& p : report.partitions) {
    out << "  " << std::setw(6) << p.index << std::setw(6) << int(p.record.Id) << std::setw(12)
        << Hex(p.record.Address, 8) << std::setw(10) << Hex(p.record.Length, 6) << std::setw(7)
        << int(p.record.Check) << std::setw(12) << Hex(p.record.Crc, 8) << std::setw(12)
        << (p.crc_computed ? Hex(*p.crc_computed, 8) : "-") << p.status << '\n';
  }
}

void PrintImageVerdict(const ImageReport& report, const ImageVerdict& verdict, std::ostream& out) {
  // With no failed partition this prints nothing, and the key block line comes alone. A failed
  // partition with a computed checksum is a mismatch, and both values are shown with its place in
  // the file; one without has a block that the file does not fully hold.
  for (const PartitionReport& p : verdict.failed) {
    out << "partition " << p.index << " at flash " << Hex(p.record.Address, 8);
    if (p.crc_computed) {
      out << " (file offset " << Hex(PartitionFileOffset(report.kind, p.record.Address), 6)
          << "): checksum does not match: stored " << Hex(p.record.Crc, 8)
          << ", its 64 KiB block gives " << Hex(*p.crc_computed, 8) << '\n';
    } else {
      out << ": its 64 KiB block is not wholly in the file, so its stored checksum "
          << Hex(p.record.Crc, 8) << " cannot be checked\n";
    }
  }
  // The compressed flag is tested first because the problem text tells of unpacking, which applies
  // to a compressed block alone. An empty problem means that it unpacked.
  if (!report.key_block_compressed) {
    out << "key block: stored uncompressed\n";
  } else if (report.key_block_problem.empty()) {
    out << "key block: compressed, and unpacks to the full 64 KiB\n";
  } else {
    out << "key block: compressed, but cannot be unpacked: " << report.key_block_problem << '\n';
  }
}

}  // namespace flashweld
