#include "workflow/Inputs.h"

#include "dld/DldReader.h"
#include "dld/KeyCompression.h"
#include "image/FileDirectory.h"
#include "image/ImageLayout.h"
#include "image/PartitionTable.h"
#include "logo/PictureError.h"
#include "platform/ByteFile.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "session/DefineConst.h"
#include "session/DefineConstruction.h"
#include "workflow/Refusals.h"

namespace flashweld {

namespace {

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

Problem Refused(const char* message, const std::string& reason) {
  return Problem{WithReason(message, reason)};
}

int DeclaredPartitions(std::span<const std::uint8_t> bytes) {
  return bytes.size() > kPartitionCountFileOffset ? bytes[kPartitionCountFileOffset] : -1;
}

// A container's bytes in the mode's layout, or the refusal of its count or of a record.
Checked<std::vector<std::uint8_t>> Converted(std::span<const std::uint8_t> bytes,
                                             const std::string& path, ConversionMode mode) {
  if (const int count = DeclaredPartitions(bytes); count != PartitionsOf(mode)) {
    return Refused(kMsgPartitionNumberWrong,
                   Quoted(path) + ": " + PartitionCountReason(count, mode));
  }
  ByteFile container = ByteFile::Viewing(bytes, path);
  ByteFile output = ByteFile::InMemory({}, path);
  if (const std::string error = ConvertDld(container, mode, output).error; !error.empty()) {
    return Refused(kMsgDldToBinWrong, Quoted(path) + ": " + error);
  }
  return output.Release();
}

// A container's whole bytes once its declared count has been read from the file and holds: a
// container that cannot then be read is one that does not convert.
Checked<std::vector<std::uint8_t>> ReadContainer(const std::string& path, ConversionMode mode) {
  int count = -1;
  std::string why;
  try {
    count = ReadPartitionCount(path);
    why = Quoted(path) + ": " + PartitionCountReason(count, mode);
  } catch (const IoError& error) {
    // One that cannot be read declares no count either: the same refusal, with the system's
    // reason.
    if (mode == cmFullImage) return Refused(kMsgPartitionNumberWrong, error.what());
    throw;
  }
  if (count != PartitionsOf(mode)) return Refused(kMsgPartitionNumberWrong, why);
  try {
    return ReadWholeFile(path, kMaxContainerSize);
  } catch (const IoError& error) {
    return Refused(kMsgDldToBinWrong, error.what());
  }
}

struct BlockColumn {
  std::uint32_t raw_size;
  const char* raw_kind;  // what a raw file of raw_size is, in messages
  ConversionMode mode;
};

BlockColumn ColumnOf(BlockKind kind) {
  return kind == BlockKind::Default
             ? BlockColumn{kDefaultBlock.size, "raw default block", cmDefault}
             : BlockColumn{kKeyBlock.size, "raw key block", cmKey};
}

Problem WrongBlockSize(const std::string& path, std::uint64_t size, const BlockColumn& column) {
  return Refused(kMsgFileOvertop,
                 WrongSizeReason(path, size, {SizedKind(column.raw_kind, column.raw_size)}));
}

}  // namespace

Checked<AcceptedLogo> AcceptLogoFile(const std::string& path, const std::string& trial_path) {
  const bool jpeg = ExtensionEqualsIgnoringCase(path, ".jpg");
  if (!jpeg && !ExtensionEqualsIgnoringCase(path, ".bmp")) {
    return Refused(kMsgFileTypeWrong, LogoTypeReason(path));
  }
  AcceptedLogo accepted;
  try {
    // Only what the thumbnail and the logo's canvas show is decoded, whatever the picture's size.
    accepted.picture = LoadLogoPicture(path, jpeg);
  } catch (const PictureError& error) {
    return Refused(kMsgOpenFileError, error.what());
  }
  Bitmap& bitmap = accepted.picture.canvas_part;
  // Saved as a bitmap file is how a picture's depth is told, as the logo's own file will be.
  bool depth_accepted = false;
  {
    TemporaryFile trial(trial_path);
    trial.File().WriteAt(0, bitmap.Encode());
    trial.Close();
    depth_accepted = CheckLogoBitmap(bitmap, trial.Path());
  }
  if (!depth_accepted) return Refused(kMsgPixelWrong, LogoDepthReason(path, bitmap.BitsPerPixel()));
  accepted.framing = LogoFramingNote(accepted.picture.width, accepted.picture.height);
  return accepted;
}

Checked<AcceptedEditImage> AcceptEditImage(std::span<const std::uint8_t> bytes,
                                           const std::string& path) {
  AcceptedEditImage accepted;
  accepted.is_bin = !ExtensionEqualsIgnoringCase(path, ".dld");
  if (accepted.is_bin) {
    if (bytes.size() != kEditImageSize) {
      return Refused(kMsgSizeWrong, WrongSizeReason(path, bytes.size(),
                                                    {SizedKind("edit image", kEditImageSize)}));
    }
    accepted.image.assign(bytes.begin(), bytes.end());
  } else {
    auto converted = Converted(bytes, path, cmFullImage);
    if (!converted) return Problem{converted.problem()};
    accepted.image = std::move(*converted);
  }
  // The directory and partition table are checked whole here, so that a refused image is never
  // half taken over.
  ByteFile view = ByteFile::Viewing(accepted.image, path);
  if (auto directory = ReadDirectoryTable(view, {}, ImageKind::Edit); !directory) {
    return Refused(kMsgImageStructureWrong, Quoted(path) + ": " + directory.problem());
  }
  if (auto partitions = ReadPartitionData(view, ImageKind::Edit); !partitions) {
    return Refused(kMsgImageStructureWrong, Quoted(path) + ": " + partitions.problem());
  }
  return accepted;
}

Checked<AcceptedEditImage> AcceptEditFile(const std::string& path) {
  if (ExtensionEqualsIgnoringCase(path, ".dld")) {
    const auto bytes = ReadContainer(path, cmFullImage);
    if (!bytes) return Problem{bytes.problem()};
    return AcceptEditImage(*bytes, path);
  }
  // Measured first: a file of another size is not read at all, however large.
  if (FileSizeOf(path) != std::int32_t(kEditImageSize)) {
    return Refused(kMsgSizeWrong, WrongSizeReason(path, ExactSizeOf(path),
                                                  {SizedKind("edit image", kEditImageSize)}));
  }
  return AcceptEditImage(ReadWholeFile(path, kEditImageSize), path);
}

Checked<AcceptedBlock> AcceptBlock(std::span<const std::uint8_t> bytes, const std::string& path,
                                   BlockKind kind) {
  const BlockColumn column = ColumnOf(kind);
  AcceptedBlock accepted;
  if (ExtensionEqualsIgnoringCase(path, ".dld")) {
    auto converted = Converted(bytes, path, column.mode);
    if (!converted) return Problem{converted.problem()};
    accepted.bytes = std::move(*converted);
    accepted.converted = true;
  } else if (bytes.size() != column.raw_size) {
    return WrongBlockSize(path, bytes.size(), column);
  } else {
    accepted.bytes.assign(bytes.begin(), bytes.end());
  }
  // A key already in the compressed layout is stored as it is: one whose stream does not
  // decompress would give the device a key block it cannot read.
  if (kind == BlockKind::Key) {
    const auto key = std::span(accepted.bytes)
                         .first(std::min<std::size_t>(accepted.bytes.size(), kKeyBlockSize));
    if (!KeyBlockNeedsCompression(key)) {
      if (const std::string problem = CompressedKeyBlockProblem(key); !problem.empty()) {
        return Refused(
            kMsgReadKeyFailed,
            Quoted(path) + ": the key block is in the compressed layout, but " + problem);
      }
    }
  }
  return accepted;
}

Checked<AcceptedBlock> AcceptBlockFile(const std::string& path, BlockKind kind) {
  const BlockColumn column = ColumnOf(kind);
  if (ExtensionEqualsIgnoringCase(path, ".dld")) {
    const auto bytes = ReadContainer(path, column.mode);
    if (!bytes) return Problem{bytes.problem()};
    return AcceptBlock(*bytes, path, kind);
  }
  if (FileSizeOf(path) != std::int32_t(column.raw_size)) {
    return WrongBlockSize(path, ExactSizeOf(path), column);
  }
  return AcceptBlock(ReadWholeFile(path, column.raw_size), path, kind);
}

}  // namespace flashweld
