#include "workflow/Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <tuple>

#include "checksum/Crc32Mpeg2.h"
#include "checksum/Sha256.h"
#include "dld/DldReader.h"
#include "dld/KeyCompression.h"
#include "dld/PackConfig.h"
#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/ImageTables.h"
#include "image/PartitionTable.h"
#include "image/Text.h"
#include "logo/LogoConversion.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/FolderLock.h"
#include "platform/Identity.h"
#include "platform/Interrupt.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/ProgramDirectory.h"
#include "platform/RefusedInput.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "workflow/BatchJob.h"
#include "workflow/BatchLedger.h"
#include "workflow/BatchRecord.h"
#include "workflow/BatchUnit.h"
#include "workflow/Inputs.h"
#include "workflow/Parallel.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

namespace fs = std::filesystem;

constexpr const char* kReportName = "report.csv";
constexpr const char* kJournalName = "journal.csv";
constexpr const char* kRecordName = "record.jsonl";
constexpr const char* kLockName = "batch.lock";
// A job file of this size would list millions of units.
constexpr std::uint64_t kMaxJobFile = 64ull << 20;
// Some million units' lines.
constexpr std::uint64_t kMaxRecord = 1ull << 30;
// Some ten million keys issued.
constexpr std::uint64_t kMaxLedger = 1ull << 30;
// Larger than any picture a logo is made from, as the packer's inputs are bounded too.
constexpr std::uint64_t kMaxPicture = 1ull << 30;
// The converter's time for one still, as the window's merge allows the packer.
constexpr unsigned kConverterTimeoutMs = 60000;

enum class InputKind { Edit, Picture, Default, Key };

constexpr const char* kColumnOf[] = {"edit", "picture", "default", "key"};

// One distinct input file, read once and made into what every unit that names it takes: an
// edit image (a container converted), a still, a default block or a key block as the image
// stores it. The result lies in the scratch folder; only its name and a few facts stay in
// memory, however many units there are.
struct Prepared {
  InputKind kind = InputKind::Edit;
  std::string path;     // as resolved from the job file's folder
  std::string digest;   // of the file's bytes
  std::string problem;  // the file was refused: the batch does not run
  std::string failure;  // its conversion failed: the units that take it fail
  std::string result;   // the scratch file
  // Another item of the same kind and content, read first: this one takes what it made.
  std::optional<std::size_t> same_as;
  // An edit image's facts.
  bool is_bin = false;
  bool modeid_writable = false;
  std::string manufacturer_text;
  // A picture's.
  std::string framing;
  // A key's: the SHA-256 of the block as the image stores it, which a .bin and a .dld of one
  // key share.
  std::string block_sha256;
};

// Every unit's resolved row: which prepared inputs it takes.
struct Unit {
  const BatchRow* row = nullptr;
  std::size_t edit = 0;
  std::optional<std::size_t> logos[3];
  std::optional<std::size_t> default_block, key_block;
  std::optional<std::string> modeid;  // Latin-1
  std::string inputs_sha256;
  std::size_t row_index = 0;         // its row in the job, from 1
  std::vector<int> shares_key_with;  // the lines of the other units given its key block
  // What the ledger is to get when the unit is made: nothing (it holds the key for the unit
  // already), the key issued, or issued again.
  enum class LedgerIssue { None, Issued, Reissued } ledger_issue = LedgerIssue::None;
};

std::string Lowered(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return text;
}

std::string HexOf(const Sha256::Digest& digest) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

