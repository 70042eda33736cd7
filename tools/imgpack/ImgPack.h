#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dld/PackConfig.h"

namespace flashweld::imgpack {

// input with ".dld" in place of its extension (or added, when it has none).
std::string ContainerPathFor(const std::string& input);

// imgpack MFGINFO IMAGECFG FILE: returns the exit status; reasons go to err, one line.
int RunImgPack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace flashweld::imgpack
