# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so that
# std::thread and std::jthread work). TOLVANE_WIN_DEPS names the prefix that
# tools/windows-deps.sh fills with libcurl, libzip, GoogleTest and the staged
# header-only libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVANE_MINGW_TRIPLET}-windres)

# Try-compile projects get a fresh cache: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_WIN_DEPS)
if(NOT TOLVANE_WIN_DEPS AND DEFINED ENV{TOLVANE_WIN_DEPS})
  set(TOLVANE_WIN_DEPS "$ENV{TOLVANE_WIN_DEPS}")
endif()

# Only the mingw sysroot and the dependency prefix: the host's /usr/include and
# /usr/lib hold Linux builds that must never reach a Windows program.
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVANE_MINGW_TRIPLET} ${TOLVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, through a wrapper that keeps Wine's helper
# processes off ctest's output pipe.
find_program(TOLVANE_WINE wine)
if(TOLVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
endif()
