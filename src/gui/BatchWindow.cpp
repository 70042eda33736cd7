/*
 * Lets an operator choose a batch job, has it checked, runs it and shows its units as they end.
 * Checks and runs go through the same worker thread, one at a time, and their results come back as
 * queued calls, so the controls and the state flags are touched on the window's thread. A job has
 * to pass a check before Start is enabled, and an edit withdraws that pass. Cancelling, closing
 * the window and destroying it all ask the run to stop through the same stop source. What the
 * operator may press follows from the flags, which UpdateControls reads after they change.
 */
#include "gui/BatchWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <thread>

#include "platform/Arguments.h"
#include "platform/Identity.h"
#include "platform/PathText.h"
#include "session/MainWindowPort.h"

namespace flashweld {

namespace {

constexpr const char* kWindowTitle = "Flashweld Batch";
// The dialogs' folders, remembered beside the main window's rows.
constexpr const char* kJobDialog = "BatchJob";
constexpr const char* kOutDialog = "BatchOut";

// Reads the text as UTF-8 up to its first NUL byte.
QString Text(const std::string& text) {
  return QString::fromUtf8(text.c_str());
}

QLabel* BigCounter(const char* name, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 2.2);
  font.setBold(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

// Turns the command line into a setup. A request for help comes back as the Problem "help", so a
// caller has to tell it apart from a real mistake in the arguments.
Checked<BatchWindowSetup> BatchWindowArguments(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {{"--out", true}, {"--locked", false}});
  if (!parsed.error.empty()) return Problem{parsed.error};
  if (parsed.help) return Problem{"help"};
  if (parsed.operands.size() > 1) return Problem{"expects at most one JOB file"};
  BatchWindowSetup setup;
  if (!parsed.operands.empty()) setup.job_file = parsed.operands[0];
  if (parsed.Has("--out")) setup.out_dir = parsed.options.at("--out");
  setup.locked = parsed.Has("--locked");
  // A locked window has read-only fields and disabled Browse buttons, so a job or folder left out
  // here could not be filled in later.
  if (setup.locked && (setup.job_file.empty() || setup.out_dir.empty())) {
    return Problem{"--locked shows a JOB and an --out DIR that the launcher gives"};
  }
  return setup;
}

// folders_ is built from setup_.places, so setup_ has to be declared before it: members are
// initialised in the order of their declaration. The controls must exist before the fields are
// filled, and a job that came with the setup is checked at once.
BatchWindow::BatchWindow(BatchWindowSetup setup, QWidget* parent)
    : QWidget(parent), setup_(std::move(setup)), folders_(setup_.places) {
  setObjectName(QStringLiteral("BatchWindow"));
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  CreateControls();
  E_JobFile->setText(FromPath(setup_.job_file));
  E_OutDir->setText(FromPath(setup_.out_dir));
  UpdateControls();
  if (!setup_.job_file.empty()) {
    Check();
  } else {
    SetSummary(QStringLiteral("Choose the job file."), false);
  }
}

BatchWindow::~BatchWindow() {
  // The units in flight end whole; none starts after.
  stop_.request_stop();
  // The worker posts its result to this window, so it has to end before the window goes. A check
  // gets no stop token and is waited for to its end.
  if (worker_.joinable()) worker_.join();
}

// Builds the controls, lays them out and connects them. It runs once, before anything reads or
// fills a control, and the window owns what is created here through Qt's parent links.
void BatchWindow::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  auto* fields = new QGridLayout;
  layout->addLayout(fields);

