# Install rules: both producers in one GenTL folder, as the .cti files that
# GenTL consumers load, the programs beside them under libexec, and a shell
# snippet that adds the GenTL folder to GENICAM_GENTL64_PATH.
#
#   <prefix>/lib/ZtProducers/          ZtProducerVIR.cti -> libZtProducerVIR.so,
#                                      ZtLCProducer.cti -> libZtLCProducer.so,
#                                      libPelmora.so (found through $ORIGIN)
#   <prefix>/libexec/ZtProducers/      ZtLogServer, zt_card_emulatord
#   <prefix>/etc/profile.d/ZtProducers.sh
#
# Every destination is relative, so that nothing lands outside the prefix
# (cmake --install --prefix and DESTDIR both apply).

include(GNUInstallDirs)

set(ZT_INSTALL_GENTLDIR "${CMAKE_INSTALL_LIBDIR}/ZtProducers" CACHE STRING
    "Folder below the prefix for the GenTL producers (.cti files) and their libraries")
set(ZT_INSTALL_LIBEXECDIR "${CMAKE_INSTALL_LIBEXECDIR}/ZtProducers" CACHE STRING
    "Folder below the prefix for the log server and the card emulator's daemon")
set(ZT_INSTALL_PROFILEDIR "etc/profile.d" CACHE STRING
    "Folder below the prefix for the shell snippet that sets GENICAM_GENTL64_PATH")
foreach(dir ZT_INSTALL_GENTLDIR ZT_INSTALL_LIBEXECDIR ZT_INSTALL_PROFILEDIR)
  if(IS_ABSOLUTE "${${dir}}" OR "${${dir}}" MATCHES "(^|/)\\.\\.(/|$)")
    message(FATAL_ERROR "${dir} (${${dir}}) must be a folder below the install prefix")
  endif()
endforeach()

