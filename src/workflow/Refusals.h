#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dld/DldReader.h"

namespace flashweld {

// Why an input was refused, worded once for every front end: the window shows it on the line
// under its box's own text, the command line prints it, and the verbs that read images give the
// same refusals in the same words. Each names the file as given, in quotes.

// A box's text: its first line as it always reads, then the file and the reason.
std::string WithReason(const char* message, const std::string& reason);
// A box's text as one line of a list of problems: its lines joined by blanks.
std::string OnOneLine(std::string box_text);

// One kind that a file of the right size would be: "edit image (2097152 bytes)".
std::string SizedKind(const char* kind, std::uint64_t size);
// "\"short.bin\" is no edit image (2097152 bytes): it has 2097151 bytes"; several kinds are
// offered as alternatives ("..., work image (2031616 bytes) or merged image (...)").
std::string WrongSizeReason(const std::string& path, std::uint64_t size,
                            const std::vector<std::string>& kinds);

// Why a container's declared partition count is not that of the kind asked for: "it declares 69
// partitions, not the 70 of an image container"; a declared count below 0 means that the file
// is too short to declare one.
std::string PartitionCountReason(int declared, ConversionMode mode);

// A logo that is neither a JPEG nor a bitmap by its name.
std::string LogoTypeReason(const std::string& path);
// A logo picture that is not 24 bits per pixel.
std::string LogoDepthReason(const std::string& path, int bits_per_pixel);

// An input that is one of the working files that the program writes and removes.
std::string WorkingFileReason(const std::string& path);

}  // namespace flashweld
