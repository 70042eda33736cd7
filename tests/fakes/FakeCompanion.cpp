// A stand-in for a companion program (the converter, the packer) whose behaviour a test writes
// down beforehand, the same on every system: copied into a program directory under the name of
// the program it plays, it reads the steps from the file of its own path with ".fake" in place
// of ".exe" (or with ".fake" added), and does them in order. Steps, one a line:
//   args FILE            writes each argument on a line of its own to FILE, whole or not at all
//   arg N FILE           writes argument N (1 is the first) and a line end to FILE, whole or
//                        not at all
//   stderr TEXT          writes TEXT to standard error ("\n" stands for a line end)
//   write FILE COUNT C   writes a file of COUNT bytes of the letter C (COUNT 0: an empty file)
//   append FILE COUNT C  adds COUNT bytes of the letter C to FILE
//   result COUNT         as the converter: COUNT zero bytes written as the .m2v of the picture
//                        that argument 2 names (in lower case), under a temporary name first
//   sleep MS             waits MS milliseconds
//   started              as the converter: writes its process id and a line end to a file
//                        named after the picture that argument 2 names, with ".started" in
//                        place of its extension
//   await COUNT MS       waits until COUNT such ".started" files are in its folder, at most
//                        MS milliseconds, and else ends with status 3
//   pid FILE             writes its process id and a line end to FILE, whole or not at all
//   start NAME           starts the fake companion NAME beside it (its own steps) and goes on
//   crash                ends abnormally, as a program that crashed
//   exit N               ends with status N
// Without a steps file it ends with status 0.
#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Arguments.h"

namespace {

std::string StepsPath(std::string self) {
  const std::string suffix = ".exe";
  if (self.size() > suffix.size()) {
    std::string end = self.substr(self.size() - suffix.size());
    for (char& c : end) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (end == suffix) self.erase(self.size() - suffix.size());
  }
  return self + ".fake";
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Written under another name first: a test that waits for the file to appear never reads it
// half written, even while this program still runs or is ended right after.
std::string OwnId() {
#ifdef _WIN32
  return std::to_string(::_getpid());
#else
  return std::to_string(::getpid());
#endif
}

void WriteWhole(const std::string& file, const std::string& text) {
  std::ofstream(file + ".part", std::ios::binary) << text;
  std::error_code error;
  std::filesystem::rename(file + ".part", file, error);
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args = flashweld::ProgramArguments(argc, argv);
  // Started through a link (a dry run's scratch folder links the converter), it follows its
  // steps beside the program linked to.
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(argv[0], error);
  std::ifstream steps(StepsPath(error ? std::string(argv[0]) : target.string()));
  for (std::string line; std::getline(steps, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string step;
    words >> step;
    if (step == "args") {
      std::string file;
      words >> file;
      std::string text;
      for (const std::string& arg : args) text += arg + '\n';
      WriteWhole(file, text);
    } else if (step == "arg") {
      std::size_t n = 0;
      std::string file;
      words >> n >> file;
      WriteWhole(file, n >= 1 && n <= args.size() ? args[n - 1] + '\n' : std::string());
    } else if (step == "stderr") {
      std::string text;
      std::getline(words >> std::ws, text);
      std::cerr << Unescape(text) << std::flush;
    } else if (step == "write") {
      std::string file;
      std::size_t count = 0;
      char letter = 0;
      words >> file >> count >> letter;
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << std::string(count, letter);
    } else if (step == "append") {
      std::string file;
      std::size_t count = 0;
      char letter = 0;
      words >> file >> count >> letter;
      std::ofstream(file, std::ios::binary | std::ios::app) << std::string(count, letter);
    } else if (step == "result") {
      std::size_t count = 0;
      words >> count;
      std::string stem = args.size() >= 2 ? args[1] : "result.bmp";
      stem = stem.substr(0, stem.size() >= 4 ? stem.size() - 4 : 0);
      for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
      std::ofstream(stem + ".tmp", std::ios::binary) << std::string(count, '\0');
      std::error_code error;
      std::filesystem::rename(stem + ".tmp", stem + ".m2v", error);
      if (error) return 98;
    } else if (step == "started") {
      std::string stem = args.size() >= 2 ? args[1] : "result.bmp";
      stem = stem.substr(0, stem.size() >= 4 ? stem.size() - 4 : 0);
      WriteWhole(stem + ".started", OwnId() + '\n');
    } else if (step == "await") {
      std::size_t count = 0;
      unsigned ms = 0;
      words >> count >> ms;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      const auto started = [] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
          n += entry.path().extension() == ".started";
        }
        return n;
      };
      while (started() < count) {
        if (std::chrono::steady_clock::now() > deadline) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (step == "sleep") {
      unsigned ms = 0;
      words >> ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (step == "pid") {
      std::string file;
      words >> file;
      WriteWhole(file, OwnId() + '\n');
    } else if (step == "start") {
      std::string name;
      words >> name;
      const std::filesystem::path self = error ? std::filesystem::path(argv[0]) : target;
#ifdef _WIN32
      const std::wstring program = (self.parent_path() / (name + ".exe")).wstring();
      if (::_wspawnl(_P_NOWAIT, program.c_str(), program.c_str(), nullptr) == -1) return 97;
#else
      std::string program = (self.parent_path() / name).string();
      char* child_argv[] = {program.data(), nullptr};
      pid_t child = 0;
      if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, child_argv, environ) != 0) {
        return 97;
      }
#endif
    } else if (step == "crash") {
      std::abort();
    } else if (step == "exit") {
      int status = 0;
      words >> status;
      return status;
    } else if (!step.empty()) {
      std::cerr << "fake companion: unknown step \"" << step << "\"\n";
      return 99;
    }
  }
  return 0;
}
