// The previews' module: its one entry speaks C, so that program and module need not share a C++
// runtime. Memory handed to the caller comes from malloc here and goes back through the free
// entry here.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

extern "C" {
#include <libavutil/log.h>
}

#include "logo/StillPreviewModule.h"
#include "stillconv/StillPreview.h"

namespace {

char* CopyText(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

extern "C" int FlashweldStillPreviewPng(const std::uint8_t* stream, std::size_t stream_size,
                                        std::uint8_t** png, std::size_t* png_size, int* width,
                                        int* height, char** problem) {
  using namespace flashweld::stillconv;
  *png = nullptr;
  *png_size = 0;
  *problem = nullptr;
  // libav would tell the program's stderr of every flaw it meets in a damaged still (dozens of
  // lines for one); the problem that matters comes back to the caller instead.
  av_log_set_level(AV_LOG_QUIET);
  std::string why;
  // Nothing is thrown across the module's edge.
  try {
    const auto picture = DecodeStill(std::span(stream, stream_size), why);
    if (picture) {
      if (const auto bytes = EncodePng(*picture, why)) {
        *png = static_cast<std::uint8_t*>(std::malloc(bytes->size()));
        if (*png != nullptr) {
          std::memcpy(*png, bytes->data(), bytes->size());
          *png_size = bytes->size();
          *width = picture->width;
          *height = picture->height;
          return 1;
        }
        why = "out of memory for the preview";
      }
    }
  } catch (const std::exception& error) {
    why = error.what();
  }
  *problem = CopyText(why);
  return 0;
}

extern "C" void FlashweldStillPreviewFree(void* memory) {
  std::free(memory);
}

// The entries have the types that the program calls them by.
static_assert(std::is_same_v<decltype(&FlashweldStillPreviewPng), FlashweldStillPreviewPngFn>);
static_assert(std::is_same_v<decltype(&FlashweldStillPreviewFree), FlashweldStillPreviewFreeFn>);
