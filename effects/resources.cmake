# Resources of the pack: the HRTF sets of the binaural effect (type 300), an info text and a
# big-endian coefficient block per rate, made by tools/hrtf_gen from measured data.
set(TUVO_HRTF_DIR ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(TUVO_RESOURCE_LIST
  "#300" "#101" ${TUVO_HRTF_DIR}/hrtf44100.txt
  "#300" "#102" ${TUVO_HRTF_DIR}/hrtf44100.bin
  "#300" "#104" ${TUVO_HRTF_DIR}/hrtf22050.txt
  "#300" "#103" ${TUVO_HRTF_DIR}/hrtf22050.bin
  "#300" "#105" ${TUVO_HRTF_DIR}/hrtf11025.txt
  "#300" "#106" ${TUVO_HRTF_DIR}/hrtf11025.bin)
# The unit tests link the pack's objects into their own program and embed the same list.
set_property(GLOBAL PROPERTY TUVO_RESOURCES ${TUVO_RESOURCE_LIST})

if(WIN32)
  enable_language(RC)
  target_sources(TUVO PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tuvo_data.rc)
  target_include_directories(TUVO PRIVATE ${CMAKE_SOURCE_DIR})
  set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tuvo_data.rc APPEND PROPERTY OBJECT_DEPENDS
    ${TUVO_HRTF_DIR}/hrtf44100.txt ${TUVO_HRTF_DIR}/hrtf44100.bin
    ${TUVO_HRTF_DIR}/hrtf22050.txt ${TUVO_HRTF_DIR}/hrtf22050.bin
    ${TUVO_HRTF_DIR}/hrtf11025.txt ${TUVO_HRTF_DIR}/hrtf11025.bin
    ${CMAKE_CURRENT_SOURCE_DIR}/art/logo.bmp)
else()
  halvora_embed_resources(TUVO ${TUVO_RESOURCE_LIST})
endif()
