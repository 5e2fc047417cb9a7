# Fails when a product source includes a header its layer may not use, so that the arrows between
# the layers stay as drawn: platform at the bottom; the archive's codec, its format ground over
# it, the restore and create roads as siblings over the ground; the shell beside the archive;
# the tool over the archive; the wizard over everything. No core file includes Qt.
#
#   cmake -DSETUP_SOURCE_DIR=<the source tree> -P CheckLayers.cmake
#
# An include is resolved as the compiler would: beside the including file, then from the source
# tree's root (platform's own files also from platform/). Includes that resolve to no file
# (generated headers, system headers) are not judged.

cmake_minimum_required(VERSION 3.25)

if(NOT SETUP_SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers.cmake needs -DSETUP_SOURCE_DIR=<the source tree>")
endif()
set(root "${SETUP_SOURCE_DIR}")

# The layers, most specific first: a file belongs to the first whose folder holds it.
set(layers archive/codec archive/format archive/restore archive/create platform shell tools app)
# What each may include besides itself.
set(uses_archive/codec "")
set(uses_archive/format archive/codec platform)
set(uses_archive/restore archive/format archive/codec platform)
set(uses_archive/create archive/format archive/codec platform)
set(uses_platform "")
set(uses_shell platform)
set(uses_tools archive/format archive/codec archive/restore archive/create platform)
set(uses_app archive/format archive/codec archive/restore archive/create platform shell)
# Folders only their own layer may include: the host implementations behind platform's
# headers.
set(private platform/posix platform/win32)

function(layer_of path out)
  foreach(layer ${layers})
    string(LENGTH "${layer}/" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL "${layer}/")
      set(${out} "${layer}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(faults "")
set(sources "")
foreach(layer ${layers})
  file(GLOB_RECURSE found RELATIVE "${root}" "${root}/${layer}/*.h" "${root}/${layer}/*.cpp"
       "${root}/${layer}/*.c")
  list(APPEND sources ${found})
endforeach()
list(REMOVE_DUPLICATES sources)

foreach(source ${sources})
  layer_of("${source}" layer)
  get_filename_component(dir "${source}" DIRECTORY)
  file(STRINGS "${root}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(Q[A-Za-z]*)")
      if(NOT layer STREQUAL "app")
        list(APPEND faults "${source}: includes Qt (<${CMAKE_MATCH_1}>), which only app/ may use")
      endif()
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(include "${CMAKE_MATCH_1}")
    set(candidates "${dir}/${include}" "${include}")
    if(layer STREQUAL "platform")
      list(APPEND candidates "platform/${include}")
    endif()
    set(target "")
    foreach(candidate ${candidates})
      cmake_path(NORMAL_PATH candidate)
      if(EXISTS "${root}/${candidate}" AND NOT IS_DIRECTORY "${root}/${candidate}")
        set(target "${candidate}")
        break()
      endif()
    endforeach()
    if(target STREQUAL "")
      continue()
    endif()
    layer_of("${target}" used)
    if(used STREQUAL "")
      list(APPEND faults "${source}: includes ${include}, which belongs to no layer")
      continue()
    endif()
    if(NOT used STREQUAL layer)
      if(NOT used IN_LIST uses_${layer})
        list(APPEND faults "${source}: includes ${include} (${used}/), which ${layer}/ may not use")
        continue()
      endif()
      foreach(folder ${private})
        string(LENGTH "${folder}/" n)
        string(SUBSTRING "${target}" 0 ${n} head)
        if(head STREQUAL "${folder}/")
          list(APPEND faults "${source}: includes ${include}, which only ${used}/ may use")
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes across the layers that the layers forbid:\n  ${text}")
endif()
message(STATUS "${count} sources, every include within its layer's reach")
