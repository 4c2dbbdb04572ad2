# Fails when a source file of the engine or its programs includes a header of a layer above
# its own. Layers, bottom first: platform, errors (platform/errors), memory, image, resource,
# driver, tools; the fixtures library (fixtures/, "fixtures/..."), which includes no engine
# header, ranks just below tools, whose demo generator writes its files with it. A quoted include names its layer by its first folder ("memory/memory.h");
# one without a folder is a private header beside the including file. The machine's controls
# for tests, fuzzers and tools ("platform/controls.h") are no part of the engine's contract:
# no engine module and no file of artconv includes them. The host interface
# ("platform/host.h") is the platform's alone.
#   cmake -DSOURCE_DIR=<project root> -P check_layers.cmake
set(layers platform errors memory image resource driver fixtures tools)

function(layer_of_path path out)
  if(path MATCHES "^platform/errors/")
    set(${out} errors PARENT_SCOPE)
  else()
    string(REGEX MATCH "^[^/]+" first "${path}")
    set(${out} ${first} PARENT_SCOPE)
  endif()
endfunction()

set(faults "")
set(checked 0)
foreach(folder platform memory image resource driver fixtures tools tests bench)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.inc
       ${SOURCE_DIR}/${folder}/*.in)
  foreach(source ${sources})
    layer_of_path(${source} own)
    list(FIND layers ${own} own_rank)
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      math(EXPR checked "${checked} + 1")
      if(NOT header MATCHES "/")
        continue()
      endif()
      string(REGEX MATCH "^[^/]+" target "${header}")
      if(header STREQUAL "platform/host.h" AND NOT own STREQUAL "platform")
        string(APPEND faults "  ${source} (${own}): \"${header}\" is the platform's own\n")
      endif()
      if(header STREQUAL "platform/controls.h" AND NOT own MATCHES "^(platform|tools|tests|bench)$")
        string(APPEND faults "  ${source} (${own}): \"${header}\" is for tests, fuzzers and tools only\n")
      endif()
      if(own_rank LESS 0)
        continue()  # tests and benchmarks stand outside the layers
      endif()
      list(FIND layers ${target} target_rank)
      if(target_rank LESS 0)
        string(APPEND faults "  ${source}: \"${header}\" belongs to no layer\n")
      elseif(target_rank GREATER own_rank)
        string(APPEND faults "  ${source} (${own}): \"${header}\" is of the layer above, ${target}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes that point up the layers or reach past the platform's contract:\n${faults}")
endif()
message(STATUS "${checked} includes checked, none points up the layers")
