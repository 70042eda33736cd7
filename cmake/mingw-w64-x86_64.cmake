# Cross-build for 64-bit Windows with mingw-w64 (the posix thread model, for std::thread).
# The libraries come from scripts/build-windows-deps: pass its prefix as FLASHWELD_WINDOWS_DEPS.
# Programs are linked statically, so each .exe runs alone; tests run them under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(FLASHWELD_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FLASHWELD_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FLASHWELD_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${FLASHWELD_MINGW}-windres)
set(CMAKE_AR ${FLASHWELD_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${FLASHWELD_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# The try_compile projects read this file again: they need the prefix too.
if(NOT FLASHWELD_WINDOWS_DEPS AND DEFINED ENV{FLASHWELD_WINDOWS_DEPS})
  set(FLASHWELD_WINDOWS_DEPS "$ENV{FLASHWELD_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FLASHWELD_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${FLASHWELD_MINGW} ${FLASHWELD_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks at the Windows libraries only, never at the machine's own.
if(FLASHWELD_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${FLASHWELD_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The still preview module too carries its libraries, the C++ runtime among them.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
