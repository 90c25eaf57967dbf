# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# The documents a binary package carries, and the Debian package (CPack's DEB
# generator, run by scripts/package.sh): runtime dependencies are computed by
# dpkg-shlibdeps, the programs are stripped.

# Licence and changelog under share/doc/krtuner, as Debian lays them out.
set(_krt_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_krt_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc '${CMAKE_SOURCE_DIR}/resources/debian/changelog' > '${_krt_changelog}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/debian/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(krtuner_changelog ALL DEPENDS ${_krt_changelog})
install(FILES ${CMAKE_SOURCE_DIR}/resources/debian/copyright ${_krt_changelog}
        DESTINATION ${KRT_INSTALL_DOCDIR} COMPONENT krtuner)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krtuner)
set(CPACK_PACKAGE_VENDOR "The KRTuner developers")
set(CPACK_PACKAGE_CONTACT "The KRTuner developers <developers@krtuner.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chromatic instrument tuner with a circle trace")
set(CPACK_PACKAGE_DESCRIPTION "KRTuner listens to the microphone, finds the pitch ten times a second
and shows the nearest note with its deviation in cents, drawing the live
signal as a circle trace that stands still when the note is in tune.
Reference notes come from its own sample player with effects; tuning
presets hold the strings of an instrument.

This package holds the desktop application krtuner, the command line
krtuner-cli (detect the notes of a recording, tune in a terminal, render
reference notes) and the LV2 instrument plugin KRTuner Sampler.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface's terminal font is Debian's, linked rather than copied.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-glasstty")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
