/*
 * Reads, writes and removes files beneath a folder without following a link on the levels below
 * it. WalkDown opens the folders one by one, each relative to the descriptor of the one before,
 * and the last step (open, rename or unlink) uses the bare name relative to the descriptor it
 * gives back. What was checked is thus the very folder worked in, even when a path is renamed
 * meanwhile. The full paths built alongside serve the messages and the note of an unfinished
 * temporary file. Removal takes three passes: look at every name, unlink the files, then drop the
 * folders left empty.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include "platform/FolderFiles.h"
#include "platform/Interrupt.h"
#include "platform/IoError.h"
#include "platform/PathText.h"
#include "platform/RefusedInput.h"
#include "platform/SystemHooks.h"

namespace flashweld {

namespace {

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // The source is left with -1, so that only one owner closes the descriptor.
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // The descriptor held before goes to other and is closed when other ends: in WalkDown the parent
  // folder closes at the end of each turn, once its child is open.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int Get() const { return fd_; }
  // Closes it now, saying whether the close succeeded.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// "a/b/c" gives "a", "b" and "c". An empty relative gives no parts at all, so it must not come
// here: the callers take parts.back() as the file's name.
std::vector<std::string> PartsOf(const std::string& relative) {
  std::vector<std::string> parts;
  std::istringstream names(relative);
  for (std::string part; std::getline(names, part, '/');) parts.push_back(part);
  return parts;
}

// What walking down a folder found: the last folder's descriptor, or where it stopped.
struct Walk {
  Descriptor folder{-1};
  std::string stopped_at;  // the path of the level that is no folder of its own
  // 0 when the last folder was reached, else the errno of the level named by stopped_at.
  int error = 0;
};

// Opens the folders of parts (all but the last) below folder, one level at a time without
// following a link, making each first when make is set.
Walk WalkDown(const std::string& folder, const std::vector<std::string>& parts, bool make) {
  Walk walk;
  // The given folder itself may be a link; only the levels below it are held to the rule.
  walk.folder = Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (walk.folder.Get() < 0) ThrowIoError("Cannot open folder", folder, errno);
  std::string path = folder;
  // For "a/b/c" this opens a and b, for "c" nothing. Adding to i, rather than taking 1 from the
  // unsigned size, keeps an empty list from wrapping round.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    path += (path.empty() || path.back() == '/' ? "" : "/") + parts[i];
    // EEXIST is the usual case and says nothing of what is there: the open below decides whether
    // it is a folder.
    if (make && ::mkdirat(walk.folder.Get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowIoError("Cannot make folder", path, errno);
    }
    Descriptor next(::openat(walk.folder.Get(), parts[i].c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.Get() < 0) {
      walk.stopped_at = path;
      walk.error = errno;
      return walk;
    }
    walk.folder = std::move(next);
  }
  return walk;
}

// A link opened with O_NOFOLLOW gives ELOOP, or ENOTDIR when O_DIRECTORY is asked for too. A plain
// file on the way also gives ENOTDIR, hence the wording "a link or no folder".
bool IsLinkError(int error) {
  return error == ELOOP || error == ENOTDIR;
}

// The folders on the way to relative ("a/b/c" gives "a/b" and "a").
void AddFoldersOnTheWay(const std::string& relative, std::set<std::string>& folders) {
  // In "a/b/c" the slashes are found at 3, then at 1. A slash at 0 ends the loop before slash - 1
  // could wrap.
  for (std::size_t slash = relative.rfind('/'); slash != std::string::npos && slash > 0;
       slash = relative.rfind('/', slash - 1)) {
    folders.insert(relative.substr(0, slash));
  }
}

// The folders, those deepest down first.
std::vector<std::string> DeepestFirst(const std::set<std::string>& folders) {
  std::vector<std::string> order(folders.begin(), folders.end());
  // More slashes mean deeper down: "a/b" (one) comes before "a" (none). A parent tried first would
  // still hold its child and stay.
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  return order;
}

}  // namespace

Checked<std::vector<std::uint8_t>> ReadFileBeneath(const std::string& folder,
                                                   const std::string& relative,
                                                   std::uint64_t max_size) {
  const std::vector<std::string> parts = PartsOf(relative);
  const std::string path = InFolder(folder, relative);
  Walk walk = WalkDown(folder, parts, false);
  if (walk.error != 0) {
    // A link is answered with a Problem; other failures, a missing folder among them, raise
    // IoError.
    if (IsLinkError(walk.error))
      return Problem{"\"" + walk.stopped_at + "\" is a link or no folder"};
    ThrowIoError("Cannot open file", path, walk.error);
  }
  // Not waiting on a FIFO: only a regular file is read.
  Descriptor file(::openat(walk.folder.Get(), parts.back().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) {
    // Without O_DIRECTORY a link in the last place shows as ELOOP alone.
    if (errno == ELOOP) return Problem{"\"" + path + "\" is a link"};
    ThrowIoError("Cannot open file", path, errno);
  }
  struct stat info {};
  // Asked of the open descriptor, so type and size belong to the file that is read, whatever its
  // name leads to by now.
  if (::fstat(file.Get(), &info) != 0) ThrowIoError("Cannot open file", path, errno);
  if (!S_ISREG(info.st_mode)) return Problem{"\"" + path + "\" is not a regular file"};
  // Checked before the buffer is made, so that a file over the limit costs no memory.
  if (std::uint64_t(info.st_size) > max_size) {
    throw IoError("\"" + path + "\" holds more than " + std::to_string(max_size) + " bytes");
  }
  std::vector<std::uint8_t> bytes(std::size_t(info.st_size));
  std::size_t done = 0;
  // A read may give fewer bytes than asked for, or be interrupted by a signal; both just go round
  // again.
  while (done < bytes.size()) {
    const ssize_t n = ::pread(file.Get(), bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowIoError("Cannot read file", path, errno);
    // The file became shorter since fstat: the result is cut to what was read. Bytes added since
    // are not read.
    if (n == 0) break;
    done += std::size_t(n);
  }
  bytes.resize(done);
  return bytes;
}

void WriteFileBeneath(const std::string& folder, const std::string& relative,
                      std::span<const std::uint8_t> bytes) {
  const std::vector<std::string> parts = PartsOf(relative);
  const std::string path = InFolder(folder, relative);
  Walk walk = WalkDown(folder, parts, true);
  if (walk.error != 0) {
    if (IsLinkError(walk.error)) {
      throw RefusedInput("\"" + walk.stopped_at +
                         "\" is a link or no folder: nothing is written outside the folder");
    }
    ThrowIoError("Cannot open folder", walk.stopped_at, walk.error);
  }
  // Borrowed from walk, which must outlive each use of dir below.
  const int dir = walk.folder.Get();
  std::string temporary;
  std::string temporary_path;
  Descriptor file(-1);
  // Named for an interrupt, which removes it by path.
  NoteUnfinishedFileMade([&] {
    // A name already taken leads to another try, 17 in all (attempt 0 to 16); any other error ends
    // it at once.
    for (int attempt = 0; file.Get() < 0; ++attempt) {
      temporary = ".flashweld" + UniqueTemporarySuffix();
      file = Descriptor(::openat(dir, temporary.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (file.Get() < 0 && (errno != EEXIST || attempt == 16)) {
        ThrowIoError("Cannot write", path, errno);
      }
    }
    // The temporary lies beside its target (for "a/b/c" in a/b), which keeps the rename on one
    // file system.
    temporary_path = FromFsPath(ToFsPath(path).parent_path() / ToFsPath(temporary));
    return temporary_path;
  });
  // Takes the error number by value, since the unlink may change errno before it is reported.
  const auto fail = [&](int error_number) {
    ::unlinkat(dir, temporary.c_str(), 0);
    ForgetUnfinished(temporary_path);
    ThrowIoError("Cannot write", path, error_number);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // No progress without an error is reported as a full disk; going round again might never end.
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    done += std::size_t(n);
  }
  // Some file systems report a failed write only on close, so the close must succeed before the
  // old file is replaced.
  if (!file.Close()) fail(errno);
  // The name in place, never followed: a link planted there is replaced, not written through.
  if (::renameat(dir, temporary.c_str(), dir, parts.back().c_str()) != 0) fail(errno);
  // The temporary name is gone by now, so an interrupt has nothing left to remove.
  ForgetUnfinished(temporary_path);
}

Checked<std::size_t> RemoveFilesBeneath(const std::string& folder,
                                        const std::vector<std::string>& relatives) {
  // What a name leads to: its folder, or nothing when it is not there.
  const auto walk_to = [&folder](const std::vector<std::string>& parts,
                                 const std::string& path) -> Checked<std::optional<Walk>> {
    // Three outcomes: a Problem for a link, an empty optional for a missing level, else the open
    // folder.
    Walk walk = WalkDown(folder, parts, false);
    if (walk.error == ENOENT) return std::optional<Walk>();
    if (walk.error != 0) {
      if (IsLinkError(walk.error)) {
        return Problem{"\"" + walk.stopped_at + "\" is a link or no folder"};
      }
      ThrowIoError("Cannot open folder", path, walk.error);
    }
    return std::optional<Walk>(std::move(walk));
  };
  for (const std::string& relative : relatives) {
    const std::vector<std::string> parts = PartsOf(relative);
    const std::string path = InFolder(folder, relative);
    Checked<std::optional<Walk>> walk = walk_to(parts, path);
    if (!walk) return Problem{walk.problem()};
    // The outer test was for a refusal; this one is for a name that is not there.
    if (!*walk) continue;
    struct stat info {};
    // Looks at the entry itself; followed, a link would never show as S_ISLNK.
    if (::fstatat((*walk)->folder.Get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      ThrowIoError("Cannot look at", path, errno);
    }
    if (S_ISLNK(info.st_mode)) return Problem{"\"" + path + "\" is a link"};
    if (!S_ISREG(info.st_mode)) return Problem{"\"" + path + "\" is not a regular file"};
  }
  std::size_t removed = 0;
  std::set<std::string> folders;
  for (const std::string& relative : relatives) {
    const std::vector<std::string> parts = PartsOf(relative);
    const std::string path = InFolder(folder, relative);
    // Walked again from the top, so a level that became a link since the first pass is refused,
    // not followed.
    Checked<std::optional<Walk>> walk = walk_to(parts, path);
    if (!walk) return Problem{walk.problem()};
    if (!*walk) continue;
    // The name itself, never what a link planted since would point at.
    if (::unlinkat((*walk)->folder.Get(), parts.back().c_str(), 0) != 0) {
      // Gone meanwhile, or named twice in the list: passed over and not counted.
      if (errno == ENOENT) continue;
      ThrowIoError("Cannot remove", path, errno);
    }
    ++removed;
    // Noted only for a file really removed, so folders on the way to missing names are left alone.
    AddFoldersOnTheWay(relative, folders);
  }
  for (const std::string& relative : DeepestFirst(folders)) {
    const std::vector<std::string> parts = PartsOf(relative);
    // For "a/b" this opens a, from which b is then removed. The given folder is never in the set,
    // so it stays even when empty.
    Walk walk = WalkDown(folder, parts, false);
    // Only an empty folder goes; a link, or a folder holding other files, stays.
    if (walk.error == 0) ::unlinkat(walk.folder.Get(), parts.back().c_str(), AT_REMOVEDIR);
  }
  return removed;
}

}  // namespace flashweld
