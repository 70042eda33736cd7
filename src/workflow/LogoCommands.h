#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logo/LogoConversion.h"
#include "logo/LogoKind.h"
#include "platform/FileOps.h"
#include "session/MainWindowPort.h"

namespace flashweld {

struct WorkState;

// One logo's row: its controls, files, converter parameters and fields.
struct LogoRow {
  LogoKind kind;
  EditField edit;
  const char* caption;         // the preview window's caption
  const char* bitmap_file;     // the normalised bitmap, in the program directory
  const char* convert_params;  // the converter's command text
  const char* result_file;     // what the converter writes
  bool WorkState::*pending;
  std::string WorkState::*source;
  std::string WorkState::*command;
  std::string WorkState::*framing;
};

const LogoRow& RowOf(LogoKind kind);

// The Boot, Menu and Radio command: the user picks a JPEG or BMP picture; it becomes the logo's
// normalised 24-bit bitmap in the program directory and is recorded as pending for Start, and
// its row shows it. A refused pick changes nothing: an accepted one, its bitmap file and the
// row stay as they were.
void ImportLogo(WorkState& state, MainWindowPort& window, LogoKind kind);

// A logo whose conversion failed is no longer pending, and its row shows again what it showed
// before the pick: the window shows what the image holds, and the next Start does not run the
// converter on it again.
void WithdrawLogo(WorkState& state, MainWindowPort& window, LogoKind kind);

// How a logo's picture is stored, as a line that names the logo and its file: "Boot logo
// "logo.jpg": Stored as 300 x 200 in ...".
std::string LogoFramingLine(LogoKind kind, const std::string& file, const std::string& framing);

// Runs the converter for one logo and stores its result file as the logo's directory entry.
// An old result file is removed first, so only what this converter writes is stored. False,
// after its error box (its second line names the result file, the logo and why), when the result
// is too large, does not fit the directory, or does not appear with a steady size within the
// waiting rule.
bool ConvertAndStoreLogo(WorkState& state, MainWindowPort& window, const std::string& parameters,
                         const std::string& result_path, const Pause& pause = {});

// Several logos at once: the converters start in the order given, at most at_once running, and
// their results are waited for by the waiting rule on one schedule, so that their size samples
// and pauses overlap. The results are stored, and the boxes shown, in the order given, as one
// conversion after another would store them: stored is told of each outcome, as
// ConvertAndStoreLogo gives it, before the next result is stored.
struct LogoConversion {
  std::string parameters;
  std::string result_path;
};
void ConvertAndStoreLogos(WorkState& state, MainWindowPort& window,
                          const std::vector<LogoConversion>& conversions, std::size_t at_once,
                          const std::function<void(std::size_t index, bool stored)>& stored,
                          const Pause& pause = {});

// The two steps of one conversion: the first removes the old result and starts the converter;
// the second stores the result accepted with size, or shows why none was.
struct StartedConversion {
  HiddenCommand converter;
  std::string result_path;
  std::optional<FileStamp> stale;  // the file of that name before the converter, not this run's
};
StartedConversion StartLogoConversion(WorkState& state, const std::string& parameters,
                                      const std::string& result_path);
bool FinishLogoConversion(WorkState& state, MainWindowPort& window,
                          const StartedConversion& started, std::optional<std::int32_t> size);

}  // namespace flashweld
