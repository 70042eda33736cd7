/*
 * Packs one image file into a .dld container that takes its name, driven by two text files: one
 * gives the manufacturer block, the other the partitions. RunImgPack parses both texts before it
 * reads the image, builds the whole container in memory and only then writes it. A standard
 * exception on that path becomes a line on err and status 1.
 */
#include "imgpack/ImgPack.h"

#include <fstream>
#include <new>

#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/RefusedInput.h"

namespace flashweld::imgpack {

namespace {

constexpr const char* kUsage = "usage: imgpack MFGINFO IMAGECFG FILE";

// Inputs are at most a few megabytes; anything far larger is not one of them.
constexpr std::uint64_t kMaxInput = 1ull << 30;

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path, kMaxInput);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string ContainerPathFor(const std::string& input) {
  const auto slash = input.find_last_of(kPathSeparators);
  const auto dot = input.find_last_of('.');
  // A dot counts only after the last separator: "a.b/img" has no extension and becomes
  // "a.b/img.dld", while "a/img.bin" becomes "a/img.dld".
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? input.substr(0, dot) : input) + ".dld";
}

int RunImgPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage << "\n  Packs FILE into FILE's name with \".dld\" as a container of the "
        << "partitions that IMAGECFG lists, with the manufacturer fields of MFGINFO.\n";
    return 0;
  }
  // Status 2 tells a wrong call apart from a pack that failed, which returns 1.
  if (args.size() != 3) {
    err << kUsage << '\n';
    return 2;
  }
  const std::string& input_path = args[2];
  const std::string output_path = ContainerPathFor(input_path);
  try {
    const ManufacturerBlock manufacturer = ParseManufacturerData(ReadText(args[0]), args[0]);
    const PackConfig config = ParsePackConfig(ReadText(args[1]), args[1]);
    const std::vector<std::uint8_t> container = PackWithConfig(
        manufacturer, config, ReadWholeFile(input_path, kMaxInput), input_path, args[1]);
    WriteFileInOneStep(output_path, [&](ByteFile& file) {
      file.WriteAt(0, container);
      return true;
    });
    return 0;
  } catch (const std::bad_alloc&) {
    err << "imgpack: out of memory while packing \"" << input_path << "\"\n";
  } catch (const std::exception& error) {
    // Refusals of the inputs, input/output errors and file system errors name the file.
    err << "imgpack: " << error.what() << '\n';
  }
  return 1;
}

}  // namespace flashweld::imgpack
