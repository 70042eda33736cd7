/*
 * Compares a batch's output folder with the report.csv inside it. CheckBatchFolder reads the
 * report, has its units checked in parallel against the files on disk and, when given a public
 * key, goes on to the signatures of the report and the record files. What is wrong with a unit or
 * a signature is collected as text and does not stop the others, while a report that cannot be
 * read or was cut off ends the check before any unit is looked at. VerdictOf then sums up the
 * collected problems in one line.
 */
#include "parts/BatchFolder.h"

#include <algorithm>
#include <filesystem>

#include "checksum/Crc32Mpeg2.h"
#include "checksum/Sha256.h"
#include "image/Text.h"
#include "parts/ImageReport.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "workflow/BatchJob.h"
#include "workflow/BatchJournal.h"
#include "workflow/BatchUnit.h"
#include "workflow/Parallel.h"

namespace flashweld {

namespace {

// Larger than any report of a batch: some million units.
constexpr std::uint64_t kMaxReport = 1ull << 30;

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

// An output's name from a report: a plain file name in its unit's folder, named as a unit's
// output of its kind. A report that names another file proves nothing about the unit.
bool IsOutputName(const BatchOutput& output) {
  // The suffix table is indexed by the output's kind, so its order has to follow the enum's.
  // Separators and colons are refused because the name is joined to the unit's folder, and a name
  // that is nothing but the suffix is refused too.
  const std::string& name = output.name;
  const std::string_view suffix = kUnitOutputSuffixes[std::size_t(output.kind)];
  return name.find_first_of("/\\:") == std::string::npos && name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Fills one unit's slot. A bad unit name, a failed unit or one that was not run returns early with
// a single problem and no file opened; otherwise each output adds at most one problem, from the
// first check it fails, and the loop goes on to the next.
void CheckUnit(const std::string& dir, const BatchUnitResult& result,
               BatchFolderCheck::Unit& unit) {
  unit.unit = result.unit;
  // Judged before the name becomes part of a path below.
  if (const std::string problem = UnitNameProblem(result.unit); !problem.empty()) {
    unit.problems.push_back("the report's unit " + Quoted(result.unit) + " " + problem);
    return;
  }
  if (result.status == BatchUnitResult::Status::Failed) {
    unit.problems.push_back("the batch failed it: " + result.reason);
    return;
  }
  if (result.status == BatchUnitResult::Status::NotRun) {
    unit.problems.push_back("the batch did not run it: " + result.reason);
    return;
  }
  if (result.outputs.empty()) unit.problems.push_back("the report lists no outputs for it");
  const std::string folder = InFolder(dir, result.unit);
  for (const BatchOutput& output : result.outputs) {
    const std::string path = InFolder(folder, output.name);
    if (!IsOutputName(output)) {
      unit.problems.push_back("the report names " + Quoted(output.name) +
                              ", which is no output of a unit in its folder");
      continue;
    }
    try {
      // The bytes are a view into this ByteFile, so it must live until the last check of this
      // output is done.
      ByteFile file = ByteFile::ReadWhole(path, output.size);
      const std::span<const std::uint8_t> bytes = *file.View();
      if (bytes.size() != output.size) {
        unit.problems.push_back(Quoted(path) + " holds " + std::to_string(bytes.size()) +
                                " bytes; the report says " + std::to_string(output.size));
        continue;
      }
      if (Sha256Hex(bytes) != output.sha256) {
        unit.problems.push_back(Quoted(path) + ": its SHA-256 is not the report's");
        continue;
      }
      const bool merged = output.kind == BatchOutputKind::Merged;
      // A merged image for which the report has no CRC fails as well; testing for that first keeps
      // the empty optional from being read.
      if (merged && (!result.merged_crc || Crc32Mpeg2(bytes) != *result.merged_crc)) {
        unit.problems.push_back(Quoted(path) + ": its CRC-32/MPEG-2 " + Hex(Crc32Mpeg2(bytes), 8) +
                                " is not the report's");
        continue;
      }
      // The image a device is flashed with is checked as verify checks it: the merged image,
      // or the work image of a unit made from a container.
      const bool has_merged =
          std::any_of(result.outputs.begin(), result.outputs.end(),
                      [](const BatchOutput& made) { return made.kind == BatchOutputKind::Merged; });
      if (merged || (output.kind == BatchOutputKind::Work && !has_merged)) {
        // Works on the bytes already read, so the image inspected is the very one whose size and
        // hash matched. With a merged image among the outputs, the work image is only compared by
        // size and hash.
        ByteFile view = ByteFile::Viewing(bytes, path);
        const ImageReport image = InspectImage(view, merged ? ImageKind::Edit : ImageKind::Work);
        if (!image.problem.empty()) {
          unit.problems.push_back(Quoted(path) + ": " + image.problem);
          continue;
        }
        if (const int bad = JudgeImage(image).problems(); bad > 0) {
          unit.problems.push_back(Quoted(path) + ": " + std::to_string(bad) +
                                  (bad == 1 ? " problem" : " problems") +
                                  " found as verify checks an image");
          continue;
        }
      }
      // Reached only when no check above moved on to the next output, so this counts the outputs
      // that passed.
      ++unit.outputs;
    } catch (const IoError& error) {
      // A missing or unreadable output is a problem of this unit and leaves the remaining outputs
      // to be checked.
      unit.problems.push_back(error.what());
    }
  }
}

// Reports failure through the problem text, not by raising IoError: a missing signature file, an
// unreadable signed file and a signature that does not verify all end up there. An empty problem
// means that the signature holds, and only then is the trusted comment set.
BatchFolderCheck::Signature CheckSignature(const std::string& path,
                                           const MinisignPublicKey& public_key) {
  BatchFolderCheck::Signature signature;
  signature.file = path + ".minisig";
  try {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxReport);
    const std::vector<std::uint8_t> minisig = ReadWholeFile(signature.file, 1 << 16);
    const Checked<std::string> comment =
        VerifyMinisignSignature(public_key, bytes, minisig, signature.file);
    if (comment) {
      signature.trusted_comment = *comment;
    } else {
      signature.problem = comment.problem();
    }
  } catch (const IoError& error) {
    signature.problem = error.what();
  }
  return signature;
}

}  // namespace

// Counts units, not problems: a unit with three bad outputs counts once.
std::size_t BatchFolderCheck::UnitsWithProblems() const {
  return std::size_t(std::count_if(units.begin(), units.end(),
                                   [](const Unit& unit) { return !unit.problems.empty(); }));
}

std::size_t BatchFolderCheck::SignatureProblems() const {
  return std::size_t(std::count_if(signatures.begin(), signatures.end(),
                                   [](const Signature& s) { return !s.problem.empty(); }));
}

// Expects the key that CheckBatchFolder was given, since the result does not record whether
// signatures were looked at and the good verdict names the key passed here. With one of three
// units bad and one bad signature the line reads "1 of 3 units differ from the report, 1 signature
// does not hold"; a bad signature alone also fails the folder, with "0 of 3".
BatchFolderCheck::Verdict BatchFolderCheck::VerdictOf(
    const std::string& dir, const std::optional<MinisignPublicKey>& public_key) const {
  const std::size_t bad = UnitsWithProblems();
  const std::size_t bad_signatures = SignatureProblems();
  const std::string count = std::to_string(units.size());
  if (bad > 0 || bad_signatures > 0) {
    std::string line = "\"" + dir + "\": " + std::to_string(bad) + " of " + count +
                       (units.size() == 1 ? " unit differs" : " units differ") + " from the report";
    if (bad_signatures > 0) {
      line += ", " + std::to_string(bad_signatures) +
              (bad_signatures == 1 ? " signature does not hold" : " signatures do not hold");
    }
    return {false, line};
  }
  return {true, "\"" + dir + "\": " + count + (units.size() == 1 ? " unit" : " units") +
                    ", every output as the report has it" +
                    (public_key ? ", report and record signed by key " +
                                      MinisignKeyIdText(public_key->key_id)
                                : std::string())};
}

Checked<BatchFolderCheck> CheckBatchFolder(const std::string& dir,
                                           const std::optional<MinisignPublicKey>& public_key,
                                           unsigned jobs) {
  const std::string folder = WithSeparator(dir);
  const std::string report_path = folder + "report.csv";
  const std::vector<std::uint8_t> bytes = ReadWholeFile(report_path, kMaxReport);
  const Checked<BatchJournal> report = ReadBatchJournal(bytes, report_path);
  if (!report) return Problem{report.problem()};
  // A cut-off report may lack units, and checking just those it still lists could pass an
  // incomplete batch.
  if (report->torn_line) {
    return Problem{report_path + ": line " + std::to_string(*report->torn_line) +
                   " was cut off: the report was never written whole"};
  }
  BatchFolderCheck check;
  // Sized before the workers start: each writes only to its own element, so no lock is needed and
  // the units keep the report's order. A job count of 0 is raised to 1.
  check.units.resize(report->units.size());
  ForEachInParallel(report->units.size(), std::max(1u, jobs),
                    [&](std::size_t i) { CheckUnit(folder, report->units[i], check.units[i]); });
  if (public_key) {
    // The report, and each record there: the whole job's, or each shard's (record.K-of-N.jsonl).
    std::vector<std::string> signed_files = {folder + "report.csv"};
    std::vector<std::string> records;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ToFsPath(folder), error)) {
      const std::string name = FromFsPath(entry.path().filename());
      // The length test lets prefix and suffix share one dot, as in "record.jsonl" with its 12
      // characters, while the shorter "record.json" is left out.
      if (name.rfind("record.", 0) == 0 && name.size() >= 12 &&
          name.compare(name.size() - 6, 6, ".jsonl") == 0) {
        records.push_back(folder + name);
      }
    }
    // Directory order is unspecified; sorting gives the signatures the same order on each run,
    // after the report's own.
    std::sort(records.begin(), records.end());
    // A batch always leaves its record: one gone is as bad as one changed.
    if (records.empty()) records.push_back(folder + "record.jsonl");
    signed_files.insert(signed_files.end(), records.begin(), records.end());
    for (const std::string& file : signed_files) {
      check.signatures.push_back(CheckSignature(file, *public_key));
    }
  }
  return check;
}

}  // namespace flashweld
