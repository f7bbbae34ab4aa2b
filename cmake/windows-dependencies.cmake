# Dependencies of the Windows build, from the prefix that tools/windows-deps.sh
# fills (static libcurl with Schannel, static libzip, GoogleTest, staged headers)
# and from the mingw sysroot (zlib). Everything links statically: the programs
# import nothing but system DLLs.
if(NOT TOLVANE_WIN_DEPS OR NOT EXISTS "${TOLVANE_WIN_DEPS}/.complete")
  message(FATAL_ERROR "TOLVANE_WIN_DEPS must name the prefix printed by tools/windows-deps.sh")
endif()
set(TOLVANE_WIN_HEADERS "${TOLVANE_WIN_DEPS}/headers")

add_link_options(-static)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(libzip CONFIG REQUIRED)

# Header-only libraries: just their headers, staged apart from the host's /usr/include.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TOLVANE_WIN_HEADERS}")

add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TOLVANE_WIN_HEADERS}"
  # Log files are opened by their UTF-16 name: a Chinese folder must not pass
  # through the ANSI code page.
  INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY;SPDLOG_WCHAR_FILENAMES")

add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
set_target_properties(PkgConfig::LIBZIP PROPERTIES INTERFACE_LINK_LIBRARIES libzip::zip)

add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${TOLVANE_WIN_HEADERS}"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
