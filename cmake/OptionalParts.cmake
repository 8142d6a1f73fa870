# OptionalParts.cmake - parts of the build that need a library the core does not (the LV2
# headers, Google Benchmark, libmysofa and FFTW for the HRTF and canceller tools).
#
# halvora_optional_part(<part> <found> <what is missing>): when <found> is false, the part is
# left out with one clear line at configure time, and the caller returns; with
# HALVORA_REQUIRE_ALL (the test command) the configure fails instead. Sets HALVORA_PART_OFF in
# the caller's scope when the part is left out.
macro(halvora_optional_part part found missing)
  set(HALVORA_PART_OFF FALSE)
  if(NOT ${found})
    if(HALVORA_REQUIRE_ALL)
      message(FATAL_ERROR "${part} needs ${missing}, which is missing (install it with "
                          "scripts/install-deps.sh)")
    endif()
    message(STATUS "${part}: not built, ${missing} is missing (scripts/install-deps.sh installs it)")
    set(HALVORA_PART_OFF TRUE)
  endif()
endmacro()
