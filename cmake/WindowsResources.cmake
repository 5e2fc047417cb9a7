# Windows resources of a program: an application manifest, the version information and, for the
# wizard, its icon; and the PE header's lowest Windows, which Qt 6's imports make Windows 10.
#   setup_windows_resources(TARGET DESCRIPTION text [ICON file.ico] [LONG_PATHS])

# The version and copyright texts are the wizard's own constants, read from where the program
# takes them, so Explorer's properties and the backdrop say the same.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/Main.h setup_app_version_line ENCODING UTF-8
     REGEX "^inline const std::string AppVersion = \".*\";$")
file(STRINGS ${PROJECT_SOURCE_DIR}/app/Main.h setup_app_copyright_line ENCODING UTF-8
     REGEX "^inline const std::string AppCopyright = \".*\";$")
if(NOT setup_app_version_line OR NOT setup_app_copyright_line)
  message(FATAL_ERROR "app/Main.h: AppVersion or AppCopyright not found for the version resource")
endif()
string(REGEX REPLACE "^[^\"]*\"(.*)\"[^\"]*$" "\\1" SETUP_APP_VERSION "${setup_app_version_line}")
string(REGEX REPLACE "^[^\"]*\"(.*)\"[^\"]*$" "\\1" SETUP_APP_COPYRIGHT "${setup_app_copyright_line}")

function(setup_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 res "LONG_PATHS" "DESCRIPTION;ICON" "")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()

  set(manifest_name ${target})
  set(manifest_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
  set(manifest_description ${res_DESCRIPTION})
  set(manifest_long_paths "")
  if(res_LONG_PATHS)
    set(manifest_long_paths "\n      <longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${dir}/${target}.manifest @ONLY)

  set(rc_file_name ${output_name}.exe)
  set(rc_internal_name ${output_name})
  set(rc_manifest ${dir}/${target}.manifest)
  set(rc_description ${res_DESCRIPTION})
  set(rc_app_version ${SETUP_APP_VERSION})
  set(rc_app_copyright ${SETUP_APP_COPYRIGHT})
  set(rc_version_commas ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
  set(rc_icon_note "")
  set(rc_icon_line "")
  set(depends ${rc_manifest})
  if(res_ICON)
    # Qt's Windows windows take the icon called IDI_ICON1 as their class icon.
    set(rc_icon_note " and icon")
    set(rc_icon_line "IDI_ICON1 ICON \"${res_ICON}\"\n")
    list(APPEND depends ${res_ICON})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${dir}/${target}.rc @ONLY)
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS "${depends}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc)

  # Qt 6 imports calls that Windows 10 1607 brought; the header says so rather than XP's 5.2.
  target_link_options(${target} PRIVATE -Wl,--major-os-version,10,--minor-os-version,0
                      -Wl,--major-subsystem-version,10,--minor-subsystem-version,0)
endfunction()

# Signing: with SETUP_SIGN_PKCS12 set, the programs are signed after each link (scripts/
# sign-windows.sh, which also signs any file made later, such as a program with data appended).
set(SETUP_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and key")
set(SETUP_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 file's password")
set(SETUP_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signatures")
if(SETUP_SIGN_PKCS12 AND NOT EXISTS "${SETUP_SIGN_PKCS12}")
  message(FATAL_ERROR "SETUP_SIGN_PKCS12: no file ${SETUP_SIGN_PKCS12}")
endif()
if(SETUP_SIGN_PASSWORD_FILE AND NOT EXISTS "${SETUP_SIGN_PASSWORD_FILE}")
  message(FATAL_ERROR "SETUP_SIGN_PASSWORD_FILE: no file ${SETUP_SIGN_PASSWORD_FILE}")
endif()

# setup_sign_program(TARGET DESCRIPTION): signs TARGET's file after each link, when signing is set.
function(setup_sign_program target description)
  if(NOT SETUP_SIGN_PKCS12)
    return()
  endif()
  set(options --pkcs12 ${SETUP_SIGN_PKCS12} --description ${description})
  if(SETUP_SIGN_PASSWORD_FILE)
    list(APPEND options --password-file ${SETUP_SIGN_PASSWORD_FILE})
  endif()
  if(SETUP_SIGN_TIMESTAMP_URL)
    list(APPEND options --timestamp ${SETUP_SIGN_TIMESTAMP_URL})
  endif()
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh ${options} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
