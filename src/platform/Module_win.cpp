#include "platform/Module.h"
#include "platform/WinText_win.h"

namespace flashweld {

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::string& path, std::string& why) {
  // Only the module's own folder and the system's are searched for what it needs, never the
  // current directory, where a user's files lie.
  HMODULE handle =
      ::LoadLibraryExW(win::Widen(path).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) {
    why = win::ReasonText(::GetLastError());
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle));
}

// Never unloaded, as on the other systems: the libraries in it keep state of their own.
LoadedModule::~LoadedModule() = default;

void* LoadedModule::Entry(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string ModuleFileName(const std::string& name) {
  return "lib" + name + ".dll";
}

}  // namespace flashweld