  // The & in a label's text makes a shortcut, and the buddy is the control that gets the focus
  // from it.
  const auto field_label = [this](const char* text, QWidget* buddy) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setBuddy(buddy);
    return label;
  };
  const auto button = [this](const char* name, const char* text, const char* accessible) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(QString::fromUtf8(accessible));
    return b;
  };
  const auto line_edit = [this](const char* name, const char* accessible) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(QString::fromUtf8(accessible));
    return edit;
  };

  // Created in reading order, which is the focus order too.
  E_JobFile = line_edit("E_JobFile", "Job file");
  SB_JobFile = button("SB_JobFile", "Browse...", "Choose the job file");
  E_OutDir = line_edit("E_OutDir", "Output folder");
  SB_OutDir = button("SB_OutDir", "Browse...", "Choose the output folder");
  fields->addWidget(field_label("&Job file:", E_JobFile), 0, 0);
  fields->addWidget(E_JobFile, 0, 1, 1, 3);
  fields->addWidget(SB_JobFile, 0, 4);
  fields->addWidget(field_label("&Output folder:", E_OutDir), 1, 0);
  fields->addWidget(E_OutDir, 1, 1, 1, 3);
  fields->addWidget(SB_OutDir, 1, 4);

  SE_Jobs = new QSpinBox(this);
  SE_Jobs->setObjectName(QStringLiteral("SE_Jobs"));
  SE_Jobs->setAccessibleName(QStringLiteral("Units at a time"));
  SE_Jobs->setRange(1, 256);
  // hardware_concurrency may return 0, when the number is unknown, and then 1 is used. The range
  // is set before the value, because a spin box cuts a value to its current range, which ends at
  // 99 by default: 128 would become 99.
  SE_Jobs->setValue(int(std::max(1u, std::thread::hardware_concurrency())));
  CB_Resume = new QCheckBox(QStringLiteral("&Resume: keep the units an earlier run made"), this);
  CB_Resume->setObjectName(QStringLiteral("CB_Resume"));
  CB_Resume->setAccessibleName(QStringLiteral("Resume"));
  fields->addWidget(field_label("&Units at a time:", SE_Jobs), 2, 0);
  fields->addWidget(SE_Jobs, 2, 1);
  fields->addWidget(CB_Resume, 2, 2, 1, 3);

  E_Station = line_edit("E_Station", "Station");
  E_Operator = line_edit("E_Operator", "Operator");
  for (QLineEdit* edit : {E_Station, E_Operator}) edit->setMaxLength(200);
  // The placeholders only show the names of the host and the user. The fields themselves stay
  // empty, and an empty name is what the request then carries.
  E_Station->setPlaceholderText(Text(HostName()));
  E_Operator->setPlaceholderText(Text(UserName()));
  fields->addWidget(field_label("&Station:", E_Station), 3, 0);
  fields->addWidget(E_Station, 3, 1);
  fields->addWidget(field_label("O&perator:", E_Operator), 3, 2);
  fields->addWidget(E_Operator, 3, 3, 1, 2);
  fields->setColumnStretch(1, 1);
  fields->setColumnStretch(3, 1);

  LV_Problems = new QTreeWidget(this);
  LV_Problems->setObjectName(QStringLiteral("LV_Problems"));
  LV_Problems->setAccessibleName(QStringLiteral("Problems of the job"));
  LV_Problems->setHeaderLabels(
      {QStringLiteral("Line"), QStringLiteral("Column"), QStringLiteral("Problem")});
  LV_Problems->setRootIsDecorated(false);
  LV_Problems->setMaximumHeight(120);
  layout->addWidget(new QLabel(QStringLiteral("Problems found before anything runs:"), this));
  layout->addWidget(LV_Problems);

  PB_Progress = new QProgressBar(this);
  PB_Progress->setObjectName(QStringLiteral("PB_Progress"));
  PB_Progress->setAccessibleName(QStringLiteral("Units done"));
  // An empty bar: 0 of 1. A range of 0 to 0 would show the moving busy bar instead.
  PB_Progress->setRange(0, 1);
  PB_Progress->setValue(0);
  PB_Progress->setFormat(QStringLiteral("%v of %m units"));
  // Counts only once a run has them.
  PB_Progress->setTextVisible(false);
  layout->addWidget(PB_Progress);
  auto* counters = new QHBoxLayout;
  L_Progress = new QLabel(this);
  L_Progress->setObjectName(QStringLiteral("L_Progress"));
  L_Passed = BigCounter("L_Passed", QColor(0, 110, 0), this);
  L_Failed = BigCounter("L_Failed", QColor(180, 0, 0), this);
  L_Passed->setAccessibleName(QStringLiteral("Units passed"));
  L_Failed->setAccessibleName(QStringLiteral("Units failed"));
  L_Passed->setText(QStringLiteral("Passed 0"));
  L_Failed->setText(QStringLiteral("Failed 0"));
  counters->addWidget(L_Progress, 1);
  counters->addWidget(L_Passed);
  counters->addSpacing(24);
  counters->addWidget(L_Failed);
  layout->addLayout(counters);

  LV_Units = new QTreeWidget(this);
  LV_Units->setObjectName(QStringLiteral("LV_Units"));
  LV_Units->setAccessibleName(QStringLiteral("Units"));
  LV_Units->setHeaderLabels(
      {QStringLiteral("Unit"), QStringLiteral("Status"), QStringLiteral("Reason")});
  LV_Units->setRootIsDecorated(false);
  // Lets the view measure one row for all of them, which keeps a long list quick; it holds as long
  // as every row has the same height.
  LV_Units->setUniformRowHeights(true);
  layout->addWidget(LV_Units, 1);

  L_Summary = new QLabel(this);
  L_Summary->setObjectName(QStringLiteral("L_Summary"));
  L_Summary->setWordWrap(true);
  L_Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(L_Summary);

  auto* buttons = new QHBoxLayout;
  SB_Start = button("SB_Start", "&Start", "Start the batch");
  SB_Cancel = button("SB_Cancel", "Cancel", "Stop the batch after the units in flight");
  SB_OpenFolder = button("SB_OpenFolder", "Open &folder", "Open the output folder");
  SB_OpenReport = button("SB_OpenReport", "Open re&port", "Open the report");
  SB_Close = button("SB_Close", "&Close", "Close the window");
  for (QPushButton* b : {SB_Start, SB_Cancel, SB_OpenFolder, SB_OpenReport}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(SB_Close);
  layout->addLayout(buttons);

  connect(SB_JobFile, &QPushButton::clicked, this, &BatchWindow::SB_JobFileClick);
  connect(SB_OutDir, &QPushButton::clicked, this, &BatchWindow::SB_OutDirClick);
  connect(SB_Start, &QPushButton::clicked, this, &BatchWindow::SB_StartClick);
  connect(SB_Cancel, &QPushButton::clicked, this, &BatchWindow::SB_CancelClick);
  connect(SB_OpenFolder, &QPushButton::clicked, this, &BatchWindow::SB_OpenFolderClick);
  connect(SB_OpenReport, &QPushButton::clicked, this, &BatchWindow::SB_OpenReportClick);
  connect(SB_Close, &QPushButton::clicked, this, &QWidget::close);
  // A job or folder typed in is checked once the typing ends; until then Start waits.
  for (QLineEdit* edit : {E_JobFile, E_OutDir}) {
    // textEdited comes from the operator's typing only, not from setText. Code that fills a field
    // itself therefore has to call Check, as the two Browse handlers do.
    connect(edit, &QLineEdit::textEdited, this, [this] {
      checked_ = false;
      UpdateControls();
    });
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
      // editingFinished also comes when the focus merely leaves the field. The modified mark
      // limits the check to text that was really typed since the last one.
      if (edit->isModified()) {
        edit->setModified(false);
        Check();
      }
    });
  }
  resize(760, 560);
}

