# kit_embed_resources(TARGET tgt INDEX path/resources.idx [INDEX ...])
#
# Builds the resources that the index files list into the target: each
# index line "TYPE NAME relative/path" (blank lines and "#" comments are
# skipped) becomes an entry that the kit finds by type and name without
# regard to case. The source is generated at build time and rebuilt when an
# index or a listed file changes.
set(KIT_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KitEmbedGenerate.cmake CACHE INTERNAL "")

function(kit_embed_resources)
  cmake_parse_arguments(E "" "TARGET" "INDEX" ${ARGN})
  if(NOT E_TARGET OR NOT E_INDEX)
    message(FATAL_ERROR "kit_embed_resources: TARGET and INDEX are required")
  endif()
  set(depends)
  set(indexes)
  foreach(idx ${E_INDEX})
    get_filename_component(idx ${idx} ABSOLUTE)
    if(NOT EXISTS ${idx})
      message(FATAL_ERROR "kit_embed_resources: no index ${idx}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${idx})
    get_filename_component(dir ${idx} DIRECTORY)
    file(STRINGS ${idx} lines)
    foreach(line ${lines})
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      string(REGEX REPLACE "[ \t]+" ";" parts "${line}")
      list(LENGTH parts n)
      if(NOT n EQUAL 3)
        message(FATAL_ERROR "kit_embed_resources: bad line in ${idx}: ${line}")
      endif()
      list(GET parts 2 rel)
      if(NOT EXISTS ${dir}/${rel})
        message(FATAL_ERROR "kit_embed_resources: ${idx} lists a missing file: ${rel}")
      endif()
      list(APPEND depends ${dir}/${rel})
    endforeach()
    list(APPEND indexes ${idx})
  endforeach()
  string(MAKE_C_IDENTIFIER "${E_TARGET}" ident)
  get_property(count TARGET ${E_TARGET} PROPERTY KIT_EMBED_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR next "${count} + 1")
  set_property(TARGET ${E_TARGET} PROPERTY KIT_EMBED_COUNT ${next})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ident}_resources_${count}.cpp)
  string(REPLACE ";" "|" indexes_arg "${indexes}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINDEXES=${indexes_arg} -DOUT=${out} -DIDENT=${ident}_${count}
            -P ${KIT_EMBED_SCRIPT}
    DEPENDS ${indexes} ${depends} ${KIT_EMBED_SCRIPT}
    COMMENT "Embedding resources into ${E_TARGET}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