class Batch {
 public:
  explicit Batch(const BatchRequest& request) : request_(request) {
    jobs_ = request.jobs != 0 ? request.jobs : std::max(1u, std::thread::hardware_concurrency());
    program_dir_ = request.program_dir.empty() ? ProgramDirectoryToRead() : request.program_dir;
    out_dir_ =
        WithSeparator(FromFsPath(fs::absolute(ToFsPath(request.out_dir)).lexically_normal()));
    report_.report_path = out_dir_ + ShardName(kReportName);
    report_.journal_path = out_dir_ + ShardName(kJournalName);
    report_.record_path = out_dir_ + ShardName(kRecordName);
    station_ = request.station.empty() ? HostName() : request.station;
    operator_ = request.operator_name.empty() ? UserName() : request.operator_name;
  }
  ~Batch() {
    if (!scratch_.empty()) RemoveFolder(scratch_);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  std::string ShardName(const std::string& name) const {
    return BatchFileName(name, request_.shard);
  }

  BatchReport Run() {
    const std::string job_path =
        FromFsPath(fs::absolute(ToFsPath(request_.job_file)).lexically_normal());
    const std::vector<std::uint8_t> bytes = ReadWholeFile(job_path, kMaxJobFile);
    job_sha256_ = Sha256Hex(bytes);
    job_ = ReadBatchJob(bytes, request_.job_file);
    report_.rows = job_.rows.size();
    // A row's problems hide none of the others: the files of every row are checked too, and all
    // of it is listed at once. A job without rows has nothing more to check.
    report_.problems = job_.problems;
    if (job_.rows.empty()) return Refused();
    job_folder_ = WithSeparator(FromFsPath(ToFsPath(job_path).parent_path()));
    // Another batch into the same folder is found before anything is read or converted.
    if (CheckOutputFolder() && fs::is_directory(ToFsPath(out_dir_)) && !request_.check_only) {
      TakeOutputFolder();
    }
    ReadConfiguration();
    // Those of batches killed before they could remove them would fill the disk over the days.
    RemoveAbandonedScratchFolders();
    scratch_ = CreateScratchFolder();
    ResolveRows();
    ForEachInParallel(prepared_.size(), jobs_, [this](std::size_t i) { Prepare(i); });
    for (Prepared& item : prepared_) {
      if (!item.same_as) continue;
      const Prepared& first = prepared_[*item.same_as];
      item.problem = first.problem;
      item.result = first.result;
      item.is_bin = first.is_bin;
      item.modeid_writable = first.modeid_writable;
      item.manufacturer_text = first.manufacturer_text;
      item.framing = first.framing;
      item.block_sha256 = first.block_sha256;
    }
    CheckRows();
    if (!request_.ledger.empty()) CheckLedger();
    if (!report_.problems.empty() || request_.check_only) return Refused();
    if (request_.join) return Join();
    // A shard checks every row, so that the whole job is refused alike on every machine, and
    // runs its own.
    if (request_.shard) {
      std::erase_if(units_, [this](const Unit& unit) { return !InShard(unit); });
      std::set<std::size_t> own;
      for (const Unit& unit : units_) {
        for (const auto& logo : unit.logos) {
          if (logo) own.insert(*logo);
        }
      }
      std::erase_if(pictures_, [&own](std::size_t picture) { return own.count(picture) == 0; });
    }

    ForEachInParallel(pictures_.size(), jobs_,
                      [this](std::size_t i) { Convert(prepared_[pictures_[i]]); });
    report_.pictures_converted = pictures_.size();
    report_.containers_converted = report_containers_converted_;
    CheckFreeSpace();
    if (!report_.problems.empty()) return std::move(report_);
    StartJournal();
    if (!report_.problems.empty()) return std::move(report_);
    report_.units.resize(units_.size());
    if (request_.progress) request_.progress({0, 0, units_.size()});
    ForEachInParallel(units_.size(), jobs_, [this](std::size_t i) { RunUnit(i); });
    ReportProgress();
    std::string report = BatchJournalHeader();
    for (const BatchUnitResult& unit : report_.units) report += BatchJournalLine(unit);
    WriteNewText(report_.report_path, report);
    if (request_.signing_key) {
      // The record as this run leaves it: every unit's line is in, and the file is still ours.
      record_.reset();
      const std::vector<std::uint8_t> record = ReadWholeFile(report_.record_path, kMaxRecord);
      Sign(report_.report_path,
           std::span(reinterpret_cast<const std::uint8_t*>(report.data()), report.size()));
      Sign(report_.record_path, record);
    }
    return std::move(report_);
  }

 private:
  void Refuse(std::string problem) { report_.problems.push_back(std::move(problem)); }

  // The problems, at most kProblemsOfAKind of each kind listed.
  BatchReport Refused() {
    report_.problems = CappedProblems(std::move(report_.problems));
    return std::move(report_);
  }

  // False, after its problem, when the output folder's name is taken by something else.
  bool CheckOutputFolder() {
    // Without a final separator, which would take a link to its target.
    fs::path out = ToFsPath(request_.out_dir);
    if (!out.has_filename() && out.has_parent_path()) out = out.parent_path();
    std::error_code error;
    const fs::file_status status = fs::status(out, error);
    if (fs::is_symlink(fs::symlink_status(out, error)) && !fs::exists(status)) {
      Refuse(Quoted(request_.out_dir) + " is a link that points nowhere");
      return false;
    }
    if (fs::exists(status) && !fs::is_directory(status)) {
      Refuse(Quoted(request_.out_dir) + " is not a folder");
      return false;
    }
    return true;
  }

  // Two batches writing one folder would mix their journals and units.
  void TakeOutputFolder() {
    if (folder_lock_) return;
    std::string why;
    folder_lock_ = FolderLock::Acquire(out_dir_ + ShardName(kLockName), why);
    if (!folder_lock_) throw IoError(Quoted(out_dir_) + ": " + why);
  }

  void ReadConfiguration() {
    const std::string config_path = ConfigPath();
    try {
      const std::vector<std::uint8_t> text = ReadWholeFile(config_path, 1 << 20);
      config_ = ParsePackConfig(std::string(text.begin(), text.end()), config_path);
      config_sha256_ = Sha256Hex(text);
    } catch (const std::exception& error) {
      Refuse(error.what());
    }
    converter_ = FindProgram("stillconv.exe", program_dir_).value_or(std::string());
  }

  std::string Resolved(const std::string& cell) const {
    const fs::path path = ToFsPath(cell);
    return FromFsPath(
        (path.is_absolute() ? path : ToFsPath(job_folder_) / path).lexically_normal());
  }

  std::size_t PreparedFor(InputKind kind, const std::string& cell) {
    const std::string path = Resolved(cell);
    const auto [it, fresh] = by_path_.emplace(std::pair(int(kind), path), prepared_.size());
    if (fresh) {
      Prepared item;
      item.kind = kind;
      item.path = path;
      prepared_.push_back(std::move(item));
    }
    return it->second;
  }

  void ResolveRows() {
    std::size_t index = 0;
    for (const BatchRow& row : job_.rows) {
      ++index;
      if (row.edit.empty()) continue;  // its problem is listed already
      Unit unit;
      unit.row = &row;
      unit.row_index = index;
      unit.edit = PreparedFor(InputKind::Edit, row.edit);
      const std::optional<std::string>* const logos[] = {&row.boot, &row.menu, &row.radio};
      for (int k = 0; k < 3; ++k) {
        if (*logos[k]) unit.logos[k] = PreparedFor(InputKind::Picture, **logos[k]);
      }
      if (row.default_file) unit.default_block = PreparedFor(InputKind::Default, *row.default_file);
      if (row.key_file) unit.key_block = PreparedFor(InputKind::Key, *row.key_file);
      units_.push_back(std::move(unit));
    }
  }

  // Reads one distinct input and checks it as the window's choice of it would; what it becomes
  // goes to the scratch folder, once per distinct content.
  void Prepare(std::size_t index) {
    Prepared& item = prepared_[index];
    try {
      // A picture is never held whole (it may be a gigabyte, on every job thread): its content
      // is known by a digest read in steps, and only what a logo is made of is decoded, as a
      // pick in the window does.
      std::vector<std::uint8_t> bytes;
      if (item.kind == InputKind::Picture) {
        item.digest = FileDigest(item.path, kMaxPicture);
      } else {
        bytes = ReadWholeFile(item.path, kMaxContainerSize);
        item.digest = Sha256Hex(bytes);
      }
      {
        // The extension decides how a file is read, so it is part of what makes it the same.
        const auto dot = item.path.find_last_of('.');
        const std::string how =
            dot == std::string::npos ? std::string() : Lowered(item.path.substr(dot));
        const std::lock_guard lock(scratch_mutex_);
        const auto [first, fresh] =
            by_content_.emplace(std::tuple(int(item.kind), item.digest, how), index);
        if (!fresh) {
          item.same_as = first->second;
          return;
        }
      }
      if (ExtensionEqualsIgnoringCase(item.path, ".dld")) ++report_containers_converted_;
      const std::string base = scratch_ + kColumnOf[int(item.kind)] + "-" + item.digest;
      switch (item.kind) {
        case InputKind::Edit: PrepareEdit(item, bytes, base); break;
        case InputKind::Picture: PreparePicture(item, base); break;
        case InputKind::Default:
        case InputKind::Key: PrepareBlock(item, bytes, base); break;
      }
    } catch (const RefusedInput& error) {
      item.problem = error.what();
    } catch (const IoError& error) {
      item.problem = error.what();
    }
  }

  static void Keep(Prepared& item, const std::string& result, std::span<const std::uint8_t> bytes) {
    item.result = result;
    WriteFileInOneStep(result, [&](ByteFile& file) {
      file.WriteAt(0, bytes);
      return true;
    });
  }

  void PrepareEdit(Prepared& item, const std::vector<std::uint8_t>& bytes,
                   const std::string& base) {
    const Checked<AcceptedEditImage> accepted = AcceptEditImage(bytes, item.path);
    if (!accepted) {
      item.problem = OnOneLine(accepted.problem());
      return;
    }
    item.is_bin = accepted->is_bin;
    ByteFile view = ByteFile::Viewing(accepted->image, item.path);
    ImageTables tables;
    LoadDirectory(tables, view, {});
    item.modeid_writable = HasWritableModelId(tables);
    item.manufacturer_text =
        ManufacturerDataText(ReadPartitionData(view, ImageKind::Edit)->manufacturer);
    Keep(item, base + ".bin", accepted->image);
  }

  // The SHA-256 of a file read in steps of a megabyte; raises IoError as ReadWholeFile does.
  static std::string FileDigest(const std::string& path, std::uint64_t max_size) {
    ByteFile file = ByteFile::OpenForReading(path);
    const std::uint64_t size = file.SizeAtMost(max_size);
    Sha256 sha;
    std::vector<std::uint8_t> step(std::size_t{1} << 20);
    for (std::uint64_t at = 0; at < size;) {
      const std::size_t read = file.ReadAt(at, step);
      if (read == 0) break;
      sha.Update(std::span(step).first(read));
      at += read;
    }
    return HexOf(sha.Finish());
  }

  void PreparePicture(Prepared& item, const std::string& base) {
    const bool jpeg = ExtensionEqualsIgnoringCase(item.path, ".jpg");
    const std::string bitmap_path = base + (jpeg ? "-j" : "-b") + ".bmp";
    const Checked<AcceptedLogo> accepted = AcceptLogoFile(item.path, bitmap_path);
    if (!accepted) {
      item.problem = OnOneLine(accepted.problem());
      return;
    }
    item.framing = accepted->framing;
    Keep(item, bitmap_path, accepted->picture.canvas_part.Encode());
  }

  void PrepareBlock(Prepared& item, const std::vector<std::uint8_t>& bytes,
                    const std::string& base) {
    const bool key = item.kind == InputKind::Key;
    const std::uint32_t size = key ? kKeyBlock.size : kDefaultBlock.size;
    const Checked<AcceptedBlock> accepted =
        AcceptBlock(bytes, item.path, key ? BlockKind::Key : BlockKind::Default);
    if (!accepted) {
      item.problem = OnOneLine(accepted.problem());
      return;
    }
    std::vector<std::uint8_t> block = accepted->bytes;
    if (block.size() < size) {
      item.problem = std::string(key ? kMsgReadKeyFailed : kMsgReadDefaultFailed) + " (" +
                     Quoted(item.path) + " gives fewer than " + std::to_string(size) + " bytes)";
      return;
    }
    block.resize(size);
    if (key) {
      const Checked<StoredKeyBlock> stored = KeyBlockToStore(block);
      if (!stored) {
        item.problem = std::string(kMsgReadKeyFailed) + " (" + Quoted(item.path) + ": " +
                       stored.problem() + ")";
        return;
      }
      block = stored->block;
      item.block_sha256 = Sha256Hex(block);
    }
    Keep(item, base + ".bin", block);
  }

  // Every row's problems, the files' among them, before anything is written, in the job's order.
  void CheckRows() {
    std::multimap<int, std::string> found;
    const auto refuse = [&found](int line, std::string problem) {
      found.emplace(line, std::move(problem));
    };
    std::map<std::size_t, std::vector<int>> lines_of;  // a refused file, the rows naming it
    for (const Unit& unit : units_) {
      const std::size_t picks[] = {unit.edit};
      std::vector<std::size_t> items(std::begin(picks), std::end(picks));
      for (const auto& logo : unit.logos) {
        if (logo) items.push_back(*logo);
      }
      if (unit.default_block) items.push_back(*unit.default_block);
      if (unit.key_block) items.push_back(*unit.key_block);
      for (const std::size_t item : items) {
        if (!prepared_[item].problem.empty()) lines_of[item].push_back(unit.row->line);
      }
    }
    for (const auto& [item, lines] : lines_of) {
      std::string also;
      for (std::size_t i = 1; i < lines.size() && i <= 5; ++i) {
        also += (i == 1 ? " (also on line " : ", ") + std::to_string(lines[i]);
      }
      if (lines.size() > 6) also += " and " + std::to_string(lines.size() - 6) + " more";
      if (!also.empty()) also += ")";
      refuse(lines.front(), request_.job_file + ": line " + std::to_string(lines.front()) +
                                ", column \"" + ColumnName(item, lines.front()) +
                                "\": " + prepared_[item].problem + also);
    }
    for (Unit& unit : units_) {
      const BatchRow& row = *unit.row;
      const std::string where = request_.job_file + ": line " + std::to_string(row.line);
      const Prepared& edit = prepared_[unit.edit];
      if (row.modeid) {
        const ModeIdCheck check = ValidateModeId(*row.modeid);
        if (check.verdict == ModeIdCheck::Verdict::NotLatin1) {
          refuse(row.line, where + ", column \"modeid\": " + check.problem);
        } else if (check.verdict == ModeIdCheck::Verdict::TooLong) {
          refuse(row.line, where +
                               ", column \"modeid\": takes at most 20 characters, as the "
                               "ModeID field does");
        } else if (edit.problem.empty() && !edit.modeid_writable) {
          refuse(row.line, where + ", column \"modeid\": " + Quoted(edit.path) +
                               " has no \"modelid\" entry among entries 1 and up: a ModeID "
                               "cannot be stored");
        } else {
          unit.modeid = check.latin1;
        }
      }
      if (edit.problem.empty() && !edit.is_bin && !request_.outputs.work &&
          !request_.outputs.container) {
        refuse(row.line, where + ", column \"edit\": " + Quoted(edit.path) +
                             " is a container, which makes no merged image: --outputs asks for "
                             "nothing else");
      }
      if (!row.boot && !row.menu && !row.radio && !row.default_file && !row.key_file &&
          !row.modeid) {
        refuse(row.line, where + ": nothing to merge: no file is given and no ModeID");
      }
      for (const auto& logo : unit.logos) {
        if (logo) pictures_.push_back(*logo);
      }
    }
    CheckSharedKeys(refuse);
    for (auto& [line, problem] : found) Refuse(std::move(problem));
    if (!pictures_.empty() && converter_.empty()) {
      Refuse("the converter \"stillconv\" is neither in " + Quoted(program_dir_) + " nor on PATH");
    }
    // One conversion per distinct picture, whatever its names.
    std::map<std::string, std::size_t> by_result;
    std::vector<std::size_t> distinct;
    for (const std::size_t picture : pictures_) {
      if (by_result.emplace(prepared_[picture].result, picture).second) distinct.push_back(picture);
    }
    for (Unit& unit : units_) {
      for (auto& logo : unit.logos) {
        if (logo) logo = by_result.at(prepared_[*logo].result);
      }
      unit.inputs_sha256 = InputsDigest(unit);
    }
    pictures_ = std::move(distinct);
  }

  // Two units given one key block is the mistake that ruins a unit: both answer to one key.
  // Blocks are compared as the image stores them, so a .bin and a .dld of one key are one key.
  // Units without a key cell keep their edit image's key, which this batch does not issue.
  template <typename Refuse>
  void CheckSharedKeys(const Refuse& refuse) {
    std::map<std::string, std::vector<Unit*>> by_block;
    for (Unit& unit : units_) {
      if (!unit.key_block) continue;
      const std::string& block = prepared_[*unit.key_block].block_sha256;
      if (!block.empty()) by_block[block].push_back(&unit);
    }
    for (auto& [block, sharing] : by_block) {
      if (sharing.size() < 2) continue;
      if (request_.allow_shared_keys) {
        for (Unit* unit : sharing) {
          for (const Unit* other : sharing) {
            if (other != unit) unit->shares_key_with.push_back(other->row->line);
          }
        }
        continue;
      }
      const Unit& first = *sharing.front();
      for (std::size_t i = 1; i < sharing.size(); ++i) {
        const Unit& unit = *sharing[i];
        const std::string& path = prepared_[*unit.key_block].path;
        const std::string& first_path = prepared_[*first.key_block].path;
        refuse(unit.row->line,
               request_.job_file + ": line " + std::to_string(unit.row->line) +
                   ", column \"key\": the unit \"" + unit.row->unit +
                   "\" would be given the key block of line " + std::to_string(first.row->line) +
                   " (unit \"" + first.row->unit + "\"" +
                   (path == first_path ? "" : ", from " + Quoted(first_path)) +
                   "); two units must not share one key (--allow-shared-keys allows it for a "
                   "model that does)");
      }
    }
  }

  // The ledger, taken for the whole run, gives each key block to the units it was issued to: a
  // row whose key block it gives only to other units is refused, naming the last of them and
  // when, unless --reissue names the row's unit. A key's own unit may take it again.
  void CheckLedger() {
    const std::string& path = request_.ledger;
    std::string why;
    bool held = false;
    ledger_lock_ = FolderLock::Acquire(path + ".lock", why, &held);
    if (!ledger_lock_) {
      Refuse("the ledger " + Quoted(path) + " cannot be taken: " + why +
             (held ? "; a ledger serves one batch at a time" : ""));
      return;
    }
    std::vector<LedgerEntry> entries;
    if (FileExists(path)) {
      const std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxLedger);
      Checked<std::vector<LedgerEntry>> read = ReadBatchLedger(bytes, path);
      if (!read) {
        Refuse(read.problem());
        return;
      }
      entries = std::move(*read);
    }
    std::map<std::string, std::vector<const LedgerEntry*>> by_block;
    for (const LedgerEntry& entry : entries) by_block[entry.key_block_sha256].push_back(&entry);
    std::set<std::string> reissue, reissued;
    for (const std::string& unit : request_.reissue) reissue.insert(UnitKey(unit));
    for (Unit& unit : units_) {
      if (!unit.key_block) continue;
      const Prepared& key = prepared_[*unit.key_block];
      if (key.block_sha256.empty()) continue;  // refused already
      const std::string own = UnitKey(unit.row->unit);
      const auto found = by_block.find(key.block_sha256);
      if (found == by_block.end()) {
        unit.ledger_issue = Unit::LedgerIssue::Issued;
        continue;
      }
      const auto& given = found->second;
      if (std::any_of(given.begin(), given.end(),
                      [&own](const LedgerEntry* entry) { return UnitKey(entry->unit) == own; })) {
        continue;
      }
      if (reissue.count(own) != 0) {
        unit.ledger_issue = Unit::LedgerIssue::Reissued;
        reissued.insert(own);
        continue;
      }
      const LedgerEntry& last = *given.back();
      Refuse(request_.job_file + ": line " + std::to_string(unit.row->line) +
             ", column \"key\": the key block of " + Quoted(key.path) + " was issued to unit \"" +
             last.unit + "\" at " + last.time + ", as the ledger " + Quoted(path) +
             " says; --reissue " + unit.row->unit + " issues it to this unit again");
    }
    for (const std::string& unit : request_.reissue) {
      if (reissued.count(UnitKey(unit)) == 0) {
        report_.notes.push_back("--reissue \"" + unit +
                                "\": no row of the job gives that unit a key block the ledger "
                                "issued to another; nothing is re-issued for it");
      }
    }
  }

