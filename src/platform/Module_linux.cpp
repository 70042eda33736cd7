#include <dlfcn.h>

#include "platform/Module.h"

namespace flashweld {

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::string& path, std::string& why) {
  // Never unloaded: the libraries such a module brings in keep state of their own that does not
  // survive an unloading (and would then count as leaked).
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : "the module cannot be loaded";
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle));
}

LoadedModule::~LoadedModule() {
  ::dlclose(handle_);
}

void* LoadedModule::Entry(const char* name) const {
  return ::dlsym(handle_, name);
}

std::string ModuleFileName(const std::string& name) {
  return "lib" + name + ".so";
}

}  // namespace flashweld
