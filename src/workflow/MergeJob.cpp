/*
 * Runs a whole merge without a window and reports what it did. It drives the same commands as the
 * window, Open, the logo and block choices and Start, through a HeadlessPort that holds the
 * answers to their file dialogs. RunMerge settles the program directory; Merging then checks and
 * locks it, runs the commands in order over one work state and fills the report. Refusals are read
 * back from the port, by its error count and enabled controls. A dry run takes the same path in a
 * scratch directory and applies the changes there without starting the packer.
 */
#include "workflow/MergeJob.h"

#include <filesystem>
#include <functional>
#include <memory>

#include "image/FileDirectory.h"
#include "platform/ByteFile.h"
#include "platform/FileOps.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/Process.h"
#include "platform/ProgramDirectory.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "session/HeadlessPort.h"
#include "workflow/BlockFileSelection.h"
#include "workflow/LogoCommands.h"
#include "workflow/OpenEditFile.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

namespace fs = std::filesystem;

// What a working file of the program directory is, by its name.
std::string RoleOf(const WorkState& state, const std::string& name) {
  // Names are compared from the particular to the general: boot.bmp matches no fixed name and
  // falls through to "logo bitmap", boot.m2v to "converted logo".
  if (name == FileNamePart(state.WorkImagePath)) return "work image";
  if (name == FileNamePart(state.MergedBinPath)) return "merged image";
  if (name == FileNamePart(PackedContainerPath(state))) return "container, written by the packer";
  if (name == kMfgInfoName) return "manufacturer data for the packer";
  if (name == kDldToBinName) return "converted edit image";
  if (name == kDefDldToBinName) return "converted default block";
  if (name == kKeyToBinName) return "converted key block";
  if (name == kCompressedKeyName) return "compressed key block";
  if (ExtensionEqualsIgnoringCase(name, ".bmp")) return "logo bitmap";
  if (ExtensionEqualsIgnoringCase(name, ".m2v")) return "converted logo";
  return "working file";
}

// The program directory's names before the merge, to tell written files from replaced ones.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code error;
  // With the error_code overload a directory that cannot be opened gives the end iterator, so the
  // set comes back empty instead of an exception being thrown.
  for (const auto& entry : fs::directory_iterator(ToFsPath(dir), error)) {
    names.insert(FromFsPath(entry.path().filename()));
  }
  return names;
}