  std::string ColumnName(std::size_t item, int line) const {
    if (prepared_[item].kind != InputKind::Picture) return kColumnOf[int(prepared_[item].kind)];
    for (const Unit& unit : units_) {
      if (unit.row->line != line) continue;
      const char* const names[] = {"boot", "menu", "radio"};
      for (int k = 0; k < 3; ++k) {
        if (unit.logos[k] == item) return names[k];
      }
    }
    return "boot";
  }

  // What a unit's outputs follow from: its row and the contents of its files.
  std::string InputsDigest(const Unit& unit) const {
    Sha256 sha;
    const auto add = [&sha](const std::string& text) {
      sha.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      sha.Update(std::span(reinterpret_cast<const std::uint8_t*>("\n"), 1));
    };
    add(FileNamePart(prepared_[unit.edit].path));
    add(prepared_[unit.edit].digest);
    for (const auto& logo : unit.logos) {
      // A picture is known by its content and how it is decoded.
      add(logo ? prepared_[*logo].digest + FileNamePart(prepared_[*logo].result) : "-");
    }
    add(unit.default_block ? prepared_[*unit.default_block].digest : "-");
    add(unit.key_block ? prepared_[*unit.key_block].digest : "-");
    add(unit.modeid ? "=" + *unit.modeid : "-");
    add(config_sha256_);
    return HexOf(sha.Finish());
  }