// Lets the operator pick the job file and checks it at once. Cancelling the dialog leaves the
// field, the remembered folder and the last check as they were.
void BatchWindow::SB_JobFileClick() {
  QFileDialog dialog(this, QStringLiteral("Choose the job file"));
  dialog.setObjectName(QStringLiteral("OpenDlg"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QStringLiteral("Job files (*.csv)"), QStringLiteral("All files (*)")});
  dialog.setDirectory(folders_.StartFolder(QString::fromLatin1(kJobDialog)));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString chosen = dialog.selectedFiles().constFirst();
  folders_.Remember(QString::fromLatin1(kJobDialog), QFileInfo(chosen).absolutePath());
  E_JobFile->setText(FromPath(ToPath(chosen)));
  Check();
}

void BatchWindow::SB_OutDirClick() {
  QFileDialog dialog(this, QStringLiteral("Choose the output folder"));
  dialog.setObjectName(QStringLiteral("OpenDlg"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setDirectory(folders_.StartFolder(QString::fromLatin1(kOutDialog)));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString chosen = dialog.selectedFiles().constFirst();
  // For a chosen folder, absolutePath gives the folder that holds it: after /work/out the dialog
  // next starts in /work, where out and its neighbours can be picked.
  folders_.Remember(QString::fromLatin1(kOutDialog), QFileInfo(chosen).absolutePath());
  E_OutDir->setText(FromPath(ToPath(chosen)));
  Check();
}

// Starts a check of the job in the fields, withdrawing the last pass first so that Start waits for
// the new result. Only one check runs at a time: a call during a check just sets check_again_, and
// ShowCheck starts over when the current one ends. Three edits during one check thus cost one more
// check, not three.
void BatchWindow::Check() {
  checked_ = false;
  if (running_) return;
  if (checking_) {
    check_again_ = true;
    return;
  }
  LV_Problems->clear();
  const std::string job = ToPath(E_JobFile->text());
  if (job.empty()) {
    SetSummary(QStringLiteral("Choose the job file."), false);
    UpdateControls();
    return;
  }
  BatchRequest request;
  request.job_file = job;
  // A check makes no output folder. Without a folder yet, one that is not there stands in for it:
  // what the job's folder happens to hold is no problem of the job's.
  request.out_dir =
      E_OutDir->text().isEmpty()
          ? FromFsPath(ToFsPath(job).parent_path() / ToFsPath(".flashweld-no-folder-chosen"))
          : ToPath(E_OutDir->text());
  request.program_dir = setup_.program_dir;
  request.jobs = unsigned(SE_Jobs->value());
  request.check_only = true;
  checking_ = true;
  // The number travels with the check, so that ShowCheck can tell a result that is no longer the
  // latest.
  const unsigned generation = ++check_generation_;
  SetSummary(QStringLiteral("Checking the job..."), false);
  UpdateControls();
  RunOnWorker(request, [this, generation](const BatchReport& report, const std::string& error) {
    ShowCheck(generation, report, error);
  });
}

// Runs the batch on the worker thread and hands its outcome to then on the window's thread,
// through the event loop. The request is copied into the thread, so the caller's may go at once.
// An exception from the run arrives as the error text, beside an empty report.
void BatchWindow::RunOnWorker(const BatchRequest& request,
                              std::function<void(const BatchReport&, const std::string&)> then) {
  // Waits for the previous worker, which as a rule has already posted its result and is about to
  // end. Were it still running, the window would stand still here.
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread([this, request, then = std::move(then)] {
    BatchReport report;
    std::string error;
    try {
      report = RunBatch(request);
    } catch (const std::exception& e) {
      error = DescribeError(e);
    }
    QMetaObject::invokeMethod(
        this, [then, report, error] { then(report, error); }, Qt::QueuedConnection);
  });
}

// Takes the result of a check. A result that was overtaken by an edit is dropped without being
// shown and without CheckEnded, and the check starts again with the fields as they are now.
void BatchWindow::ShowCheck(unsigned generation, const BatchReport& report,
                            const std::string& error) {
  // Cleared before Check is called below, which would otherwise only note the wish for another
  // check and return.
  checking_ = false;
  if (check_again_ || generation != check_generation_) {
    check_again_ = false;
    Check();
    return;
  }
  std::vector<std::string> problems = report.problems;
  // An exception counts as one more problem, so a check that broke off cannot pass for a clean
  // job.
  if (!error.empty()) problems.push_back(error);
  ShowProblems(problems, ToPath(E_JobFile->text()));
  checked_ = problems.empty();
  if (checked_) {
    SetSummary(QStringLiteral("%1 units checked, no problem. %2")
                   .arg(report.rows)
                   .arg(E_OutDir->text().isEmpty() ? QStringLiteral("Choose the output folder.")
                                                   : QStringLiteral("Start makes them.")),
               false);
  } else {
    SetSummary(
        QStringLiteral("%1 %2: the job cannot start. Mend the job file and choose it again.")
            .arg(problems.size())
            .arg(problems.size() == 1 ? QStringLiteral("problem") : QStringLiteral("problems")),
        true);
  }
  UpdateControls();
  emit CheckEnded();
}

// Fills the table with one row for each problem, split into line, column and reason. A problem
// without a line number leaves that cell blank instead of showing 0. The reason is also the
// tooltip, for texts wider than the column.
void BatchWindow::ShowProblems(const std::vector<std::string>& problems,
                               const std::string& job_name) {
  LV_Problems->clear();
  for (const std::string& problem : problems) {
    const BatchProblemPlace place = PlaceOfBatchProblem(problem, job_name);
    auto* item = new QTreeWidgetItem(LV_Problems);
    item->setText(0, place.line > 0 ? QString::number(place.line) : QString());
    item->setText(1, Text(place.column));
    item->setText(2, Text(place.reason));
    item->setToolTip(2, Text(place.reason));
  }
  LV_Problems->resizeColumnToContents(0);
  LV_Problems->resizeColumnToContents(1);
}

// Starts the run from the fields. It checks the names, builds the request, resets the state and
// the display of the last run, and only then hands the request to the worker.
void BatchWindow::SB_StartClick() {
  // Return reaches this method without the button, so the button's state is tested here as well.
  if (!SB_Start->isEnabled()) return;
  for (auto [edit, what] : {std::pair{E_Station, "Station"}, std::pair{E_Operator, "Operator"}}) {
    const std::string name = edit->text().toStdString();
    // Both names may be left empty; only a name that was typed in is checked.
    if (name.empty()) continue;
    if (const std::string problem = BatchNameProblem(what, name); !problem.empty()) {
      ShowTextBox(this, QMessageBox::Critical, windowTitle(), problem);
      edit->setFocus();
      return;
    }
  }
  BatchRequest request;
  request.job_file = ToPath(E_JobFile->text());
  request.out_dir = ToPath(E_OutDir->text());
  request.program_dir = setup_.program_dir;
  request.jobs = unsigned(SE_Jobs->value());
  request.resume = CB_Resume->isChecked();
  request.station = E_Station->text().toStdString();
  request.operator_name = E_Operator->text().toStdString();
  // A stop source cannot be reset once a stop was requested. Without a new one, a run after a
  // cancelled one would be told to stop from its first moment.
  stop_ = std::stop_source();
  request.stop = stop_.get_token();
  // On the units' threads: the counts and the unit go to the window as a queued call, and the
  // unit goes on at once.
  request.progress = [this](const BatchRequest::Progress& progress) {
    // The queued call runs after this callback has returned, so the ended unit's texts are copied
    // here. The pointer in the copied counts is cleared, so that nothing reaches through it later.
    std::optional<Ended> ended;
    if (progress.ended != nullptr) {
      ended =
          Ended{progress.ended->unit, StatusName(progress.ended->status), progress.ended->reason};
    }
    BatchRequest::Progress counts = progress;
    counts.ended = nullptr;
    QMetaObject::invokeMethod(
        this, [this, counts, ended] { ShowProgress(counts, ended); }, Qt::QueuedConnection);
  };
  LV_Problems->clear();
  LV_Units->clear();
  // Shows the moving busy bar until the first progress call brings the number of units.
  PB_Progress->setRange(0, 0);
  L_Progress->clear();
  L_Passed->setText(QStringLiteral("Passed 0"));
  L_Failed->setText(QStringLiteral("Failed 0"));
  pace_ = {};
  // Set before UpdateControls, which locks the fields and enables Cancel by it, and before the
  // worker starts, as ShowProgress ignores calls without it.
  running_ = true;
  started_ = std::chrono::steady_clock::now();
  // The run's own folder is kept, so Open folder still leads to its output after the field was
  // changed.
  out_dir_ = request.out_dir;
  // Without this, a run that ends with no report would leave Open report leading to the one
  // before.
  report_path_.clear();
  SetSummary(QStringLiteral("Checking the job and converting its pictures..."), false);
  UpdateControls();
  RunOnWorker(request,
              [this, resume = request.resume](const BatchReport& report, const std::string& error) {
                ShowEnd(report, error, resume);
              });
}

// Shows the counts of a run and adds the unit that just ended, if the call carries one. It runs on
// the window's thread, queued by the callback that SB_StartClick sets.
void BatchWindow::ShowProgress(const BatchRequest::Progress& progress,
                               const std::optional<Ended>& ended) {
  // A call that arrives after the run's end is dropped; it would add a second row for a unit that
  // ShowEnd has already listed.
  if (!running_) return;
  pace_.Update(progress, std::chrono::steady_clock::now());
  // At least 1, since a total of 0 would turn the bar into the busy bar.
  PB_Progress->setRange(0, int(std::max<std::size_t>(progress.total, 1)));
  PB_Progress->setValue(int(progress.done));
  PB_Progress->setTextVisible(true);
  L_Progress->setText(Text(BatchProgressLine(progress, pace_)));
  // The units done include those that failed or were not run: with 10 done, 2 failed and 1 not
  // run, 7 passed.
  L_Passed->setText(
      QStringLiteral("Passed %1").arg(progress.done - progress.failed - progress.not_run));
  L_Failed->setText(QStringLiteral("Failed %1").arg(progress.failed));
  // Shown until the first unit is done. After a cancel it is held back, or a late call would
  // overwrite the message that the batch is stopping.
  if (progress.done == 0 && !stop_.stop_requested()) {
    SetSummary(QStringLiteral("Running %1 units.").arg(progress.total), false);
  }
  if (ended) AddUnitRow(*ended);
}

void BatchWindow::AddUnitRow(const Ended& ended) {
  // The newest unit stays in sight, unless the operator scrolled up to read an earlier one.
  QScrollBar* scroll = LV_Units->verticalScrollBar();
  // Read before the row is added, because a new row extends the scroll range and the old end would
  // no longer count as the bottom.
  const bool follow = scroll->value() == scroll->maximum();
  auto* item = new QTreeWidgetItem(LV_Units);
  item->setText(0, Text(ended.unit));
  item->setText(1, Text(ended.status));
  item->setText(2, Text(ended.reason));
  item->setToolTip(2, Text(ended.reason));
  if (ended.status == StatusName(BatchUnitResult::Status::Failed)) {
    item->setForeground(1, QColor(180, 0, 0));
  }
  if (follow) LV_Units->scrollToItem(item);
}

// Ends a run in one of three ways: an error that broke it off, problems that kept it from running,
// or a report of its units. Only the last replaces the rows and counts gathered on the way with
// the report's own and makes a report available to open.
void BatchWindow::ShowEnd(const BatchReport& report, const std::string& error, bool resume) {
  // The worker posted this call as its last step, so the wait is short.
  if (worker_.joinable()) worker_.join();
  running_ = false;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (!error.empty()) {
    SetSummary(Text(error), true);
    ShowTextBox(this, QMessageBox::Critical, windowTitle(), error);
  } else if (!report.problems.empty()) {
    ShowProblems(report.problems, ToPath(E_JobFile->text()));
    SetSummary(QStringLiteral("The job was not run: %1 %2.")
                   .arg(report.problems.size())
                   .arg(report.problems.size() == 1 ? QStringLiteral("problem")
                                                    : QStringLiteral("problems")),
               true);
  } else {
    // In the job's order, whatever order the units ended in.
    LV_Units->clear();
    for (const BatchUnitResult& unit : report.units) {
      AddUnitRow({unit.unit, StatusName(unit.status), unit.reason});
    }
    using Status = BatchUnitResult::Status;
    const std::size_t failed = report.Count(Status::Failed);
    PB_Progress->setRange(0, int(std::max<std::size_t>(report.units.size(), 1)));
    // Units that were not run stay out of the bar: of 100 units with 4 not run it shows 96.
    PB_Progress->setValue(int(report.units.size() - report.Count(Status::NotRun)));
    // Units kept from an earlier run count as passed: 90 made now and 5 kept show 95.
    L_Passed->setText(QStringLiteral("Passed %1")
                          .arg(report.Count(Status::Succeeded) + report.Count(Status::Kept)));
    L_Failed->setText(QStringLiteral("Failed %1").arg(failed));
    QString summary = Text(BatchSummary(report, resume, seconds));
    for (const std::string& note : report.notes) summary += QLatin1Char('\n') + Text(note);
    summary += QLatin1Char('\n') + FromPath(report.report_path);
    report_path_ = report.report_path;
    // One failed unit is enough to show the whole summary as a failure.
    SetSummary(summary, failed > 0);
  }
  UpdateControls();
  emit RunEnded();
  // Completes a close that closeEvent put off. running_ is false by now, so this time the event is
  // accepted.
  if (close_requested_) close();
}

// Asks the run to stop and returns at once. The window stays in its running state until ShowEnd
// gets the report. The button, Escape and closeEvent all come here, and a repeated request does
// nothing.
void BatchWindow::SB_CancelClick() {
  if (!running_ || stop_.stop_requested()) return;
  // Requested before UpdateControls, which disables Cancel by asking the stop source.
  stop_.request_stop();
  SetSummary(QStringLiteral("Stopping: the units in flight end, no other starts."), false);
  UpdateControls();
}

void BatchWindow::SB_OpenFolderClick() {
  OpenWithSystem(out_dir_);
}

void BatchWindow::SB_OpenReportClick() {
  OpenWithSystem(report_path_);
}

void BatchWindow::OpenWithSystem(const std::string& path) {
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(FromPath(path)))) {
    ShowTextBox(this, QMessageBox::Warning, windowTitle(),
                "No program of the system opened \"" + path + "\"");
  }
}

