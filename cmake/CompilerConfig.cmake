# One interface target carries warnings and sanitizer flags for every target of ours.
add_library(trassimo_options INTERFACE)
target_compile_options(trassimo_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror=switch -Werror=return-type
  # Designated initializers that name only some fields are intended, not an oversight.
  -Wno-missing-field-initializers)

if(TRASSIMO_SANITIZE)
  target_compile_options(trassimo_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(trassimo_options INTERFACE -fsanitize=address,undefined)
endif()

# Only the threaded tests run in this build (label tsan); suppressions for code outside ours are in
# tests/tsan.supp.
if(TRASSIMO_TSAN)
  target_compile_options(trassimo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(trassimo_options INTERFACE -fsanitize=thread)
endif()

# The fuzz tree instruments every library for coverage and both sanitizers; only the fuzz targets
# link libFuzzer's main (tests/fuzz).
if(TRASSIMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TRASSIMO_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  target_compile_options(trassimo_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  target_link_options(trassimo_options INTERFACE -fsanitize=address,undefined)
endif()
