# SPDX-License-Identifier: MIT
# Uninstalling: every file the last `cmake --install` of this build put in place (CMake's
# install_manifest.txt) is removed, then the directories that are left empty, up to the
# install prefix. Directories outside the prefix (udev's, for the prefix /usr) are only
# emptied of our files.
#
# Included by the top-level CMakeLists.txt, it adds the target `uninstall` and records the
# prefix each install went to; run with -P by that target, it uninstalls.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(VANTIX_INSTALL_RECORD ${PROJECT_BINARY_DIR}/install_prefix.txt)
  install(CODE "file(WRITE \"${VANTIX_INSTALL_RECORD}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")")
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
            -DPREFIX_RECORD=${VANTIX_INSTALL_RECORD} -P ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Removing what the last install put in place"
    VERBATIM)
  return()
endif()

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (no install from this build)")
endif()
set(prefix "")
if(EXISTS "${PREFIX_RECORD}")
  file(READ "${PREFIX_RECORD}" prefix)
  string(REGEX REPLACE "/+$" "" prefix "${prefix}")
endif()

file(STRINGS "${MANIFEST}" files)
set(failed "")
set(directories "")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      list(APPEND failed "${file}")
    endif()
  endif()
  get_filename_component(directory "${file}" DIRECTORY)
  list(APPEND directories "${directory}")
endforeach()

# Empty directories below the prefix, deepest first, never the prefix itself.
if(prefix)
  list(REMOVE_DUPLICATES directories)
  foreach(directory IN LISTS directories)
    string(FIND "${directory}/" "${prefix}/" at)
    while(at EQUAL 0 AND NOT directory STREQUAL prefix AND IS_DIRECTORY "${directory}")
      file(GLOB entries "${directory}/*" "${directory}/.*")
      if(entries)
        break()
      endif()
      file(REMOVE_RECURSE "${directory}")  # empty, as just seen
      get_filename_component(directory "${directory}" DIRECTORY)
      string(FIND "${directory}/" "${prefix}/" at)
    endwhile()
  endforeach()
endif()

file(WRITE "${MANIFEST}" "")  # nothing installed any more
if(failed)
  message(FATAL_ERROR "Could not remove: ${failed}")
endif()
