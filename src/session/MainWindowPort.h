#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "logo/LogoKind.h"

namespace flashweld {

class Bitmap;

// The edits of the main window that the commands read or fill.
enum class EditField { OpenFile, Boot, Menu, Radio, Default, Key, ModeId };

// The main window as the commands see it. The Qt window, the command line and the tests each
// implement it; the commands never touch a widget. Texts are 8-bit: paths as the file system
// spells them, the ModeID one character per byte.
class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;

  // The shared open dialog, set to filter ("description|patterns") and title; the chosen path,
  // or nothing when the user cancels.
  virtual std::optional<std::string> ChooseFile(const std::string& filter,
                                                const std::string& title) = 0;
  // A modal box with the error icon and one OK button.
  virtual void ShowErrorBox(const std::string& text) = 0;
  // A modal box without icon.
  virtual void ShowMessageBox(const std::string& text) = 0;
  // The application's standard box for errors that end a command.
  virtual void ShowStandardErrorBox(const std::string& text) = 0;

  virtual std::string EditText(EditField field) const = 0;
  // Program text: shown whole, and it leaves the ModeID changed mark clear.
  virtual void SetEditText(EditField field, const std::string& text) = 0;
  // Set by typing into the ModeID edit only.
  virtual bool ModeIdChanged() const = 0;
  virtual void ClearModeIdChanged() = 0;
  // Whether the user may type into the ModeID edit.
  virtual void SetModeIdEditable(bool editable) = 0;

  // Boot, Menu, Radio, Default, Key and Start, always switched together.
  virtual void EnableImageButtons(bool enabled) = 0;
  virtual void SetModeCaption(const std::string& caption) = 0;
  // Empties the three thumbnails, and their notes.
  virtual void ClearThumbnails() = 0;
  // Shows the picture in the logo's thumbnail, stretched to it; one without pixels empties it.
  virtual void SetThumbnail(LogoKind kind, const Bitmap& picture) = 0;
  // How the logo's picture is stored in its frame, which the stretched thumbnail does not show:
  // a small mark on the thumbnail, and the text when the pointer rests on it. Empty: neither.
  virtual void SetThumbnailNote(LogoKind kind, const std::string& text) = 0;
  // Lets the window handle its pending events while a command works.
  virtual void ProcessMessages() = 0;
};

// Runs a command handler. Any error (input/output, picture, file system, memory) ends the
// command where it stands and is shown in the standard error box; what the command had done
// stays done.
void RunCommand(MainWindowPort& port, const std::function<void()>& command);

// The text that shows an error: its own, which names the file and the reason, or for memory
// that ran out, what happened.
std::string DescribeError(const std::exception& error);

}  // namespace flashweld