// A scratch program directory for a dry run: what the merge reads there (the packer's
// configuration) copied, the converter linked, so that Open, the choices and the logo
// conversions run as they would while the real program directory stays untouched.
class ScratchProgramDirectory {
 public:
  explicit ScratchProgramDirectory(const std::string& real) : path_(CreateScratchFolder()) {
    if (!CopyFileOverwrite(real + kPackerConfigName, path_ + kPackerConfigName)) {
      // A constructor that throws is not followed by its destructor, so each failing path removes
      // the folder itself.
      RemoveFolder(path_);
      throw IoError("Cannot copy \"" + real + kPackerConfigName + "\" to a scratch folder");
    }
    const auto converter = FindProgram("stillconv.exe", real);
    // A prefix test: with real "/fw/", "/fw/stillconv.exe" matches at position 0 and is linked,
    // while a converter found elsewhere, as on PATH, needs no link here.
    if (converter && converter->rfind(real, 0) == 0) {
      std::error_code error;
      fs::create_symlink(ToFsPath(*converter), ToFsPath(path_ + FileNamePart(*converter)), error);
      // Creating a link can be refused, as on Windows without the privilege for it; a copy then
      // serves as well, and only when both fail is the dry run given up.
      if (error && !CopyFileOverwrite(*converter, path_ + FileNamePart(*converter))) {
        RemoveFolder(path_);
        throw IoError("Cannot link \"" + *converter + "\" into a scratch folder");
      }
    }
  }
  ~ScratchProgramDirectory() { RemoveFolder(path_); }
  // A copy would remove the same folder a second time, and while the first object still uses it.
  ScratchProgramDirectory(const ScratchProgramDirectory&) = delete;
  ScratchProgramDirectory& operator=(const ScratchProgramDirectory&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Resolves against the current directory and tidies "." and ".." by text alone, without following
// links: from "/work", "in/../a.bin" becomes "/work/a.bin".
std::string Absolute(const std::string& path) {
  return FromFsPath(fs::absolute(ToFsPath(path)).lexically_normal());
}

// One merge's steps over its own work state.
class Merging {
 public:
  Merging(const MergeRequest& request, HeadlessPort& port) : request_(request), port_(port) {
    report_.dry_run = request.dry_run;
    report_.edit_file = request.edit_file;
    // Stays the real directory in a dry run too, although the work state's own is switched to the
    // scratch folder later.
    report_.program_dir = request.program_dir;
    state_->ProgramDir = request.program_dir;
  }

  // Must be called before Run, and matters only to a dry run: the flag is read nowhere else.
  void SkipWritableCheck() { check_writable_ = false; }

  // Good for one call per object, since Stop and Finish move the report out.
  MergeReport Run() {
    const std::string& dir = request_.program_dir;
    if (!FileExists(dir + kPackerConfigName)) {
      return Stop("\"" + dir + kPackerConfigName + "\" not found: the packer needs it");
    }
    report_.existing = NamesIn(dir);
    // Declared before the lock, so that on return the lock object goes first and the folder after
    // it. Null in a real run.
    std::unique_ptr<ScratchProgramDirectory> scratch;
    if (request_.dry_run) {
      // The real merge refuses a working file of its program directory as an input.
      DeriveWorkingPaths(*state_, Absolute(request_.edit_file));
      std::vector<std::string> inputs = {request_.edit_file};
      for (const auto& [option, path] : Picks()) {
        if (*path) inputs.push_back(**path);
      }
      for (const std::string& input : inputs) {
        if (IsWorkingFile(*state_, Absolute(input))) {
          port_.ShowErrorBox(WithReason(kMsgNameReserved, WorkingFileReason(Absolute(input))));
          return Stop("\"" + input + "\" was refused");
        }
      }
      // Open refuses a program directory that cannot be written; the dry run only asks.
      if (check_writable_ && !MayWriteInDirectory(dir)) {
        return Stop("the program directory \"" + dir + "\" cannot be written");
      }
      scratch = std::make_unique<ScratchProgramDirectory>(dir);
      // The checks above had to come first, as they compare the inputs with the real directory's
      // working paths. The lock below is likewise taken on the scratch folder.
      state_->ProgramDir = scratch->Path();
    }
    // One run works in a program directory at a time: its working files have fixed names.
    std::string why;
    const auto lock = LockProgramDirectory(state_->ProgramDir, why);
    if (!lock) {
      port_.ShowErrorBox(why);
      // The reason has already gone to the port, so the report's own problem stays empty.
      return Stop({});
    }
    return Merge();
  }

 private:
  // The order must match the commands array in Merge, which is read with the same index: 0 is
  // --boot, 4 is --key. Each pointer leads to an optional in the request, so *path asks whether
  // the option was given and **path is its file name.
  std::vector<std::pair<const char*, const std::optional<std::string>*>> Picks() const {
    return {{"--boot", &request_.boot},
            {"--menu", &request_.menu},
            {"--radio", &request_.radio},
            {"--default", &request_.default_file},
            {"--key", &request_.key_file}};
  }

  MergeReport Merge() {
    WorkState& state = *state_;
    // The program copy belongs to the window alone.
    RunCommand(port_, [&] { ResetWorkState(state, port_, ProgramCopy::Skip); });
    // The answer has to be waiting before the command runs, because the command asks the port for
    // its file.
    port_.QueueAnswer(Absolute(request_.edit_file));
    RunCommand(port_, [&] { OpenEditFile(state, port_); });
    if (!port_.image_buttons_enabled) return Stop("\"" + request_.edit_file + "\" was not opened");
    // Asked before the choices are run, so that a ModeID with nowhere to go stops the merge before
    // any logo or block is taken.
    if (request_.modeid && !port_.modeid_editable) {
      return Stop("\"" + request_.edit_file +
                  "\" has no \"modelid\" entry among entries 1 and up: a ModeID cannot be stored");
    }

    // Each choice in the window's order; a refused one stops the merge, as the caller asked
    // for it.
    const std::function<void()> commands[] = {
        [&] { ImportLogo(state, port_, LogoKind::Boot); },
        [&] { ImportLogo(state, port_, LogoKind::Menu); },
        [&] { ImportLogo(state, port_, LogoKind::Radio); },
        [&] { SelectBlockFile(state, port_, BlockKind::Default); },
        [&] { SelectBlockFile(state, port_, BlockKind::Key); },
    };
    const auto picks = Picks();
    for (std::size_t i = 0; i < picks.size(); ++i) {
      const auto& [option, path] = picks[i];
      if (!*path) continue;
      port_.QueueAnswer(Absolute(**path));
      // The choice commands return nothing, so a refusal is seen as a new error: a count of 1
      // before and 2 after stops the merge, while an unchanged count lets it go on.
      const int errors = port_.Errors();
      RunCommand(port_, commands[i]);
      if (port_.Errors() != errors) {
        return Stop(std::string("the ") + option + " file \"" + **path + "\" was refused");
      }
    }
    // Indexed by the LogoKind value, as RowOf's table is, so the order has to stay Boot, Menu,
    // Radio.
    const std::optional<std::string>* const logo_picks[] = {&request_.boot, &request_.menu,
                                                            &request_.radio};
    for (const LogoKind kind : {LogoKind::Boot, LogoKind::Menu, LogoKind::Radio}) {
      const LogoRow& row = RowOf(kind);
      const std::optional<std::string>& pick = *logo_picks[static_cast<int>(kind)];
      if (pick && state.*row.pending && !(state.*row.framing).empty()) {
        report_.logo_framings.push_back({kind, *pick, state.*row.framing});
      }
    }
    // Read before the new text is typed over it. A request that repeats the loaded ModeID is still
    // typed, but the report then notes no change.
    const std::string loaded_modeid = port_.EditText(EditField::ModeId);
    if (request_.modeid) {
      port_.TypeModeId(*request_.modeid);
      if (*request_.modeid != loaded_modeid) report_.modeid = {loaded_modeid, *request_.modeid};
    }
    // Taken before anything is applied, so the report can set the tables and the pending blocks
    // beside what comes out afterwards.
    report_.before = Snapshot(state);
    report_.default_written = state.DefaultPending;
    report_.key_written = state.KeyPending;
    errors_before_start_ = port_.Errors();
    // From here on failures go through Finish, which keeps this flag, so the report still carries
    // its plan.
    report_.planned = true;

    if (request_.dry_run) {
      RunCommand(port_, [&] { report_.applied = ApplyPendingChanges(state, port_); });
      report_.after = Snapshot(state);
      if (!report_.applied.work_image_written) return Finish(false, NothingOrStopped());
      // The container is listed although none was packed: the report names what the real merge
      // would write.
      NoteFiles(true);
      // The real merge would stop at a packer that cannot be found.
      if (!FindProgram("imgpack.exe", request_.program_dir)) {
        return Finish(false, "the packer \"imgpack.exe\" is neither in \"" + request_.program_dir +
                                 "\" nor on PATH");
      }
      if (!report_.applied.failed_logos.empty()) return Finish(false, "not every logo was stored");
      return Finish(true, {});
    }

    StartOutcome outcome;
    RunCommand(port_, [&] { outcome = StartMerge(state, port_); });
    report_.after = Snapshot(state);
    if (!outcome.packer) return Finish(false, NothingOrStopped());
    // No companion is left running: a packer that does not end in time is ended.
    WaitForPacker(outcome.packer, port_);
    report_.applied = outcome.applied;
    // Asked only after the wait for the packer. The files are noted before its result is judged,
    // so a failed report still names what was written.
    NoteFiles(FileExists(outcome.container));
    if (const auto problem = PackerProblem(*outcome.packer, outcome.container)) {
      port_.ShowErrorBox(*problem);
      return Finish(false, "the container was not written");
    }
    // The container has been written by now, but a logo that was not stored still makes the merge
    // a failure.
    if (!outcome.succeeded) return Finish(false, "not every logo was stored");
    return Finish(true, {});
  }

  // Tells an idle Start from a stopped one: only when no error was added since the baseline and
  // the port's last text is empty was there nothing to do. Otherwise that text is given as the
  // reason.
  std::string NothingOrStopped() const {
    if (port_.Errors() == errors_before_start_ && port_.LastText().empty()) {
      return "nothing to merge: no file was given and the ModeID is unchanged";
    }
    return "Start stopped: " + port_.LastText();
  }

  // The files of this run, named as in the program directory, the work image first.
  void NoteFiles(bool packer_writes) {
    const WorkState& state = *state_;
    // A set, so that a merged image already among the written files is still listed once.
    std::set<std::string> names;
    for (const auto& [path, stamp] : state.WrittenFiles) names.insert(FileNamePart(path));
    if (state.EditImageIsBin) names.insert(FileNamePart(state.MergedBinPath));
    if (packer_writes) names.insert(FileNamePart(PackedContainerPath(state)));
    const std::string first[] = {FileNamePart(state.WorkImagePath),
                                 FileNamePart(state.MergedBinPath),
                                 FileNamePart(PackedContainerPath(state))};
    for (const std::string& name : first) {
      // Erasing does two jobs: a result of 0 means this run has no such file, and a name listed
      // here is not repeated by the loop below.
      if (names.erase(name) == 0) continue;
      report_.files.emplace_back(name, RoleOf(state, name));
      report_.outputs.push_back({request_.program_dir + name, RoleOf(state, name)});
    }
    for (const std::string& name : names) report_.files.emplace_back(name, RoleOf(state, name));
  }

  // Ends a merge that never got as far as a plan; Finish is for those that did.
  MergeReport Stop(std::string problem) {
    report_.succeeded = false;
    report_.planned = false;
    report_.problem = std::move(problem);
    return std::move(report_);
  }

  MergeReport Finish(bool succeeded, std::string problem) {
    report_.succeeded = succeeded;
    report_.problem = std::move(problem);
    return std::move(report_);
  }

  // Held by reference, so the request and the port must outlive this object.
  const MergeRequest& request_;
  HeadlessPort& port_;
  std::unique_ptr<WorkState> state_ = std::make_unique<WorkState>();
  MergeReport report_;
  int errors_before_start_ = 0;
  bool check_writable_ = true;
};

}  // namespace

TablesSnapshot Snapshot(const ImageTables& tables) {
  TablesSnapshot snapshot;
  // Only the first EntryCount slots are read; with none in use the entry list is empty, while the
  // free space and partitions are still filled in.
  for (int j = 0; j < tables.EntryCount; ++j) {
    const DirectoryEntry& entry = tables.FileDirectory[std::size_t(j)];
    snapshot.entries.push_back({EntryName(entry), entry.Offset, TransferLength(entry)});
  }
  snapshot.free_space = FreeSpace(tables);
  snapshot.partitions = tables.PartitionTable;
  return snapshot;
}

MergeReport RunMerge(const MergeRequest& request, HeadlessPort& port) {
  // A directory given by the caller is used as it stands. File names are appended to it directly,
  // so it must end with a separator.
  if (!request.program_dir.empty()) return Merging(request, port).Run();
  // A local copy to hold the directory found below; it lives until Run has returned, as Merging
  // needs.
  MergeRequest resolved = request;
  if (!request.dry_run) {
    resolved.program_dir = UseProgramDirectory();
    return Merging(resolved, port).Run();
  }
  // The real run would prepare the per-user folder: the dry run reads the installed one and
  // need not be able to write it.
  resolved.program_dir = ProgramDirectoryToRead();
  Merging merging(resolved, port);
  if (resolved.program_dir != ProgramDirectoryInUse()) merging.SkipWritableCheck();
  return merging.Run();
}

}  // namespace flashweld
