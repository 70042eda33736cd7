#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace flashweld {

// The characters that separate folders in a path: Windows takes both.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

// A std::filesystem path from this program's UTF-8 text, and back. On Windows a path made from a
// plain string reads it in the system's code page (and .string() writes that page), which
// garbles every name beyond ASCII.
std::filesystem::path ToFsPath(const std::string& utf8);
std::string FromFsPath(const std::filesystem::path& path);

// True when a and b differ at most in the case of the ASCII letters A to Z.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// dir with a folder separator at its end.
std::string WithSeparator(std::string dir);
// name in folder: folder with a separator at its end, then name.
std::string InFolder(const std::string& folder, const std::string& name);

// The file-name part of a path (no directory).
std::string FileNamePart(const std::string& path);

// True when the path's extension, from its last dot on, equals extension (dot included)
// without regard to the case of ASCII letters.
bool ExtensionEqualsIgnoringCase(const std::string& path, const std::string& extension);
// Windows takes a name whose part before the first dot is a device's (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9, and COM and LPT with a superscript 1, 2 or 3)
// for that device, in any case and with any extension.
bool IsDeviceName(std::string_view name);

}  // namespace flashweld
