# Initial cache for the test command's builds (cmake -C): warnings are errors, and
# the test programs need line tables for their reports, not full debug information.
# -O1 keeps the sanitizers' reports exact and compiles in half the time of -O2.
set(TOLVANE_WERROR ON CACHE BOOL "" FORCE)
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG" CACHE STRING "" FORCE)