  std::string ConfigPath() const { return program_dir_ + kPackerConfigName; }

  void Convert(Prepared& picture) {
    std::string error;
    const std::string bitmap = FileNamePart(picture.result);
    const auto converter = StartHidden({converter_, "-c", bitmap}, scratch_, &error);
    if (!converter) {
      picture.failure = "the converter " + Quoted(converter_) + " could not be started: " + error;
      return;
    }
    if (!converter->WaitFor(kConverterTimeoutMs)) converter->Kill();
    const std::string still = picture.result.substr(0, picture.result.size() - 4) + ".m2v";
    if (const std::string why = converter->Describe(); !why.empty() || !FileExists(still)) {
      picture.failure = "the converter failed on " + Quoted(picture.path) + ": " +
                        (why.empty() ? "it wrote no still" : why);
      return;
    }
    const std::int32_t size = FileSizeOf(still);
    if (size < WaitingRule::kSmallestResult || size > WaitingRule::kLargestResult) {
      picture.failure = std::string(kMsgLogoSizeWrong) + " (" + Quoted(picture.path) + " makes a " +
                        std::to_string(size) + "-byte still; a logo holds 1 to " +
                        std::to_string(WaitingRule::kLargestResult) + ")";
      return;
    }
    picture.result = still;
  }

