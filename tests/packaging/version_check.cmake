# SPDX-License-Identifier: MIT
# The version is set once, in the top-level project(); the package's changelog and the
# AppStream metadata must say the same. Run as: cmake -DVERSION=... -DCHANGELOG=...
# -DMETAINFO=... -P version_check.cmake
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
message(STATUS "version ${VERSION}: debian/changelog ${package_version}, metainfo agree")
