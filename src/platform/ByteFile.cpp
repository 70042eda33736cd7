// The parts of files that are the same on every system, over the system's open, read, write and
// rename.
#include "platform/ByteFile.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <utility>

#include "platform/FileOps.h"
#include "platform/Interrupt.h"
#include "platform/IoError.h"
#include "platform/SystemHooks.h"

namespace flashweld {

// The handle is -1, so there is nothing for the system to close; in_memory_ tells this file from
// one on disk.
ByteFile ByteFile::InMemory(std::vector<std::uint8_t> bytes, std::string name) {
  ByteFile file(-1, std::move(name));
  file.in_memory_ = true;
  file.memory_ = std::move(bytes);
  return file;
}

ByteFile ByteFile::Viewing(std::span<const std::uint8_t> bytes, std::string name) {
  ByteFile file = InMemory({}, std::move(name));
  // Not owned: the deleter does nothing. An empty view stays an empty file.
  if (!bytes.empty()) {
    file.mapped_ = std::shared_ptr<const std::uint8_t>(bytes.data(), [](const std::uint8_t*) {});
    file.mapped_size_ = bytes.size();
  }
  return file;
}

// The handle is swapped for -1 so that just one object closes it. The source's leftover
// mapped_size_ does no harm, as View reads it only while mapped_ is set.
ByteFile::ByteFile(ByteFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      in_memory_(other.in_memory_),
      memory_(std::move(other.memory_)),
      mapped_(std::move(other.mapped_)),
      mapped_size_(other.mapped_size_) {}

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept {
  // Without this test a self-move would close the file's own handle. For a real move the old
  // handle must be closed before it is overwritten, or it would leak.
  if (this != &other) {
    CloseQuietly();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    in_memory_ = other.in_memory_;
    memory_ = std::move(other.memory_);
    mapped_ = std::move(other.mapped_);
    mapped_size_ = other.mapped_size_;
  }
  return *this;
}

ByteFile::~ByteFile() {
  CloseQuietly();
}

std::uint64_t ByteFile::SizeAtMost(std::uint64_t max_size) const {
  const std::uint64_t size = Size();
  if (size > max_size) {
    throw IoError("File \"" + path_ + "\" is too large: " + std::to_string(size) + " bytes");
  }
  return size;
}

// A file on disk gives nullopt, which differs from the empty span of an empty file in memory. A
// mapping takes precedence over memory_.
std::optional<std::span<const std::uint8_t>> ByteFile::View() const {
  if (!in_memory_) return std::nullopt;
  return mapped_ ? std::span(mapped_.get(), mapped_size_) : std::span<const std::uint8_t>(memory_);
}

std::size_t ByteFile::ReadInMemory(std::uint64_t offset, std::span<std::uint8_t> out) const {
  const std::span<const std::uint8_t> bytes = *View();
  // Tested before the subtraction, which is unsigned and would wrap past the end. For 10 bytes,
  // offset 8 and room for 4, n is min(4, 2) = 2.
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes.size() - offset);
  std::copy_n(bytes.begin() + std::ptrdiff_t(offset), n, out.begin());
  return n;
}

void ByteFile::WriteInMemory(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (mapped_) throw IoError("Cannot write file \"" + path_ + "\": it is open for reading only");
  if (data.empty()) return;  // as on disk, writing nothing does not lengthen the file
  // A write past the end fills the gap with zeros: 2 bytes written at offset 6 of a 4-byte file
  // make it 8 long, with bytes 4 and 5 zero.
  if (offset + data.size() > memory_.size()) memory_.resize(offset + data.size(), 0);
  std::copy(data.begin(), data.end(), memory_.begin() + std::ptrdiff_t(offset));
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::uint64_t max_size) {
  ByteFile file = ByteFile::OpenForReading(path);
  // The limit is checked before the buffer is allocated. A file that shrinks after this gives a
  // short read, which raises IoError below.
  const std::uint64_t size = file.SizeAtMost(max_size);
  std::vector<std::uint8_t> bytes(size);
  if (file.ReadAt(0, bytes) != size) throw IoError("Cannot read all of \"" + path + "\"");
  return bytes;
}

std::string UniqueTemporarySuffix() {
  // The clock joins the system's randomness, so that two runs differ even where it is weak.
  static std::mt19937_64 random(
      std::random_device{}() ^
      std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) << 16);
  // The generator is shared by all calls and is not thread-safe, so each draw is made under this
  // lock.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix = ".";
  // sizeof counts the string's closing zero, so one is taken off to leave the 36 letters and
  // digits.
  for (int i = 0; i < 8; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  return suffix + ".tmp";
}

ByteFile CreateUniquelyNamed(const std::string& stem, std::string& path,
                             const std::function<NewFileTry(const std::string& path)>& create,
                             const std::function<IoError(const std::string& reason)>& failure) {
  constexpr int kTries = 17;
  // The loop ends only by returning a file or by raising: at once for a reason other than a taken
  // name, or after the 17th taken name. On success path holds the name that was created.
  for (int attempt = 1;; ++attempt) {
    path = stem + UniqueTemporarySuffix();
    NewFileTry tried = create(path);
    if (tried.file) return std::move(*tried.file);
    // Another file took the name first: try another, a few times.
    if (!tried.name_taken || attempt == kTries) throw failure(tried.reason);
  }
}

// file_ starts as an empty file in memory because ByteFile has no default constructor. The real
// file is made inside the callback, which hands its path to NoteUnfinishedFileMade.
TemporaryFile::TemporaryFile(const std::string& target)
    : target_(target), file_(ByteFile::InMemory({}, {})) {
  NoteUnfinishedFileMade([&] {
    file_ = CreateUnique(target, path_);
    return path_;
  });
}

TemporaryFile::~TemporaryFile() {
  if (!committed_) {
    file_ = ByteFile::InMemory({}, {});  // closed first: Windows deletes no open file
    DeleteFileAt(path_);
  }
  ForgetUnfinished(path_);
}

void TemporaryFile::Commit() {
  // The order matters: committed_ is set only after the close and the replacement succeed, so if
  // either raises, the destructor still deletes the temporary file.
  file_.Close();
  ReplaceFile(path_, target_);
  committed_ = true;
  ForgetUnfinished(path_);
}

bool CopyFileOverwrite(const std::string& source, const std::string& target) {
  try {
    ByteFile from = ByteFile::OpenForReading(source);
    TemporaryFile to(target);
    std::vector<std::uint8_t> buffer(1 << 16);
    // Copies up to 64 KiB at a time until a read returns 0, which marks the end of the file.
    for (std::uint64_t offset = 0;;) {
      const std::size_t n = from.ReadAt(offset, buffer);
      if (n == 0) break;
      to.File().WriteAt(offset, std::span(buffer).first(n));
      offset += n;
    }
    // Done before the commit, so that target never appears under its name without the source's
    // permissions.
    CopyPermissions(source, to.Path());
    to.Commit();
    return true;
  } catch (const IoError&) {
    // By now the temporary file is already destroyed, and so deleted if it was not committed.
    // Errors other than IoError pass through to the caller.
    return false;
  }
}

bool WriteFileInOneStep(const std::string& path, const std::function<bool(ByteFile&)>& write) {
  TemporaryFile temporary(path);
  // Returning or raising before Commit leaves the removal to the destructor of temporary.
  if (!write(temporary.File())) return false;
  temporary.Commit();
  return true;
}

}  // namespace flashweld