  // A job that cannot fit on the disk would fail unit after unit: it is refused before any unit
  // runs. Each unit's outputs are known in size but for its container, which is about what its
  // edit image's unchanged work image packs to; outputs that a unit replaces give their room
  // back, and each job thread needs one unit's room more while it writes beside the names.
  void CheckFreeSpace() {
    std::map<std::size_t, std::uint64_t> unit_bytes;  // by edit image
    std::uint64_t needed = 0;
    std::uint64_t largest = 0;
    for (const Unit& unit : units_) {
      auto [it, fresh] = unit_bytes.emplace(unit.edit, 0);
      if (fresh) {
        const Prepared& edit = prepared_[unit.edit];
        const OutputList outputs = ChosenOutputs(unit);
        for (const auto& [kind, name] : outputs) {
          if (kind == BatchOutputKind::Work) it->second += kWorkImageSize;
          if (kind == BatchOutputKind::Merged) it->second += kMergedBinSize;
          if (kind == BatchOutputKind::Container) {
            it->second +=
                PackWithConfig(ParseManufacturerData(edit.manufacturer_text, kMfgInfoName), config_,
                               WorkImageOf(EditImage(edit)), OutputNames(unit)[0], ConfigPath(),
                               &packed_partitions_)
                    .size();
          }
        }
      }
      needed += it->second;
      largest = std::max(largest, it->second);
      for (const auto& [kind, name] : ChosenOutputs(unit)) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(ToFsPath(UnitFolder(unit) + "/" + name), error);
        if (!error) needed -= std::min<std::uint64_t>(needed, size);
      }
    }
    needed +=
        largest * jobs_ + (std::uint64_t(units_.size()) + 1) * 2 * 1024;  // the journal, the report
    fs::path existing = ToFsPath(out_dir_);
    std::error_code error;
    while (!fs::exists(existing, error) && existing.has_parent_path() &&
           existing.parent_path() != existing) {
      existing = existing.parent_path();
    }
    const fs::space_info space = fs::space(existing, error);
    if (error || space.available >= needed) return;
    const auto megabytes = [](std::uint64_t bytes) {
      return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
    };
    Refuse(Quoted(request_.out_dir) + ": the job writes about " + megabytes(needed) + " and " +
           megabytes(space.available) + " are free there");
  }

  void StartJournal() {
    std::error_code error;
    fs::create_directories(ToFsPath(out_dir_), error);
    if (error) {
      throw IoError("Cannot make the folder " + Quoted(out_dir_) + ": " + error.message());
    }
    TakeOutputFolder();
    // What a killed run of this folder was writing (its report, a journal rewritten): no run
    // works here now.
    RemoveLeftoverTemporaryFiles(out_dir_);
    if (request_.resume) {
      ReadJournal();
      if (!report_.problems.empty()) return;
    }
    if (!request_.resume || !FileExists(report_.journal_path)) {
      WriteNewText(report_.journal_path, BatchJournalHeader());
    }
    journal_ = std::make_unique<ByteFile>(ByteFile::Open(report_.journal_path));
    journal_end_ = journal_->Size();
    StartRecord();
    if (ledger_lock_) {
      if (!FileExists(request_.ledger)) WriteNewText(request_.ledger, BatchLedgerHeader());
      ledger_ = std::make_unique<ByteFile>(ByteFile::Open(request_.ledger));
      ledger_end_ = ledger_->Size();
    }
  }

  // path.minisig: the signature of bytes, path's content, whose trusted comment (signed too)
  // says when, which file and from which job.
  void Sign(const std::string& path, std::span<const std::uint8_t> bytes) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const Checked<std::string> signature = MinisignSignature(
        *request_.signing_key, bytes,
        "timestamp:" + std::to_string(now.count()) + "\tfile:" + FileNamePart(path) +
            "\thashed\tjob_sha256:" + job_sha256_);
    if (!signature) throw IoError("Cannot sign " + Quoted(path) + ": " + signature.problem());
    WriteNewText(path + ".minisig", *signature);
    report_.signatures.push_back(path + ".minisig");
  }

  static void WriteNewText(const std::string& path, const std::string& text) {
    WriteFileInOneStep(path, [&text](ByteFile& file) {
      file.WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      return true;
    });
  }

  void Append(ByteFile& file, std::uint64_t& end, const std::string& text) {
    file.WriteAt(end, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    end += text.size();
  }

  // The record is appended to, never rewritten: only a last line cut off (by a full disk, a
  // kill) is taken away, as no reader could take it for a unit's line.
  void StartRecord() {
    if (!FileExists(report_.record_path)) {
      WriteFileInOneStep(report_.record_path, [](ByteFile&) { return true; });
    }
    record_ = std::make_unique<ByteFile>(ByteFile::Open(report_.record_path));
    record_end_ = record_->Size();
    std::uint64_t whole = record_end_;
    std::vector<std::uint8_t> tail(4096);
    while (whole > 0) {
      const std::uint64_t from = whole > tail.size() ? whole - tail.size() : 0;
      const std::size_t read = record_->ReadAt(from, std::span(tail).first(whole - from));
      const auto end = std::find(tail.rbegin() + std::ptrdiff_t(tail.size() - read), tail.rend(),
                                 std::uint8_t('\n'));
      if (end != tail.rend()) {
        whole = from + std::uint64_t(tail.rend() - end);
        break;
      }
      whole = from;
    }
    if (whole != record_end_) {
      report_.notes.push_back(report_.record_path + ": its last line was cut off, as by a full " +
                              "disk or a kill, and is dropped");
      record_->Truncate(whole);
      record_end_ = whole;
    }
  }

  std::string RecordLine(const Unit& unit, const BatchUnitResult& result,
                         const std::string& time) const {
    BatchRecordEntry entry;
    entry.time = time;
    entry.line = unit.row->line;
    entry.result = &result;
    entry.tool_version = FLASHWELD_VERSION;
    entry.job_sha256 = job_sha256_;
    entry.station = station_;
    entry.operator_name = operator_;
    const BatchRow& row = *unit.row;
    const auto add = [&](const char* column, const std::optional<std::string>& file,
                         std::optional<std::size_t> item) {
      if (!file || !item) return;
      entry.inputs.push_back(
          {column, *file, prepared_[*item].digest, prepared_[*item].block_sha256});
    };
    add("edit", row.edit, unit.edit);
    add("boot", row.boot, unit.logos[0]);
    add("menu", row.menu, unit.logos[1]);
    add("radio", row.radio, unit.logos[2]);
    add("default", row.default_file, unit.default_block);
    add("key", row.key_file, unit.key_block);
    entry.modeid = row.modeid;
    return BatchRecordLine(entry);
  }

  // The journal's last word on each unit. One that cannot be read is a problem that names it:
  // a resume that silently redid every unit could cost hours. A last line cut off (by a full
  // disk, a kill) is dropped, and the journal is written again without it, so that this run's
  // lines start on a line of their own.
  void ReadJournal() {
    if (!FileExists(report_.journal_path)) return;
    const std::vector<std::uint8_t> bytes = ReadWholeFile(report_.journal_path, kMaxJobFile);
    const Checked<BatchJournal> journal = ReadBatchJournal(bytes, report_.journal_path);
    if (!journal) {
      Refuse(journal.problem() + "; without --resume a new journal is started");
      return;
    }
    for (const BatchUnitResult& unit : journal->units) journaled_[UnitKey(unit.unit)] = unit;
    if (journal->torn_line) {
      report_.notes.push_back(report_.journal_path + ": line " +
                              std::to_string(*journal->torn_line) +
                              " was cut off, as by a full disk or a kill, and is dropped");
      WriteFileInOneStep(report_.journal_path, [&](ByteFile& file) {
        file.WriteAt(0, std::span(bytes).first(journal->whole_size));
        return true;
      });
    }
  }

  std::vector<std::string> OutputNames(const Unit& unit) const {
    return UnitOutputNames(prepared_[unit.edit].path, prepared_[unit.edit].is_bin);
  }

  // The outputs the batch writes for a unit: those its edit image makes that --outputs chose.
  using OutputList = std::vector<std::pair<BatchOutputKind, std::string>>;
  OutputList ChosenOutputs(const Unit& unit) const {
    const std::vector<std::string> names = OutputNames(unit);
    OutputList chosen;
    for (std::size_t o = 0; o < names.size(); ++o) {
      if (request_.outputs.Has(BatchOutputKind(o)))
        chosen.emplace_back(BatchOutputKind(o), names[o]);
    }
    return chosen;
  }

  // A unit that an earlier run made from the same inputs, kept only when the exact outputs those
  // inputs make are in its folder with the journal's sizes and SHA-256; the merged image's CRC is
  // computed again from the file, never taken from the journal.
  std::optional<BatchUnitResult> KeptUnit(const Unit& unit) const {
    const auto it = journaled_.find(UnitKey(unit.row->unit));
    if (it == journaled_.end()) return std::nullopt;
    const BatchUnitResult& done = it->second;
    if (done.status == BatchUnitResult::Status::Failed ||
        done.status == BatchUnitResult::Status::NotRun ||
        done.inputs_sha256 != unit.inputs_sha256) {
      return std::nullopt;
    }
    std::optional<BatchUnitResult> kept = ProvenUnit(unit, done);
    if (kept) kept->status = BatchUnitResult::Status::Kept;
    return kept;
  }

  // What done says of a unit, when exactly the outputs the unit's inputs make are in its folder
  // with done's sizes and SHA-256; the merged image's CRC computed again from the file.
  // With any_choice, the outputs may be any of those the unit's inputs make (a join takes
  // what the shards chose).
  std::optional<BatchUnitResult> ProvenUnit(const Unit& unit, const BatchUnitResult& done,
                                            bool any_choice = false) const {
    OutputList chosen = ChosenOutputs(unit);
    if (any_choice) {
      const std::vector<std::string> names = OutputNames(unit);
      chosen.clear();
      for (std::size_t o = 0; o < names.size(); ++o) {
        if (std::any_of(done.outputs.begin(), done.outputs.end(),
                        [o](const BatchOutput& made) { return made.kind == BatchOutputKind(o); })) {
          chosen.emplace_back(BatchOutputKind(o), names[o]);
        }
      }
      if (chosen.empty()) return std::nullopt;
    }
    if (done.outputs.size() != chosen.size()) return std::nullopt;
    BatchUnitResult kept;
    kept.unit = unit.row->unit;
    kept.status = done.status;
    kept.reason = done.reason;
    kept.inputs_sha256 = unit.inputs_sha256;
    for (std::size_t o = 0; o < chosen.size(); ++o) {
      const BatchOutput& output = done.outputs[o];
      if (output.kind != chosen[o].first || output.name != chosen[o].second) return std::nullopt;
      try {
        const std::vector<std::uint8_t> bytes =
            ReadWholeFile(UnitFolder(unit) + "/" + output.name, output.size);
        if (bytes.size() != output.size || Sha256Hex(bytes) != output.sha256) return std::nullopt;
        if (output.kind == BatchOutputKind::Merged) kept.merged_crc = Crc32Mpeg2(bytes);
      } catch (const IoError&) {
        return std::nullopt;
      }
      kept.outputs.push_back(output);
    }
    return kept;
  }

  std::string UnitFolder(const Unit& unit) const { return out_dir_ + unit.row->unit; }

  unsigned ShardOf(const Unit& unit, unsigned count) const {
    return unsigned((unit.row_index - 1) % count) + 1;
  }
  bool InShard(const Unit& unit) const {
    return !request_.shard || ShardOf(unit, request_.shard->count) == request_.shard->index;
  }

  // The shards' reports in the folder, by their index: those of one split of the job.
  std::map<unsigned, std::string> ShardReports(unsigned& count) {
    std::map<unsigned, std::map<unsigned, std::string>> by_split;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(ToFsPath(out_dir_), error)) {
      const std::string name = FromFsPath(entry.path().filename());
      unsigned index = 0, of = 0;
      char tail[8] = {};
      if (std::sscanf(name.c_str(), "report.%u-of-%u.cs%1[v]", &index, &of, tail) == 3 &&
          name == "report." + std::to_string(index) + "-of-" + std::to_string(of) + ".csv" &&
          index >= 1 && index <= of) {
        by_split[of][index] = FromFsPath(entry.path());
      }
    }
    if (by_split.size() > 1) {
      std::string splits;
      for (const auto& [of, reports] : by_split) {
        splits += (splits.empty() ? "" : ", ") + std::to_string(of);
      }
      report_.not_made.push_back(Quoted(out_dir_) + " holds the reports of jobs split " +
                                 "in different numbers of shards (" + splits +
                                 "): remove those of an old split");
      return {};
    }
    if (by_split.empty()) {
      report_.not_made.push_back(Quoted(out_dir_) + " holds no shard's report " +
                                 "(report.K-of-N.csv): run the shards first");
      return {};
    }
    count = by_split.begin()->first;
    for (unsigned k = 1; k <= count; ++k) {
      if (by_split.begin()->second.count(k) == 0) {
        report_.not_made.push_back("shard " + std::to_string(k) + " of " + std::to_string(count) +
                                   " has no report in " + Quoted(out_dir_) + ": it has not ended");
      }
    }
    return by_split.begin()->second;
  }

  // The shards' units put together as one run of the whole job would report them, when each row
  // was made once, by its shard, from the job's inputs as they are now, and its outputs are in
  // its folder as the shard's report has them.
  BatchReport Join() {
    TakeOutputFolder();
    unsigned count = 0;
    const std::map<unsigned, std::string> reports = ShardReports(count);
    std::map<std::string, std::pair<unsigned, BatchUnitResult>> made;
    for (const auto& [index, path] : reports) {
      const std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxJobFile);
      Checked<BatchJournal> shard = ReadBatchJournal(bytes, path);
      if (!shard || shard->torn_line) {
        report_.not_made.push_back(shard ? path + ": cut off" : shard.problem());
        continue;
      }
      for (BatchUnitResult& unit : shard->units) {
        const auto [it, fresh] = made.try_emplace(UnitKey(unit.unit), index, unit);
        if (!fresh) {
          report_.not_made.push_back("unit \"" + unit.unit + "\" is in the reports of shards " +
                                     std::to_string(it->second.first) + " and " +
                                     std::to_string(index));
        }
      }
      ++report_.shards_joined;
    }
    if (!report_.not_made.empty()) return std::move(report_);
    for (const Unit& unit : units_) {
      const unsigned shard = ShardOf(unit, count);
      const std::string where = request_.job_file + ": line " + std::to_string(unit.row->line) +
                                ", unit \"" + unit.row->unit + "\": ";
      const auto it = made.find(UnitKey(unit.row->unit));
      if (it == made.end() || it->second.first != shard) {
        report_.not_made.push_back(where + "not in the report of shard " + std::to_string(shard) +
                                   " of " + std::to_string(count));
        continue;
      }
      const BatchUnitResult& done = it->second.second;
      if (done.status == BatchUnitResult::Status::Failed ||
          done.status == BatchUnitResult::Status::NotRun) {
        report_.not_made.push_back(where + StatusName(done.status) + " in shard " +
                                   std::to_string(shard) + ": " + done.reason);
      } else if (done.inputs_sha256 != unit.inputs_sha256) {
        report_.not_made.push_back(where + "made from other inputs than the job names now");
      } else if (auto proven = ProvenUnit(unit, done, true)) {
        report_.units.push_back(std::move(*proven));
      } else {
        report_.not_made.push_back(where + "its outputs are not in its folder as shard " +
                                   std::to_string(shard) + "'s report has them");
      }
    }
    if (!report_.not_made.empty()) {
      report_.units.clear();
      return std::move(report_);
    }
    std::string report = BatchJournalHeader();
    for (const BatchUnitResult& unit : report_.units) report += BatchJournalLine(unit);
    WriteNewText(report_.report_path, report);
    if (request_.signing_key) {
      Sign(report_.report_path,
           std::span(reinterpret_cast<const std::uint8_t*>(report.data()), report.size()));
    }
    return std::move(report_);
  }

  void RunUnit(std::size_t index) {
    const Unit& unit = units_[index];
    BatchUnitResult result;
    if (request_.stop.stop_requested()) {
      result.unit = unit.row->unit;
      result.status = BatchUnitResult::Status::NotRun;
      result.reason = "the batch was stopped before this unit started";
      result.inputs_sha256 = unit.inputs_sha256;
      {
        const std::lock_guard lock(journal_mutex_);
        Append(*record_, record_end_,
               RecordLine(unit, result, IsoUtcTime(std::chrono::system_clock::now())));
        report_.units[index] = std::move(result);
        ++done_;
        ++not_run_;
        Progressed(index);
      }
      ReportProgress();
      return;
    }
    if (request_.resume) {
      if (auto kept = KeptUnit(unit)) result = std::move(*kept);
    }
    Pending files;
    const auto fail = [&result](std::string reason) {
      result.reason = std::move(reason);
      result.status = BatchUnitResult::Status::Failed;
      result.outputs.clear();
      result.merged_crc.reset();
    };
    if (result.status != BatchUnitResult::Status::Kept) {
      result.unit = unit.row->unit;
      result.inputs_sha256 = unit.inputs_sha256;
      try {
        files = MergeUnit(unit, result);
      } catch (const std::bad_alloc&) {
        result.reason = "out of memory";
      } catch (const std::exception& error) {
        result.reason = error.what();
      }
      if (!result.reason.empty()) fail(result.reason);
    }
    // One step for an interrupt: the outputs take their names, whatever an earlier run left
    // beside them goes, and the journal says so; the unit's folder then holds exactly what the
    // report lists for it.
    const InterruptHeldOff held;
    try {
      for (auto& file : files) file->Commit();
    } catch (const std::exception& error) {
      fail(error.what());
    }
    std::set<std::string> keep;
    for (const BatchOutput& output : result.outputs) keep.insert(output.name);
    // What a killed run was writing there; no other run works in this folder now.
    RemoveLeftoverTemporaryFiles(UnitFolder(unit));
    try {
      if (RemoveOtherOutputs(UnitFolder(unit), keep) != 0 &&
          result.status == BatchUnitResult::Status::Failed) {
        result.reason += " (the outputs of an earlier run in its folder were removed)";
      }
    } catch (const std::exception& error) {
      fail("its folder's earlier outputs could not be removed: " + std::string(error.what()));
      RemoveOtherOutputs(UnitFolder(unit), {}, std::nothrow);
    }
    if (!unit.shares_key_with.empty() && result.status != BatchUnitResult::Status::Failed) {
      std::string lines;
      for (const int line : unit.shares_key_with) {
        lines += (lines.empty() ? "" : ", ") + std::to_string(line);
      }
      result.reason = "shares its key block with line" +
                      std::string(unit.shares_key_with.size() == 1 ? " " : "s ") + lines +
                      " (--allow-shared-keys)";
    }
    {
      const std::lock_guard lock(journal_mutex_);
      const std::string time = IsoUtcTime(std::chrono::system_clock::now());
      Append(*journal_, journal_end_, BatchJournalLine(result));
      Append(*record_, record_end_, RecordLine(unit, result, time));
      if (ledger_ && unit.ledger_issue != Unit::LedgerIssue::None &&
          result.status != BatchUnitResult::Status::Failed) {
        Append(
            *ledger_, ledger_end_,
            BatchLedgerLine({prepared_[*unit.key_block].block_sha256, unit.row->unit, job_sha256_,
                             time, unit.ledger_issue == Unit::LedgerIssue::Reissued}));
      }
      report_.units[index] = std::move(result);
      ++done_;
      failed_ += report_.units[index].status == BatchUnitResult::Status::Failed;
      Progressed(index);
    }
    ReportProgress();
  }

  // Under the journal's lock: the unit's counts are queued in the order the units ended.
  void Progressed(std::size_t index) {
    if (!request_.progress) return;
    const std::lock_guard lock(progress_mutex_);
    progress_queue_.push_back({{done_, failed_, units_.size(), not_run_}, index});
  }

  // Calls the progress callback for what is queued, one call at a time, and never under a lock
  // that a unit waits for: a thread that finds another reporting leaves its counts to it and
  // goes on to its next unit.
  void ReportProgress() {
    if (!request_.progress) return;
    for (;;) {
      if (reporting_.exchange(true)) return;
      for (;;) {
        QueuedProgress next;
        {
          const std::lock_guard lock(progress_mutex_);
          if (progress_queue_.empty()) break;
          next = progress_queue_.front();
          progress_queue_.pop_front();
        }
        next.progress.ended = &report_.units[next.index];
        request_.progress(next.progress);
      }
      reporting_ = false;
      // Counts queued after the last look, while this thread still held the reporting.
      const std::lock_guard lock(progress_mutex_);
      if (progress_queue_.empty()) return;
    }
  }

  // Removes from a unit's folder every output (of any edit image's name) but those kept, and
  // gives how many; the folder is the batch's own. Raises IoError when one stays, unless told
  // not to.
  static std::size_t RemoveOtherOutputs(const std::string& folder,
                                        const std::set<std::string>& keep,
                                        std::optional<std::nothrow_t> quiet = std::nullopt) {
    std::size_t removed = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(ToFsPath(folder), error)) {
      const std::string name = FromFsPath(entry.path().filename());
      const bool output =
          std::any_of(std::begin(kUnitOutputSuffixes), std::end(kUnitOutputSuffixes),
                      [&name](const char* suffix) {
                        const std::size_t length = std::string_view(suffix).size();
                        return name.size() > length &&
                               EqualsIgnoringAsciiCase(
                                   std::string_view(name).substr(name.size() - length), suffix);
                      });
      if (!output || keep.count(name) != 0 || entry.is_directory(error)) continue;
      std::error_code removing;
      if (fs::remove(entry.path(), removing)) {
        ++removed;
      } else if (removing && !quiet) {
        throw IoError("Cannot remove " + Quoted(FromFsPath(entry.path())) + ": " +
                      removing.message());
      }
    }
    return removed;
  }

  // The edit image a unit starts from; each thread keeps the last one it read.
  static const std::vector<std::uint8_t>& EditImage(const Prepared& edit) {
    thread_local std::string cached_path;
    thread_local std::vector<std::uint8_t> cached;
    if (cached_path != edit.result) {
      cached_path.clear();
      cached = ReadWholeFile(edit.result, kMaxContainerSize);
      cached_path = edit.result;
    }
    return cached;
  }

  // Does for one unit what Open, the row's choices and Start do, in memory, and writes its
  // outputs beside their names in its folder; they are given their names by the caller, all of
  // them at once. Nothing, with the reason set, when the unit fails.
  using Pending = std::vector<std::unique_ptr<TemporaryFile>>;
  Pending MergeUnit(const Unit& unit, BatchUnitResult& result) {
    const Prepared& edit = prepared_[unit.edit];
    for (const auto& logo : unit.logos) {
      if (logo && !prepared_[*logo].failure.empty()) {
        result.reason = prepared_[*logo].failure;
        return {};
      }
    }
    UnitRecipe recipe;
    recipe.edit_image = EditImage(edit);
    recipe.edit_name = edit.path;
    recipe.edit_is_bin = edit.is_bin;
    recipe.manufacturer_text = edit.manufacturer_text;
    std::vector<std::vector<std::uint8_t>> stills;
    stills.reserve(3);
    for (const LogoKind kind : {LogoKind::Boot, LogoKind::Menu, LogoKind::Radio}) {
      if (const auto& logo = unit.logos[int(kind)]) {
        stills.push_back(ReadWholeFile(prepared_[*logo].result, kMaxPayloadLength));
        recipe.stills.push_back({kind, stills.back(), prepared_[*logo].path});
      }
    }
    if (unit.default_block) {
      recipe.default_block =
          ReadWholeFile(prepared_[*unit.default_block].result, kDefaultBlock.size);
    }
    if (unit.key_block) {
      recipe.key_block = ReadWholeFile(prepared_[*unit.key_block].result, kKeyBlock.size);
    }
    recipe.modeid = unit.modeid;
    recipe.config = &config_;
    recipe.packed = &packed_partitions_;
    recipe.config_path = ConfigPath();
    Checked<UnitImages> images = MakeUnitImages(recipe);
    if (!images) {
      result.reason = images.problem();
      return {};
    }
    result.merged_crc = images->merged_crc;

    const std::string folder = UnitFolder(unit);
    MakeUnitFolder(folder);
    // Every output is written beside its target first; they take their names only once all of
    // them are whole, so an interrupted unit leaves none of them.
    Pending files;
    for (std::size_t o = 0; o < images->outputs.size(); ++o) {
      const UnitImages::Output& output = images->outputs[o];
      const auto kind = BatchOutputKind(o);
      if (!request_.outputs.Has(kind)) continue;
      files.push_back(std::make_unique<TemporaryFile>(folder + "/" + output.name));
      files.back()->File().WriteAt(0, output.bytes);
      files.back()->Close();
      result.outputs.push_back({kind, output.name, output.bytes.size(), Sha256Hex(output.bytes)});
    }
    // The CRC is the merged image's: without it, the report's cell is empty too.
    if (!request_.outputs.merged) result.merged_crc.reset();
    result.status = BatchUnitResult::Status::Succeeded;
    return files;
  }

  static void MakeUnitFolder(const std::string& folder) {
    std::error_code error;
    const fs::path path = ToFsPath(folder);
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_directory(status)) return;
    if (fs::exists(status)) throw IoError(Quoted(folder) + " is there and is not a folder");
    fs::create_directory(path, error);
    if (error) throw IoError("Cannot make the folder " + Quoted(folder) + ": " + error.message());
  }

  const BatchRequest& request_;
  unsigned jobs_ = 1;
  std::string program_dir_;
  std::string out_dir_;
  std::string job_folder_;
  std::string scratch_;
  std::string converter_;
  PackConfig config_;
  std::string config_sha256_;
  BatchJob job_;
  std::vector<Prepared> prepared_;
  std::map<std::pair<int, std::string>, std::size_t> by_path_;
  std::map<std::tuple<int, std::string, std::string>, std::size_t> by_content_;
  std::atomic<std::size_t> report_containers_converted_{0};
  std::vector<Unit> units_;
  std::vector<std::size_t> pictures_;
  std::mutex scratch_mutex_;
  std::map<std::string, BatchUnitResult> journaled_;
  std::mutex journal_mutex_;
  PackedPartitionCache packed_partitions_;
  struct QueuedProgress {
    BatchRequest::Progress progress;
    std::size_t index = 0;
  };
  std::mutex progress_mutex_;
  std::deque<QueuedProgress> progress_queue_;
  std::atomic<bool> reporting_{false};
  std::unique_ptr<FolderLock> folder_lock_;
  std::unique_ptr<ByteFile> journal_;
  std::uint64_t journal_end_ = 0;
  std::unique_ptr<ByteFile> record_;
  std::uint64_t record_end_ = 0;
  std::unique_ptr<FolderLock> ledger_lock_;
  std::unique_ptr<ByteFile> ledger_;
  std::uint64_t ledger_end_ = 0;
  std::string job_sha256_;
  std::string station_;
  std::string operator_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::size_t not_run_ = 0;
  BatchReport report_;
};

}  // namespace

std::size_t BatchReport::Count(BatchUnitResult::Status status) const {
  return std::size_t(std::count_if(units.begin(), units.end(), [status](const BatchUnitResult& u) {
    return u.status == status;
  }));
}

std::string BatchFileName(const std::string& name,
                          const std::optional<BatchRequest::Shard>& shard) {
  if (!shard) return name;
  const std::size_t dot = name.find('.');
  return name.substr(0, dot) + "." + std::to_string(shard->index) + "-of-" +
         std::to_string(shard->count) + name.substr(dot);
}

BatchReport RunBatch(const BatchRequest& request) {
  return Batch(request).Run();
}

}  // namespace flashweld
