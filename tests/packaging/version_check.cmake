# SPDX-License-Identifier: MIT
# The version is set once, in the top-level project(); the package's changelog and the
# AppStream metadata must say the same, and the window's title (one of the updater's own texts,
# "Vantix Update vMAJOR.MINOR") must name it. Run as: cmake -DVERSION=... -DCHANGELOG=...
# -DMETAINFO=... -DTEXTS=... -P version_check.cmake
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^vantix-update \\(([^)]+)\\)")
  message(FATAL_ERROR "${CHANGELOG}: no version on its first line: ${first}")
endif()
set(package_version "${CMAKE_MATCH_1}")
# A Debian revision (-N) may follow the upstream version.
string(REGEX REPLACE "-[^-]+$" "" upstream "${package_version}")
if(NOT upstream STREQUAL VERSION)
  message(FATAL_ERROR "debian/changelog says ${package_version}, the project ${VERSION}: add a "
                      "changelog entry (dch -v ${VERSION}) or set the project version")
endif()
file(READ "${METAINFO}" metainfo)
if(NOT metainfo MATCHES "<release version=\"${VERSION}\"")
  message(FATAL_ERROR "${METAINFO} has no release ${VERSION}")
endif()
string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor "${VERSION}")
file(READ "${TEXTS}" texts)
string(REGEX MATCHALL "\"Vantix Update v[0-9.]+\"" titles "${texts}")
if(NOT titles)
  message(FATAL_ERROR "${TEXTS}: no window title found")
endif()
foreach(title IN LISTS titles)
  if(NOT title STREQUAL "\"Vantix Update v${major_minor}\"")
    message(FATAL_ERROR "${TEXTS}: the window's title ${title} does not name ${major_minor}")
  endif()
endforeach()
message(STATUS "version ${VERSION}: debian/changelog ${package_version}, metainfo, title agree")