// Sets the summary line and its colour. The normal colour comes from the application's palette,
// because the label's own may still hold the red of an earlier failure.
void BatchWindow::SetSummary(const QString& text, bool failure) {
  L_Summary->setText(text);
  QPalette palette = L_Summary->palette();
  palette.setColor(QPalette::WindowText, failure
                                             ? QColor(180, 0, 0)
                                             : QApplication::palette().color(QPalette::WindowText));
  L_Summary->setPalette(palette);
}

// Sets what can be used from the flags, the fields and the setup, so it has to be called after any
// of them changes.
void BatchWindow::UpdateControls() {
  const bool idle = !running_;
  // Read-only, not disabled, so that the text can still be selected and copied during a run or in
  // a locked window.
  for (QLineEdit* edit : {E_JobFile, E_OutDir}) edit->setReadOnly(setup_.locked || !idle);
  for (QPushButton* browse : {SB_JobFile, SB_OutDir}) browse->setEnabled(!setup_.locked && idle);
  for (QWidget* field :
       std::initializer_list<QWidget*>{SE_Jobs, CB_Resume, E_Station, E_Operator}) {
    field->setEnabled(idle);
  }
  // Start needs a finished check without problems and an output folder. The check itself passes
  // without a folder, so the field is tested separately.
  SB_Start->setEnabled(idle && !checking_ && checked_ && !E_OutDir->text().isEmpty());
  SB_Cancel->setEnabled(running_ && !stop_.stop_requested());
  // The folder and the report are looked for on disk at each call. If one is deleted later, its
  // button stays enabled until the next update.
  SB_OpenFolder->setEnabled(idle && !out_dir_.empty() && QFileInfo(FromPath(out_dir_)).isDir());
  SB_OpenReport->setEnabled(idle && !report_path_.empty() &&
                            QFileInfo(FromPath(report_path_)).isFile());
}

// Closes at once when nothing runs. During a run it asks for the stop, refuses the event and
// leaves a mark for ShowEnd, so the window stays responsive while the last units end.
void BatchWindow::closeEvent(QCloseEvent* event) {
  if (!running_) {
    event->accept();
    return;
  }
  // The window goes once the units in flight have ended whole.
  close_requested_ = true;
  SB_CancelClick();
  event->ignore();
}

// Escape cancels during a run and Return or Enter starts or presses a button; other keys, and
// Escape without a run, go to the base class.
void BatchWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && running_) {
    SB_CancelClick();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // A button with the focus is pressed; anywhere else Return starts.
    if (auto* focused = qobject_cast<QPushButton*>(focusWidget());
        focused && focused->isEnabled()) {
      focused->click();
    } else {
      // Also reached when the button with the focus is disabled; SB_StartClick does nothing unless
      // Start is enabled.
      SB_StartClick();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace flashweld
