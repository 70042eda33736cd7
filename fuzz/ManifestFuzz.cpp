// Fuzz entry for the manifest reader of pack: any bytes are read or refused with a RefusedInput,
// and an accepted manifest reads back the same from the text extract would write for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "parts/Manifest.h"
#include "platform/RefusedInput.h"

#ifndef FUZZ_ENTRY
#define FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int FUZZ_ENTRY(const std::uint8_t* data, std::size_t size) {
  using namespace flashweld;
  try {
    const Manifest manifest = ParseManifest(std::span(data, size), "\"manifest.json\"");
    const std::string text = ManifestText(manifest);
    const Manifest again = ParseManifest(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "again");
    if (again.kind != manifest.kind || again.document != manifest.document) std::abort();
  } catch (const RefusedInput&) {
  }
  return 0;
}
