// Replays the fuzz corpus through the fuzz entries in an ordinary build: every seed and every
// truncated prefix of it must be handled without a crash (the sanitizer build checks memory).
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

// These names have C linkage, so the linker matches them without looking at parameter types. A
// declaration that drifts from its definition still links, so the two must be kept in step by
// hand.
extern "C" int DldFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int KeyBlockFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int EditImageFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int BmpFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int JpegFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int PackConfigFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int StillInputFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int ManifestFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int BatchJobFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int BatchJournalFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int BatchLedgerFuzzEntry(const std::uint8_t* data, std::size_t size);
extern "C" int MinisignFuzzEntry(const std::uint8_t* data, std::size_t size);

namespace flashweld {
namespace {

// The entry's return value is ignored: a replay fails through what happens while the entry runs,
// never through what it returns.
void ReplayCorpus(const std::string& folder, int (*entry)(const std::uint8_t*, std::size_t)) {
  int seeds = 0;
  // A missing folder makes the iterator throw, which GoogleTest reports as a failure. Subfolders
  // are not descended into, so seeds belong directly in the folder.
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(file.path().string());
    const test::Bytes bytes = test::ReadFile(file.path().string());
    // The bound is inclusive so the whole seed is replayed too: a 3-byte seed gives sizes 0, 1, 2
    // and 3. An empty seed still gives one call, with size 0 and a pointer that may be null.
    for (std::size_t size = 0; size <= bytes.size(); ++size) entry(bytes.data(), size);
    ++seeds;
  }
  // Without this, an empty folder would pass having replayed nothing.
  EXPECT_GT(seeds, 0);
}

TEST(FuzzReplay, ContainerCorpus) {
  // FUZZ_CORPUS must expand to a string literal, since it is joined to the folder name by literal
  // concatenation.
  ReplayCorpus(FUZZ_CORPUS "/dld", DldFuzzEntry);
}
TEST(FuzzReplay, KeyBlockCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/keyblock", KeyBlockFuzzEntry);
}
TEST(FuzzReplay, EditImageCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/editimage", EditImageFuzzEntry);
}
TEST(FuzzReplay, BitmapCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/bmp", BmpFuzzEntry);
}
TEST(FuzzReplay, JpegCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/jpeg", JpegFuzzEntry);
}
TEST(FuzzReplay, PackConfigCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/packconfig", PackConfigFuzzEntry);
}
TEST(FuzzReplay, StillInputCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/stillinput", StillInputFuzzEntry);
}
TEST(FuzzReplay, ManifestCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/manifest", ManifestFuzzEntry);
}
TEST(FuzzReplay, BatchJobCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/batchjob", BatchJobFuzzEntry);
}
TEST(FuzzReplay, BatchJournalCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/batchjournal", BatchJournalFuzzEntry);
}
TEST(FuzzReplay, BatchLedgerCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/batchledger", BatchLedgerFuzzEntry);
}
TEST(FuzzReplay, MinisignCorpus) {
  ReplayCorpus(FUZZ_CORPUS "/minisign", MinisignFuzzEntry);
}

}  // namespace
}  // namespace flashweld
