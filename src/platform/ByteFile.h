#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flashweld {

// A file of bytes opened for reading and writing, held exclusively: a second open of the same
// file, by this process or another, fails until this one is closed. Every read and write goes to
// an absolute offset.
class ByteFile {
 public:
  // Opens an existing regular file for reading and writing. Raises IoError when it is missing,
  // not a regular file, read-only or held elsewhere.
  static ByteFile Open(const std::string& path);
  // Opens an existing regular file for reading only, shared with other readers: the user's
  // inputs are opened this way, so read-only files can be used. Writes to it raise IoError.
  static ByteFile OpenForReading(const std::string& path);
  // Opens an existing regular file for reading only, taking no lock and heeding none (on
  // Windows sharing it with writers too): for a file that is never written once made, whose
  // reading one who may only read it must not be able to stop by holding it. Raises IoError as
  // OpenForReading does, but never because the file is held.
  static ByteFile OpenUnlocked(const std::string& path);
  // Creates a new file; nothing already there is opened, a link included. Raises IoError when
  // that is not possible (EEXIST when the name is taken).
  static ByteFile CreateNew(const std::string& path);
  // A file held in memory under a name: reads and writes go to bytes, which grow (with zeros)
  // as writes reach past their end. A file read whole once is walked this way without a system
  // call per field, and an output is built this way and written in one step.
  static ByteFile InMemory(std::vector<std::uint8_t> bytes, std::string name);
  // A regular file read whole at once, shared with other readers, and then walked in memory
  // (mapped, so that its pages come in a few at a time). Raises IoError as OpenForReading does,
  // or when it holds more than max_size bytes. Writes to it raise IoError.
  static ByteFile ReadWhole(const std::string& path, std::uint64_t max_size);
  // Bytes that the caller holds, read in place by the routines that take a file, so that no
  // bytes already in memory are copied or written to disk to be read again. The bytes must
  // outlive the view; writes to it raise IoError.
  static ByteFile Viewing(std::span<const std::uint8_t> bytes, std::string name);

  ByteFile(ByteFile&& other) noexcept;
  ByteFile& operator=(ByteFile&& other) noexcept;
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;
  ~ByteFile();

  // Reads up to out.size() bytes at offset; returns how many were read, fewer only at the end of
  // the file. Raises IoError when the system reports a read error.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out);
  // Writes all of data at offset, or raises IoError.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data);
  std::uint64_t Size() const;
  // Cuts the file (on disk) to size bytes, or raises IoError.
  void Truncate(std::uint64_t size);
  // Size(), or IoError naming the file when it holds more than max_size bytes.
  std::uint64_t SizeAtMost(std::uint64_t max_size) const;
  const std::string& Path() const { return path_; }
  // Closes now rather than at destruction; raises IoError when the close reports an error.
  void Close();
  // The bytes of a file held in memory.
  const std::vector<std::uint8_t>& Bytes() const { return memory_; }
  // Gives up the bytes of a file held in memory, to be used again.
  std::vector<std::uint8_t> Release() { return std::move(memory_); }
  // All the bytes of a file held in memory or read whole, to be looked at without a copy;
  // nothing for a file on disk.
  std::optional<std::span<const std::uint8_t>> View() const;

 private:
  // The system's handle of an open file (a descriptor here, a HANDLE on Windows); -1 for none.
  ByteFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  friend class TemporaryFile;
  // Closes the system's handle, if any, ignoring errors (a move or the destructor).
  void CloseQuietly() noexcept;
  // Reads and writes of a file held in memory or read whole.
  std::size_t ReadInMemory(std::uint64_t offset, std::span<std::uint8_t> out) const;
  void WriteInMemory(std::uint64_t offset, std::span<const std::uint8_t> data);
  std::intptr_t handle_ = -1;
  std::string path_;
  bool in_memory_ = false;
  std::vector<std::uint8_t> memory_;
  // A file read whole: its mapping, released with the file.
  std::shared_ptr<const std::uint8_t> mapped_;
  std::size_t mapped_size_ = 0;
};

// The whole of a file opened for inspection. Raises IoError when it cannot be read in full or
// holds more than max_size bytes.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path, std::uint64_t max_size);

// A new file with a unique name in the folder of target, which replaces target when committed
// and is removed otherwise: outputs appear whole or not at all, and nothing planted under a
// temporary name (a link to a file elsewhere) is ever written through.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  ByteFile& File() { return file_; }
  const std::string& Path() const { return path_; }
  // Closes the file, so that it can be read by name; raises IoError when the close fails.
  void Close() { file_.Close(); }
  // Closes it and moves it over target in one step.
  void Commit();

 private:
  static ByteFile CreateUnique(const std::string& target, std::string& path);

  std::string target_;
  std::string path_;
  ByteFile file_;
  bool committed_ = false;
};

// Raises IoError, saying that dir cannot be written and why, unless a file can be created there.
void RequireWritableDirectory(const std::string& dir);

// Copies source to target through a temporary file, so that a failed copy leaves target as it
// was; the copy keeps the source's permissions. Returns false on any failure.
bool CopyFileOverwrite(const std::string& source, const std::string& target);

// Writes a new file at path in one step: write fills a temporary file beside it, which then
// replaces path. When write returns false the temporary file is dropped and false returned;
// when write or the replacement raises, the temporary file is removed and the error goes on.
// Either way path keeps what it held before.
bool WriteFileInOneStep(const std::string& path, const std::function<bool(ByteFile&)>& write);

}  // namespace flashweld
