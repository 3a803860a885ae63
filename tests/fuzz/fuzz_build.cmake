# Initial cache of the fuzz build (cmake -C): clang, libFuzzer's coverage in every library, and
# the address and undefined-behaviour sanitizers, whose first report ends the run.
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
# Without the function-type check, which clang 14 cannot compile in coroutines (marrick-sim's
# memory accesses) with the other checks on: "Cannot represent a difference across sections".
set(CMAKE_CXX_FLAGS
    "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=all -fno-omit-frame-pointer"
    CACHE STRING "" FORCE)
set(PAYWICK_TESTS ON CACHE BOOL "")
set(PAYWICK_FUZZ ON CACHE BOOL "")
