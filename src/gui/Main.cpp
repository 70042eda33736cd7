#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "gui/BatchWindow.h"
#include "gui/QtMainWindowPort.h"
#include "gui/QtPictures.h"
#include "gui/TFormMain.h"
#include "platform/FolderLock.h"
#include "platform/Interrupt.h"
#include "platform/ProgramDirectory.h"
#include "session/DefineConst.h"

int main(int argc, char* argv[]) {
  // Before any thread starts: Ctrl-C or SIGTERM ends the companions a Start left running, which
  // run in groups of their own and would not hear it.
  flashweld::CleanUpOnInterrupt();
  QApplication application(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  // The application name is the title the desktop shows for the program as a whole; a display
  // name would be appended to every window caption.
  QApplication::setApplicationName(QString::fromLatin1(flashweld::kApplicationTitle));
  // Every window, the boxes and the preview too, and the task bar show it.
  QApplication::setWindowIcon(flashweld::ApplicationIcon());

  // flashweld --batch [JOB] [--out DIR] [--locked]: the batch's window alone. It reads the
  // companions where a run that writes nothing there reads them, and takes no program directory.
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() > 1 && arguments[1] == QStringLiteral("--batch")) {
    std::vector<std::string> args;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
      args.push_back(flashweld::ToPath(arguments[i]));
    }
    flashweld::Checked<flashweld::BatchWindowSetup> setup = flashweld::BatchWindowArguments(args);
    if (!setup && setup.problem() == "help") {
      std::printf("%s\n", flashweld::kBatchWindowUsage);
      return 0;
    }
    if (!setup) {
      // A program started from a desktop has no terminal to read: the box says it too.
      const std::string text = setup.problem() + "\n" + flashweld::kBatchWindowUsage;
      std::fprintf(stderr, "Flashweld: %s\n", text.c_str());
      flashweld::ShowTextBox(nullptr, QMessageBox::Critical, QStringLiteral("Flashweld Batch"),
                             text);
      return 2;
    }
    setup->places = flashweld::WindowDialogPlaces(flashweld::ProgramDirectoryToRead());
    flashweld::BatchWindow window(std::move(*setup));
    window.show();
    return application.exec();
  }

  // An installed copy works in the per-user folder, never in its installation.
  const auto program_dir = flashweld::ChooseWindowProgramDirectory();
  if (!program_dir) return 1;
  // One run works in the program directory at a time: its working files have fixed names.
  const auto lock = flashweld::TakeProgramDirectory(*program_dir);
  if (!lock) return 1;

  flashweld::WorkState state;
  state.ProgramDir = *program_dir;
  flashweld::TFormMain form(state, flashweld::WindowDialogPlaces(*program_dir));
  form.show();
  return application.exec();
}
