# The Windows window shell on Edge WebView2 and the launcher program around it.
# Included by the top-level CMakeLists.txt for Windows builds, after the back end,
# with SHELL_SOURCES holding the shared shell files and the webview2_* set.
#
# The SDK is the NuGet package Microsoft.Web.WebView2, restored by
# tools/webview2-sdk.sh (dotnet restore). Without it everything of the shell that
# needs no engine still builds and is tested; the engine files and the program
# are left out.

set(TOLVANE_WEBVIEW2_SDK "" CACHE PATH "Folder of the restored Microsoft.Web.WebView2 package")
if(NOT TOLVANE_WEBVIEW2_SDK)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/tools/webview2-sdk.sh
    OUTPUT_VARIABLE sdk_folder ERROR_VARIABLE sdk_error RESULT_VARIABLE sdk_status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(sdk_status EQUAL 0)
    set(TOLVANE_WEBVIEW2_SDK "${sdk_folder}" CACHE PATH "Folder of the restored Microsoft.Web.WebView2 package" FORCE)
  endif()
endif()
set(TOLVANE_WEBVIEW2_HEADERS "${TOLVANE_WEBVIEW2_SDK}/build/native/include")
set(TOLVANE_WEBVIEW2_LOADER "${TOLVANE_WEBVIEW2_SDK}/runtimes/win-x64/native/WebView2Loader.dll")
if(TOLVANE_WEBVIEW2_SDK AND EXISTS "${TOLVANE_WEBVIEW2_HEADERS}/WebView2.h" AND EXISTS "${TOLVANE_WEBVIEW2_LOADER}")
  set(TOLVANE_HAVE_WEBVIEW2 ON)
  message(STATUS "WebView2 SDK: ${TOLVANE_WEBVIEW2_SDK}")
else()
  set(TOLVANE_HAVE_WEBVIEW2 OFF)
  message(STATUS "WebView2 SDK not available (${sdk_error}): the Windows shell and program are not built")
endif()

# The files that talk to the engine (the Win32 window holds the page view);
# everything else in the set is plain Win32 or engine-free and goes into
# tolvane_shell_core.
set(WEBVIEW2_ENGINE_SOURCES
  ${PROJECT_SOURCE_DIR}/app/shell/webview2_page_view.cpp
  ${PROJECT_SOURCE_DIR}/app/shell/webview2_shell.cpp
  ${PROJECT_SOURCE_DIR}/app/shell/win32_main_window.cpp)
set(SHELL_CORE_SOURCES ${SHELL_SOURCES})
list(REMOVE_ITEM SHELL_CORE_SOURCES ${WEBVIEW2_ENGINE_SOURCES})
add_library(tolvane_shell_core STATIC ${SHELL_CORE_SOURCES})
target_link_libraries(tolvane_shell_core PUBLIC tolvane_backend user32 ole32)
tolvane_warnings(tolvane_shell_core)

if(TOLVANE_HAVE_WEBVIEW2)
  # WebView2.h includes "EventToken.h", which mingw spells in lower case.
  set(staged_headers ${PROJECT_BINARY_DIR}/webview2-include)
  file(WRITE ${staged_headers}/EventToken.h "#include <eventtoken.h>\n")
  add_library(tolvane_shell STATIC ${WEBVIEW2_ENGINE_SOURCES})
  target_include_directories(tolvane_shell SYSTEM PUBLIC ${TOLVANE_WEBVIEW2_HEADERS} ${staged_headers})
  target_link_libraries(tolvane_shell PUBLIC tolvane_shell_core ole32 oleaut32 uuid shlwapi shell32 user32)
  tolvane_warnings(tolvane_shell)

  # A GUI-subsystem program with its icon and manifest; WebView2Loader.dll lies
  # beside it in the build tree and in the package, and is loaded at run time.
  add_executable(tolvane-launcher WIN32 app/main.cpp app/shell/resources/tolvane-launcher.rc)
  target_link_libraries(tolvane-launcher PRIVATE tolvane_shell)
  # Static, and stripped outside debug builds: the debug information of a static
  # program is about thirty times the size of its code.
  target_link_options(tolvane-launcher PRIVATE -static $<$<NOT:$<CONFIG:Debug>>:-s>)
  tolvane_warnings(tolvane-launcher)
  add_custom_command(TARGET tolvane-launcher POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TOLVANE_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:tolvane-launcher>)
  install(TARGETS tolvane-launcher RUNTIME DESTINATION .)
  install(FILES ${TOLVANE_WEBVIEW2_LOADER} DESTINATION .)
  install(DIRECTORY frontend/dist/ DESTINATION frontend/dist OPTIONAL)
endif()
