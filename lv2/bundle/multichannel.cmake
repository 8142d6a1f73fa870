# The 5.1 and 7.1 plug-ins' descriptions, made from the stereo plug-in's (halvora.ttl) so that
# the controls are written once: the same ports 0 to 15, the plug-in's own URI, name and input
# group, and the further inputs after them (ports 16 on; a host finds each by its index and its
# designation). halvora_multichannel_ttl(<stereo ttl> <output> <suffix> <name> <group> <port>...),
# each port "symbol:label:designation".
function(halvora_multichannel_ttl stereo output suffix name group)
  file(READ ${stereo} text)
  string(FIND "${text}" "<urn:orvane:halvora:surround#in>" start)
  if(start LESS 0)
    message(FATAL_ERROR "${stereo}: the stereo plug-in's input group is missing")
  endif()
  string(FIND "${text}" "<urn:orvane:halvora:hrtf>" parameter)
  string(SUBSTRING "${text}" 0 ${parameter} prefixes)
  string(REGEX REPLACE "^#[^\n]*\n#[^\n]*\n#[^\n]*\n" "" prefixes "${prefixes}")
  string(REGEX REPLACE "# The listener's own HRTF set[^\n]*\n#[^\n]*\n$" "" prefixes "${prefixes}")
  string(SUBSTRING "${text}" ${start} -1 plugin)
  foreach(pair
      "<urn:orvane:halvora:surround#|<urn:orvane:halvora:surround-${suffix}#"
      "<urn:orvane:halvora:surround>|<urn:orvane:halvora:surround-${suffix}>"
      "a pg:StereoGroup , pg:InputGroup|a ${group} , pg:InputGroup"
      "\"Halvora Surround\"|\"Halvora Surround ${name}\""
      "each input channel is rendered as a virtual loudspeaker at the chosen angle|each channel is rendered as a virtual loudspeaker at its standard place (front 30 degrees to each side, centre ahead, ${name} surrounds as the layout has them), the LFE low-passed to both ears alike (the angle control does not move them)")
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 from)
    list(GET parts 1 to)
    string(FIND "${plugin}" "${from}" found)
    if(found LESS 0)
      message(FATAL_ERROR "${stereo}: '${from}' is missing; the ${name} description cannot be made")
    endif()
    string(REPLACE "${from}" "${to}" plugin "${plugin}")
  endforeach()
  set(extra "")
  set(index 16)
  foreach(port ${ARGN})
    string(REPLACE ":" ";" fields "${port}")
    list(GET fields 0 symbol)
    list(GET fields 1 label)
    list(GET fields 2 designation)
    string(APPEND extra "    ] , [
        a lv2:AudioPort , lv2:InputPort ;
        lv2:index ${index} ;
        lv2:symbol \"${symbol}\" ;
        lv2:name \"${label}\" ;
        pg:group <urn:orvane:halvora:surround-${suffix}#in> ;
        lv2:designation pg:${designation}
")
    math(EXPR index "${index} + 1")
  endforeach()
  string(REGEX REPLACE "    \\] \\.[ \n]*$" "${extra}    ] .\n" plugin "${plugin}")
  file(WRITE ${output} "# The Halvora surround plug-in for ${name} input (made from halvora.ttl at build time).
${prefixes}${plugin}")
endfunction()
