#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parts/Manifest.h"

namespace flashweld {

// What pack puts together: the output's bytes, its kind ("edit", "merged", "work" or "dld"),
// and one note for each change it took.
struct Packed {
  std::vector<std::uint8_t> bytes;
  std::string as;
  std::vector<std::string> notes;
};

// Puts the files of a folder that extract wrote back together, as the kind as names (empty: the
// source's own kind). Changes are taken as Start takes them, every one checked before anything
// is put together. output names the output in refusals; an image is packed as a container by
// the image.cfg of program_dir, as the packer packs it there; an empty program_dir is the one a
// merge reads (an installed copy's prepared per-user folder, else the installed one). Raises
// RefusedInput naming the file and the reason, IoError when a file cannot be read.
Packed PackParts(const std::string& folder, const std::string& as, const std::string& output,
                 const std::string& program_dir);

}  // namespace flashweld
