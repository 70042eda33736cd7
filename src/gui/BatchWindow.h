#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "gui/QtMainWindowPort.h"
#include "workflow/Batch.h"
#include "workflow/BatchFrontEnd.h"
#include "workflow/BatchJob.h"

namespace flashweld {

// What the batch window starts with.
struct BatchWindowSetup {
  std::string job_file;
  std::string out_dir;
  // The job and the folder are shown read-only: a supervisor's launcher sets them, an operator
  // only starts.
  bool locked = false;
  // With its trailing separator: where the converter, the packer and image.cfg are found. Empty:
  // the program directory a run that writes nothing there reads.
  std::string program_dir;
  DialogPlaces places;
};

// The arguments after "--batch": [JOB] [--out DIR] [--locked]; refused with what is wrong.
Checked<BatchWindowSetup> BatchWindowArguments(const std::vector<std::string>& args);
inline constexpr const char* kBatchWindowUsage =
    "usage: flashweld --batch [JOB] [--out DIR] [--locked]";

// The batch in a window, for a production line's operator: the job and the output folder, the
// job's problems found before anything runs, then the run's progress, its pass and fail counts
// and each unit's outcome as it ends. The batch runs on threads of its own; the window hears of
// it through queued calls and never holds a unit. Every control carries its name as objectName.
class BatchWindow : public QWidget {
  Q_OBJECT
 public:
  explicit BatchWindow(BatchWindowSetup setup, QWidget* parent = nullptr);
  ~BatchWindow() override;
  BatchWindow(const BatchWindow&) = delete;
  BatchWindow& operator=(const BatchWindow&) = delete;

  bool Running() const { return running_; }

  QLineEdit* E_JobFile;
  QPushButton* SB_JobFile;
  QLineEdit* E_OutDir;
  QPushButton* SB_OutDir;
  QSpinBox* SE_Jobs;
  QCheckBox* CB_Resume;
  QLineEdit* E_Station;
  QLineEdit* E_Operator;
  QTreeWidget* LV_Problems;
  QProgressBar* PB_Progress;
  QLabel* L_Progress;
  QLabel* L_Passed;
  QLabel* L_Failed;
  QTreeWidget* LV_Units;
  QLabel* L_Summary;
  QPushButton* SB_Start;
  QPushButton* SB_Cancel;
  QPushButton* SB_OpenFolder;
  QPushButton* SB_OpenReport;
  QPushButton* SB_Close;

 signals:
  // The job's check has ended and its problems (or none) are shown.
  void CheckEnded();
  // A run has ended and its outcome is shown.
  void RunEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Return starts, Escape stops a run.
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void SB_JobFileClick();
  void SB_OutDirClick();
  void SB_StartClick();
  void SB_CancelClick();
  void SB_OpenFolderClick();
  void SB_OpenReportClick();

 private:
  struct Ended {
    std::string unit;
    std::string status;
    std::string reason;
  };

  void CreateControls();
  // Reads the job as the fields now name it and lists its problems; Start waits for it.
  void Check();
  // Runs the batch of request on the worker thread; then gets its report, or the error that
  // stopped it, on the window's thread.
  void RunOnWorker(const BatchRequest& request,
                   std::function<void(const BatchReport&, const std::string&)> then);
  void ShowCheck(unsigned generation, const BatchReport& report, const std::string& error);
  void ShowProgress(const BatchRequest::Progress& progress, const std::optional<Ended>& ended);
  void ShowEnd(const BatchReport& report, const std::string& error, bool resume);
  void ShowProblems(const std::vector<std::string>& problems, const std::string& job_name);
  void AddUnitRow(const Ended& ended);
  void SetSummary(const QString& text, bool failure);
  void UpdateControls();
  void OpenWithSystem(const std::string& path);

  BatchWindowSetup setup_;
  RememberedFolders folders_;
  // The check or the run in hand; joined before another starts and before the window goes.
  std::jthread worker_;
  std::stop_source stop_;
  bool running_ = false;
  bool checking_ = false;
  bool check_again_ = false;
  bool checked_ = false;  // the fields' job was checked and has no problem
  unsigned check_generation_ = 0;
  bool close_requested_ = false;
  BatchPace pace_;
  std::chrono::steady_clock::time_point started_;
  std::string out_dir_;
  std::string report_path_;
};

}  // namespace flashweld
