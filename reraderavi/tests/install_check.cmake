# cmake -DBUILD_DIR=<build> -DBINDIR=bin -DDATADIR=share -DLOGO=<logo.svg> [-DVALIDATE=<desktop-file-validate>]
#       -P install_check.cmake
# Installs the build into a new temporary prefix, then checks that the program,
# its desktop entry and its icon are where desktops look for them, that the
# entry starts the installed program and names the installed icon, and that
# the icon is the window's logo. The prefix is removed afterwards.
cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp_root "$ENV{TMPDIR}")
else()
  set(temp_root /tmp)
endif()
string(RANDOM LENGTH 12 ALPHABET abcdefghijklmnopqrstuvwxyz0123456789 suffix)
set(prefix "${temp_root}/velnari-install-check-${suffix}")
file(MAKE_DIRECTORY "${prefix}")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE installed OUTPUT_VARIABLE install_output ERROR_VARIABLE install_output)
if(NOT installed EQUAL 0)
  file(REMOVE_RECURSE "${prefix}")
  message(FATAL_ERROR "cmake --install failed (${installed}):\n${install_output}")
endif()

set(program "${prefix}/${BINDIR}/velnari-messagerie")
set(entry "${prefix}/${DATADIR}/applications/velnari-messagerie.desktop")
set(icon_dir "${prefix}/${DATADIR}/icons/hicolor/scalable/apps")
set(icon "${icon_dir}/velnari-messagerie.svg")

execute_process(COMMAND test -f "${program}" -a -x "${program}" RESULT_VARIABLE program_runs)
if(NOT program_runs EQUAL 0)
  fail("no executable program at ${program}")
endif()
if(NOT EXISTS "${icon}")
  fail("no icon at ${icon}")
else()
  file(SHA256 "${icon}" icon_sum)
  file(SHA256 "${LOGO}" logo_sum)
  if(NOT icon_sum STREQUAL logo_sum)
    fail("the installed icon is not the window's logo ${LOGO}")
  endif()
endif()

if(NOT EXISTS "${entry}")
  list(APPEND failures "no desktop entry at ${entry}")
else()
  # The keys of the [Desktop Entry] group, as KEY_<name>.
  file(STRINGS "${entry}" lines)
  set(in_group FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[(.*)\\]$")
      set(in_group FALSE)
      if(CMAKE_MATCH_1 STREQUAL "Desktop Entry")
        set(in_group TRUE)
      endif()
    elseif(in_group AND line MATCHES "^([A-Za-z0-9-]+)=(.*)$")
      set("KEY_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()

  if(NOT KEY_Type STREQUAL "Application")
    fail("Type is \"${KEY_Type}\", not Application")
  endif()
  if("${KEY_Name}" STREQUAL "" OR "${KEY_Comment}" STREQUAL "")
    fail("the entry lacks its Name or its Comment")
  endif()
  # Exec and TryExec name the installed program, found on the PATH by its name.
  string(REGEX REPLACE " .*" "" exec_program "${KEY_Exec}")
  get_filename_component(program_name "${program}" NAME)
  if(NOT exec_program STREQUAL program_name)
    fail("Exec starts \"${exec_program}\", not the installed ${program_name}")
  endif()
  if(NOT KEY_TryExec STREQUAL program_name)
    fail("TryExec is \"${KEY_TryExec}\", not the installed ${program_name}")
  endif()
  # Icon names a file of the hicolor theme's scalable applications folder.
  if("${KEY_Icon}" STREQUAL "" OR NOT EXISTS "${icon_dir}/${KEY_Icon}.svg")
    fail("Icon \"${KEY_Icon}\" names no installed icon in ${icon_dir}")
  endif()
  # A list of its own in CMake: Categories=Network;InstantMessaging;
  if(NOT "Network" IN_LIST KEY_Categories OR NOT "InstantMessaging" IN_LIST KEY_Categories)
    fail("Categories \"${KEY_Categories}\" lack Network or InstantMessaging")
  endif()

  if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${entry}"
      RESULT_VARIABLE valid OUTPUT_VARIABLE validate_output ERROR_VARIABLE validate_output)
    if(NOT valid EQUAL 0 OR NOT validate_output STREQUAL "")
      fail("desktop-file-validate (${valid}): ${validate_output}")
    endif()
  else()
    message(STATUS "desktop-file-validate not found: the entry is not validated")
  endif()
endif()

file(REMOVE_RECURSE "${prefix}")
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "installation check failed:\n  ${text}")
endif()
message(STATUS "installed and checked: program, desktop entry, icon")
