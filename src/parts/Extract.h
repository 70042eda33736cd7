#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "parts/HeldImage.h"
#include "parts/Manifest.h"
#include "platform/Checked.h"

namespace flashweld {

// A still's preview: a PNG file's bytes and the picture's size.
struct StillPicture {
  std::vector<std::uint8_t> png;
  int width = 0;
  int height = 0;
};
// Makes the preview of an MPEG-2 still, or says why there is none.
using StillPreviewer = std::function<Checked<StillPicture>(std::span<const std::uint8_t> stream)>;

// The previews by the module beside the program, loaded at the first still it is asked for.
StillPreviewer ModuleStillPreviewer();

// A file that extract writes: its name relative to the folder ('/' between folder and file).
struct ExtractedFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// What a file is taken apart into: the files, in the order they are written, and the manifest
// that describes them.
struct Parts {
  std::vector<ExtractedFile> files;
  Manifest manifest;
  // Why there is no preview at all, in one line ("no previews: ..."); empty when there is one.
  std::string no_previews;
};

// Takes what the file holds apart: one file per region, per directory entry (with a preview of
// each still), the raw key block when it is compressed, and a container's records as stored.
// The previewer is asked only for stills whose headers declare a size of the device's stills
// (StillSizeProblem), and once for each payload however many entries share it.
Parts ExtractParts(const HeldImage& held, const StillPreviewer& preview);

// Refuses a folder that extract must not write into: one that is no folder, or one that holds
// files unless force is given.
void CheckExtractFolder(const std::string& folder, bool force);

// Before extract --force writes into a folder that an earlier extraction wrote: removes the
// files that its manifest lists (the manifest first, so the folder reads as incomplete until
// the new one is written), only those and only inside the folder, never through a link. Gives
// how many were removed, 0 when the folder holds no manifest. Refused, with nothing removed,
// when the manifest cannot be read as one, names a file outside the folder, or a listed file is
// a link or no regular file.
std::size_t RemoveEarlierExtraction(const std::string& folder);

// Writes the parts into the folder, made when missing, each file in one step; the manifest comes
// last, so a folder without one was not extracted completely.
void WriteParts(const std::string& folder, const Parts& parts);

}  // namespace flashweld
