/*
 * Gives tests temporary program directories, whole-file reading and writing, fake companion
 * programs and scoped environment variables. Directory paths are strings that end in a separator,
 * so a file's path is plain concatenation. Reading and writing throw on failure, so a broken setup
 * stops a test where it broke. TempProgramDir and ScopedEnv undo their work in their destructors,
 * so they must outlive whatever relies on them.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "session/DefineConstruction.h"

namespace flashweld::test {

namespace fs = std::filesystem;

TempProgramDir::TempProgramDir() : path_(MakeTempDirectory()) {}

std::unique_ptr<WorkState> NewWorkState(const TempProgramDir& dir) {
  auto state = std::make_unique<WorkState>();
  state->ProgramDir = dir.Path();
  return state;
}

void CopyCompanions(const std::string& built_programs, const TempProgramDir& dir) {
  for (const std::string& name :
       {std::string("stillconv") + kExecutableSuffix, std::string("imgpack") + kExecutableSuffix,
        std::string("image.cfg")}) {
    // copy_file throws when the target exists, so a directory can be filled this way only once.
    fs::copy_file(ToFsPath(built_programs + name), ToFsPath(dir.File(name)));
  }
}

TempProgramDir::~TempProgramDir() {
  std::error_code error;
  // The error_code form does not report failure by throwing, which in a destructor would end the
  // whole test run; what cannot be removed stays behind.
  fs::remove_all(ToFsPath(path_), error);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  // Named through the UTF-8 path, as the programs name files on every system.
  std::ofstream out(ToFsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write test file " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(ToFsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + path);
  // In blocks: a byte at a time, the tests that compare whole folders of images spent most of
  // their time here.
  Bytes bytes;
  char block[1 << 16];
  // The last, short read fails but still delivers bytes, hence the gcount test: 70000 bytes arrive
  // as 65536 and then 4464.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block, block + in.gcount());
  }
  if (in.bad()) throw std::runtime_error("cannot read test file " + path);
  return bytes;
}

bool Exists(const std::string& path) {
  return fs::exists(ToFsPath(path));
}

void InstallFake(const std::string& dir, const std::string& name, const std::string& steps) {
  const fs::path program = fs::path(dir) / (name + kExecutableSuffix);
  fs::copy_file(FAKE_COMPANION_PATH, program, fs::copy_options::overwrite_existing);
  const std::string text = steps + "\n";
  // The steps lie beside the program, under its name without the system's suffix and with .fake
  // added.
  WriteFile((fs::path(dir) / (name + ".fake")).string(), Bytes(text.begin(), text.end()));
}

std::string FirstDifference(const Bytes& a, const Bytes& b) {
  // The comparison stops at the shorter end, so when 3 bytes are a prefix of 5 the offset reported
  // is 3.
  const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (left == a.end() && right == b.end()) return "same";
  return "differ at offset " + std::to_string(left - a.begin()) + " (sizes " +
         std::to_string(a.size()) + " and " + std::to_string(b.size()) + ")";
}

Bytes BlockNumbered(std::uint32_t count) {
  Bytes bytes(std::size_t{count} * 0x10000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i >> 16);
  return bytes;
}

namespace {

// On Windows an empty value removes the variable, so there it has the same effect as nullptr.
void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

}  // namespace

// Only the pointer to the name is kept, so the name must outlive this object, as a literal does.
// The old value is copied before the change, which may invalidate what getenv returned.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  SetEnvironment(name, value);
}

ScopedEnv::~ScopedEnv() {
  SetEnvironment(name_, old_ ? old_->c_str() : nullptr);
}

}  // namespace flashweld::test
