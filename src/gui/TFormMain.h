#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "gui/QtMainWindowPort.h"
#include "gui/Widgets.h"
#include "session/DefineConstruction.h"
#include "session/MainWindowPort.h"

namespace flashweld {

class ChildProcess;

// The main window: one row per input file, the ModeID row with Reset, Start and Cancel, and
// the three logo thumbnails. Every control carries its name as objectName.
class TFormMain : public QWidget {
  Q_OBJECT
 public:
  // places: where the rows' open dialogs start; by default nothing is remembered across runs.
  explicit TFormMain(WorkState& state, DialogPlaces places = {}, QWidget* parent = nullptr);
  ~TFormMain() override;

  MainWindowPort& Port();

  QLabel* L_Mode;
  BevelPanel* P_Main;
  QLineEdit* E_OpenFile;
  QLineEdit* E_Boot;
  QLineEdit* E_Menu;
  QLineEdit* E_Radio;
  QLineEdit* E_Default;
  QLineEdit* E_Key;
  ModeIdEdit* E_ModeID;
  QToolButton* SB_OpenFile;
  QToolButton* SB_Boot;
  QToolButton* SB_Menu;
  QToolButton* SB_Radio;
  QToolButton* SB_Default;
  QToolButton* SB_Key;
  BevelPanel* P_Button;
  QToolButton* SB_Reset;
  QToolButton* SB_Start;
  QToolButton* SB_Close;
  BevelPanel* P_Picture;
  BevelPanel* P_Boot;
  BevelPanel* P_Menu;
  BevelPanel* P_Radio;
  ClickableImage* I_Boot;
  ClickableImage* I_Menu;
  ClickableImage* I_Radio;
  QLabel* L_Boot;
  QLabel* L_Menu;
  QLabel* L_Radio;
  // A small mark in each thumbnail's corner, shown while its picture is not stored as it shows
  // (cropped, or in a white frame).
  QLabel* L_BootStored;
  QLabel* L_MenuStored;
  QLabel* L_RadioStored;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A file dropped on a row is that row's choice, as if picked in its dialog; an image or
  // container dropped anywhere else is opened.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private slots:
  void SB_OpenFileClick();
  void SB_BootClick();
  void SB_DefaultClick();
  void SB_StartClick();
  void SB_ResetClick();
  void SB_CloseClick();
  void I_BootClick();

 private:
  void CreateControls();
  void FormCreate();
  void FormClose();
  // Runs a command inside the error wrapper. While one runs (Open lets the window handle events
  // as it loads), no other command starts; a close asked for meanwhile happens afterwards.
  void RunWindowCommand(const std::function<void()>& command);
  // The button whose command a file dropped at pos (window coordinates) goes to; nothing when
  // the drop is refused there.
  QToolButton* DropTarget(const QPoint& pos, const std::string& path) const;

  WorkState& state_;
  std::unique_ptr<QtMainWindowPort> port_;
  // Shows, once, how the packer that the last Start left running ended, when it failed. Does
  // nothing while it still runs.
  void ReportPackerEnd();
  // Waits for that packer (bounded, the window painting) before its files may go, and reports.
  void FinishPacker();

  // The packer that the last Start left running: what it reads is not removed under it, and
  // its end is watched so that a failure is shown.
  std::shared_ptr<ChildProcess> packer_;
  std::string packer_container_;
  QTimer packer_watch_;
  bool command_running_ = false;
  bool close_requested_ = false;
};

}  // namespace flashweld