# Everything the install rules copy; scripts/install builds just this.
add_custom_target(zt_installable)
# The installed files below the prefix, for the install test.
set(zt_installed_files)
function(zt_installed_name out target)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(name ${CMAKE_SHARED_LIBRARY_PREFIX}${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# The producers and the media library the virtual producer loads from its own
# folder. The virtual producer keeps its run path $ORIGIN after install
# (INSTALL_RPATH); the others carry none.
set(zt_producers)
foreach(target ZtProducerVIR ZtLCProducer)
  if(TARGET ${target})
    list(APPEND zt_producers ${target})
  endif()
endforeach()
set(zt_gentl_libraries ${zt_producers})
if(TARGET Pelmora)
  list(APPEND zt_gentl_libraries Pelmora)
endif()
set(zt_programs)
foreach(target zt_log_server zt_card_emulatord)
  if(TARGET ${target})
    list(APPEND zt_programs ${target})
  endif()
endforeach()
foreach(target ${zt_gentl_libraries})
  zt_installed_name(name ${target})
  list(APPEND zt_installed_files ${ZT_INSTALL_GENTLDIR}/${name})
endforeach()
foreach(target ${zt_programs})
  zt_installed_name(name ${target})
  list(APPEND zt_installed_files ${ZT_INSTALL_LIBEXECDIR}/${name})
endforeach()

# A reinstall puts each library and program into a new file instead of
# writing over the old one in place: a process that has the old one loaded
# keeps an intact copy (a library rewritten under its mappings crashes the
# process), and a running program does not make the install fail.
set(zt_code [==[
  foreach(zt_name @zt_installed_files@)
    set(zt_path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${zt_name}")
    if(IS_SYMLINK "${zt_path}" OR (EXISTS "${zt_path}" AND NOT IS_DIRECTORY "${zt_path}"))
      file(REMOVE "${zt_path}")
    endif()
  endforeach()
]==])
string(CONFIGURE "${zt_code}" zt_code @ONLY)
install(CODE "${zt_code}")

if(zt_gentl_libraries)
  install(TARGETS ${zt_gentl_libraries} LIBRARY DESTINATION ${ZT_INSTALL_GENTLDIR})
  add_dependencies(zt_installable ${zt_gentl_libraries})
endif()
if(zt_programs)
  install(TARGETS ${zt_programs} RUNTIME DESTINATION ${ZT_INSTALL_LIBEXECDIR})
  add_dependencies(zt_installable ${zt_programs})
endif()

# Each producer as "<name>.cti", a link to the library beside it: a process
# that loads both names gets one copy of the library.
foreach(target ${zt_producers})
  set(zt_code [==[
    set(zt_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@ZT_INSTALL_GENTLDIR@")
    message(STATUS "Installing: ${zt_dir}/@target@.cti")
    file(CREATE_LINK "$<TARGET_FILE_NAME:@target@>" "${zt_dir}/@target@.cti" SYMBOLIC RESULT zt_result)
    if(NOT zt_result EQUAL 0)
      message(FATAL_ERROR "cannot link ${zt_dir}/@target@.cti: ${zt_result}")
    endif()
    # Listed under the prefix without DESTDIR, as CMake lists its own files.
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/@ZT_INSTALL_GENTLDIR@/@target@.cti")
  ]==])
  string(CONFIGURE "${zt_code}" zt_code @ONLY)
  install(CODE "${zt_code}")
  list(APPEND zt_installed_files ${ZT_INSTALL_GENTLDIR}/${target}.cti)
endforeach()

# The snippet names the GenTL folder under the prefix of this install (not
# the staging DESTDIR), so it is written at install time: to a temporary file
# in its own folder, then renamed over any earlier one. It appends the folder
# to GENICAM_GENTL64_PATH once, keeping what the variable already holds.
set(zt_code [==[
  set(zt_gentl "${CMAKE_INSTALL_PREFIX}/@ZT_INSTALL_GENTLDIR@")
  string(REPLACE "'" "'\\''" zt_gentl_quoted "${zt_gentl}")
  set(zt_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@ZT_INSTALL_PROFILEDIR@")
  set(zt_file "${zt_dir}/ZtProducers.sh")
  message(STATUS "Installing: ${zt_file}")
  file(MAKE_DIRECTORY "${zt_dir}")
  string(RANDOM LENGTH 12 zt_suffix)
  set(zt_temp "${zt_dir}/.ZtProducers.sh.${zt_suffix}")
  file(WRITE "${zt_temp}" "# Lets GenTL consumers find the ZtProducers GenTL producers: source this file.\n")
  file(APPEND "${zt_temp}" "zt_gentl_dir='${zt_gentl_quoted}'\n")
  file(APPEND "${zt_temp}" [=[
case ":${GENICAM_GENTL64_PATH-}:" in
  *":$zt_gentl_dir:"*) ;;
  *) GENICAM_GENTL64_PATH="${GENICAM_GENTL64_PATH:+$GENICAM_GENTL64_PATH:}$zt_gentl_dir" ;;
esac
export GENICAM_GENTL64_PATH
unset zt_gentl_dir
]=])
  file(CHMOD "${zt_temp}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(RENAME "${zt_temp}" "${zt_file}" RESULT zt_result)
  if(NOT zt_result EQUAL 0)
    file(REMOVE "${zt_temp}")
    message(FATAL_ERROR "cannot write ${zt_file}: ${zt_result}")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_PREFIX}/@ZT_INSTALL_PROFILEDIR@/ZtProducers.sh")
]==])
string(CONFIGURE "${zt_code}" zt_code @ONLY)
install(CODE "${zt_code}")
list(APPEND zt_installed_files ${ZT_INSTALL_PROFILEDIR}/ZtProducers.sh)

# The layout as a header for the install test (tests/install).
list(JOIN zt_installed_files "\", \"" zt_installed_list)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/install/ZtInstallLayout.h CONTENT [==[
// Generated by cmake/Install.cmake: where the install rules put everything,
// below the prefix.
#pragma once
#define ZT_INSTALL_GENTLDIR "@ZT_INSTALL_GENTLDIR@"
#define ZT_INSTALL_LIBEXECDIR "@ZT_INSTALL_LIBEXECDIR@"
#define ZT_INSTALL_PROFILE "@ZT_INSTALL_PROFILEDIR@/ZtProducers.sh"
#define ZT_INSTALLED_FILES "@zt_installed_list@"
]==] @ONLY)
