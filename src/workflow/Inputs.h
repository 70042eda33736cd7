#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "logo/LogoImport.h"
#include "platform/Checked.h"

namespace flashweld {

// One acceptance of each input that Open, the default and key choice, merge and the batch take,
// so that they can never disagree about a file. Everything that can refuse a file is checked on
// the bytes read, before anything is taken over or written; a refusal's problem is the box's
// text: its own first line, then the file and the reason.

// An edit image as Open takes it over.
struct AcceptedEditImage {
  std::vector<std::uint8_t> image;  // the 2 MiB edit image
  bool is_bin = true;               // false: converted from a container
};

// An edit file read whole (path names it in messages; its extension decides whether it is a
// container): the size or partition count, the conversion, the directory and partition table.
Checked<AcceptedEditImage> AcceptEditImage(std::span<const std::uint8_t> bytes,
                                           const std::string& path);
// The same, reading the file as Open does: a raw image is measured before it is read, and a
// container's declared count is read before the whole. Raises IoError when a raw image cannot be
// measured; a container that cannot be read is refused as one whose count is wrong.
Checked<AcceptedEditImage> AcceptEditFile(const std::string& path);

enum class BlockKind { Default, Key };

// A default or key block file as it is chosen: a raw file's own bytes, or a container's
// conversion (which a key block's 128 KiB holds in its first 64 KiB).
struct AcceptedBlock {
  std::vector<std::uint8_t> bytes;
  bool converted = false;
};

// A block file read whole: the raw size or the container's partition count and conversion, and
// for a key already in the compressed layout, a stream that decompresses.
Checked<AcceptedBlock> AcceptBlock(std::span<const std::uint8_t> bytes, const std::string& path,
                                   BlockKind kind);
// The same, reading the file: a raw block is measured before it is read. Raises IoError when
// the file cannot be measured or a container's count cannot be read.
Checked<AcceptedBlock> AcceptBlockFile(const std::string& path, BlockKind kind);

// A logo picture as a pick takes it: what the thumbnail shows, the canvas normalised to its
// frame (24 bits), and how the picture is stored in that frame.
struct AcceptedLogo {
  LogoPicture picture;
  std::string framing;
};

// A logo picture by its name (".jpg" or ".bmp"), decoded and tried: saved as a bitmap beside
// trial_path (a temporary file, removed again), it must have 24 bits per pixel. A picture that
// cannot be decoded is refused with the decoder's reason. Raises IoError when the file cannot be
// read.
Checked<AcceptedLogo> AcceptLogoFile(const std::string& path, const std::string& trial_path);

}  // namespace flashweld
