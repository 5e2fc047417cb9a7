# Licence notices of the media, made from what the linker put into each program.
#   setup_link_map(TARGET)
#     the linker writes TARGET's map (every object and archive member it took) beside TARGET's
#     build files; called where Qt was found, it also notes the Qt the program is built against.
#   setup_medium_notices(OUT_DIR AFTER [PROGRAMS TARGET...])
#     writes OUT_DIR/licenses (scripts/medium-notices.sh) for the programs (by default setup),
#     once the file AFTER is made (the medium's packing, which may empty the folder first); on
#     Windows with Windows line ends. Sets SETUP_MEDIUM_NOTICES to the index file, for a target
#     to depend on.

function(setup_link_map target)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  # The system's Qt (/usr) is shared, and not in the program.
  set(qt_prefix /usr)
  if(QT6_INSTALL_PREFIX)
    set(qt_prefix ${QT6_INSTALL_PREFIX})
  endif()
  set_target_properties(${target} PROPERTIES SETUP_LINK_MAP ${map} SETUP_QT_PREFIX ${qt_prefix})
endfunction()

function(setup_medium_notices out_dir after)
  cmake_parse_arguments(PARSE_ARGV 2 notices "" "" "PROGRAMS")
  if(NOT notices_PROGRAMS)
    set(notices_PROGRAMS setup)
  endif()
  set(programs)
  list(GET notices_PROGRAMS 0 first)
  get_target_property(qt_prefix ${first} SETUP_QT_PREFIX)
  foreach(target ${notices_PROGRAMS})
    get_target_property(map ${target} SETUP_LINK_MAP)
    if(NOT map)
      message(FATAL_ERROR "setup_medium_notices: ${target} has no link map (setup_link_map)")
    endif()
    list(APPEND programs $<TARGET_FILE_NAME:${target}> ${map})
  endforeach()
  set(crlf)
  if(WIN32)
    set(crlf --crlf)
  endif()
  set(index ${out_dir}/licenses/README.txt)
  add_custom_command(
    OUTPUT ${index}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/medium-notices.sh ${crlf} ${out_dir}/licenses
            ${CMAKE_BINARY_DIR} ${qt_prefix} ${PROJECT_SOURCE_DIR}/LICENSE ${programs}
    DEPENDS ${notices_PROGRAMS} ${after} ${PROJECT_SOURCE_DIR}/scripts/medium-notices.sh
            ${PROJECT_SOURCE_DIR}/LICENSE
    COMMENT "Licence notices of ${out_dir}"
    VERBATIM)
  set(SETUP_MEDIUM_NOTICES ${index} PARENT_SCOPE)
endfunction()
