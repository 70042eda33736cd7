// Fuzz entry for the container reader: the conversion and the record-by-record report over
// arbitrary bytes. Also linked into an ordinary test that replays the corpus.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "dld/DldReader.h"
#include "platform/ByteFile.h"

namespace {

std::string ScratchPath(const char* suffix) {
  return "/tmp/flashweld-fuzz-" + std::to_string(::getpid()) + suffix;
}

}  // namespace

// The replay test links this file under another name, beside the other fuzz entries.
#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  static const std::string input = ScratchPath(".dld");
  static const std::string output = ScratchPath(".bin");
  {
    std::ofstream file(input, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  // As the window does: the conversion runs in the mode that the declared count names.
  const int count = ReadPartitionCount(input);
  const auto mode = ModeForPartitionCount(count);
  if (mode) ConvertDldToBin(input, *mode, output);
  ByteFile container = ByteFile::OpenForReading(input);
  ScanDld(container, count < 0 ? 0 : count, mode);
  return 0;
}
