# HalvoraTargets.cmake - the build's policies as interface targets, and each subsystem's headers
# as an include folder of its own.
#
# halvora_build_options carries what every target of the project is compiled and linked with:
# the warnings (errors with HALVORA_WERROR), the floating-point policy, and the instrumentation
# of a sanitizer, ThreadSanitizer or fuzzing build. halvora_link_build_options() links it to
# every target the project defines, once all are defined.

add_library(halvora_warnings INTERFACE)
target_compile_options(halvora_warnings INTERFACE -Wall -Wextra $<$<BOOL:${HALVORA_WERROR}>:-Werror>)

# A product and the sum it enters are never fused behind the code's back (a build for a newer
# processor would otherwise compute other samples than the baseline every build shares).
add_library(halvora_fp_policy INTERFACE)
target_compile_options(halvora_fp_policy INTERFACE -ffp-contract=off)

add_library(halvora_instrumentation INTERFACE)
if(HALVORA_SANITIZE)
  target_compile_options(halvora_instrumentation INTERFACE -fsanitize=address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(halvora_instrumentation INTERFACE -fsanitize=address,undefined)
endif()
if(HALVORA_TSAN)
  target_compile_options(halvora_instrumentation INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(halvora_instrumentation INTERFACE -fsanitize=thread)
endif()
# The fuzzing build: coverage for libFuzzer and ASan+UBSan in every object; the sanitizer
# runtime lives in the fuzz programs, and the libraries they load find it there.
if(HALVORA_FUZZ)
  set(fuzzed_module "$<IN_LIST:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY;MODULE_LIBRARY>")
  target_compile_options(halvora_instrumentation INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(halvora_instrumentation INTERFACE
                      $<$<NOT:${fuzzed_module}>:-fsanitize=address,undefined>)
endif()

# Windows programs and libraries link the C and C++ runtimes statically (nothing to carry
# along) and export plain names (no @N decoration on 32-bit).
add_library(halvora_windows_linking INTERFACE)
if(WIN32)
  target_link_options(halvora_windows_linking INTERFACE -static -static-libgcc -static-libstdc++
                      -Wl,--kill-at)
endif()

add_library(halvora_build_options INTERFACE)
target_link_libraries(halvora_build_options INTERFACE halvora_warnings halvora_fp_policy
                      halvora_instrumentation halvora_windows_linking)

# halvora_include_root(<target> <folder> [PRIVATE]): <target> offers the headers of <folder>
# (a path below the source root, such as "engine" or "tests/support") as "<folder>/name.h", and
# no other headers of the source tree: a target sees the headers of what it links to, no more.
# The folder is reached through a link in the build tree, one include root per folder.
function(halvora_include_root target folder)
  set(scope PUBLIC)
  if(ARGV2)
    set(scope ${ARGV2})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  string(MAKE_C_IDENTIFIER "${folder}" key)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${key})
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT IS_SYMLINK "${root}/${folder}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# Every target defined below `dir` that compiles or links code.
function(halvora_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    string(FIND "${sub}" "${CMAKE_SOURCE_DIR}/" inside)
    if(inside EQUAL 0)  # the project's own folders; not third-party sources built alongside
      halvora_collect_targets("${sub}" more)
      list(APPEND targets ${more})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(halvora_link_build_options)
  halvora_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       AND NOT t MATCHES "^halvora_(warnings|fp_policy|instrumentation|windows_linking|build_options)$")
      target_link_libraries(${t} PRIVATE halvora_build_options)
    endif()
  endforeach()
endfunction()
