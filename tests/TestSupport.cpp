#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ProgramDirectory.h"

namespace flashweld::test {

namespace fs = std::filesystem;

TempProgramDir::TempProgramDir() {
  std::string pattern = (fs::temp_directory_path() / "flashweld-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
  SetProgramDirectory(path_);
}

TempProgramDir::~TempProgramDir() {
  SetProgramDirectory("");
  std::error_code error;
  fs::remove_all(path_, error);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write test file " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  return fs::exists(path);
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

Bytes BlockNumbered(std::uint32_t count) {
  Bytes bytes(std::size_t{count} * 0x10000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i >> 16);
  return bytes;
}

}  // namespace flashweld::test
