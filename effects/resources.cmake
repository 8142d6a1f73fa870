# Resources of the pack: the HRTF sets of the binaural effect (type 300), an info text and a
# big-endian coefficient block per rate, made by tools/hrtf_gen from measured data.

# tuvo_hrtf_set_resources(<variable>): the sets as type/name/file triples.
function(tuvo_hrtf_set_resources out)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/data)
  set(${out}
    "#300" "#101" ${dir}/hrtf44100.txt
    "#300" "#102" ${dir}/hrtf44100.bin
    "#300" "#104" ${dir}/hrtf22050.txt
    "#300" "#103" ${dir}/hrtf22050.bin
    "#300" "#105" ${dir}/hrtf11025.txt
    "#300" "#106" ${dir}/hrtf11025.bin
    PARENT_SCOPE)
endfunction()

# tuvo_embed_hrtf_sets(<target> [<more resources>]): the same sets in a program that links the
# pack's objects into itself (the unit tests, the measurement tools), found there as in the pack.
function(tuvo_embed_hrtf_sets target)
  tuvo_hrtf_set_resources(sets)
  halvora_embed_resources(${target} ${sets} ${ARGN})
endfunction()

if(WIN32)
  enable_language(RC)
  target_sources(TUVO PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tuvo_data.rc)
  halvora_include_root(TUVO effects PRIVATE)
  set(data ${CMAKE_CURRENT_SOURCE_DIR}/data)
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tuvo_data.rc APPEND PROPERTY OBJECT_DEPENDS
    ${data}/hrtf44100.txt ${data}/hrtf44100.bin ${data}/hrtf22050.txt ${data}/hrtf22050.bin
    ${data}/hrtf11025.txt ${data}/hrtf11025.bin ${CMAKE_CURRENT_SOURCE_DIR}/art/logo.bmp)
else()
  tuvo_embed_hrtf_sets(TUVO)
endif()
