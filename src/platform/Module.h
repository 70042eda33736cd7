#pragma once

#include <memory>
#include <string>

namespace flashweld {

// A shared module loaded while the program runs, for code that only some runs need: its
// libraries are then loaded only by those runs. Unloaded when dropped.
class LoadedModule {
 public:
  // Nothing when the module cannot be loaded; why then says what the system reported.
  static std::unique_ptr<LoadedModule> Load(const std::string& path, std::string& why);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The address of the module's entry point of that name, or null.
  void* Entry(const char* name) const;

 private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void* handle_;
};

// What a module's file name is on this platform: "lib" NAME ".so", or ".dll" on Windows.
std::string ModuleFileName(const std::string& name);

}  // namespace flashweld
