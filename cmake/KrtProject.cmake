# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The KRTuner developers
# Shared build rules for KRTuner targets.

set(KRT_WARNINGS -Wall -Wextra)

if(KRT_SANITIZE)
  string(REPLACE "," ";" _krt_san_list "${KRT_SANITIZE}")
  set(_krt_san_flags -fsanitize=${KRT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_krt_san_flags})
  add_link_options(-fsanitize=${KRT_SANITIZE})
endif()

if(KRT_LIBFUZZER)
  # Coverage instrumentation for everything the fuzz targets link.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# krt_add_library(<name> [DEPS <targets>...])
# Builds every .cpp of the calling folder into the static library krt_<name>,
# with the alias krt::<name>; headers live beside their sources.
function(krt_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(krt_${name} STATIC ${_sources})
  add_library(krt::${name} ALIAS krt_${name})
  target_include_directories(krt_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(krt_${name} PRIVATE ${KRT_WARNINGS})
  target_link_libraries(krt_${name} PUBLIC ${ARG_DEPS})
endfunction()

# krt_test_environment(<out-var> <name> [<entries>...])
# The environment of every test: quiet logs, the build tree's resources and a
# scratch data home of its own under the build tree (build/test-homes/<name>),
# so no test reads or writes the files of the person running it.
function(krt_test_environment out name)
  set(_home ${CMAKE_BINARY_DIR}/test-homes/${name})
  file(MAKE_DIRECTORY ${_home})
  set(${out} KRT_LOG=quiet KRTUNER_RESOURCES=${CMAKE_BINARY_DIR}/resources KRTUNER_HOME=${_home}
      ${ARGN} PARENT_SCOPE)
endfunction()

# krt_discover_tests(<target>)
# Registers the GoogleTest cases of <target> to run in the test environment
# above. The environment comes through `env` as the cases' launcher: the
# ENVIRONMENT property of gtest_discover_tests (CMake 3.25) keeps only the
# first entry of a list.
function(krt_discover_tests target)
  krt_test_environment(_env ${target})
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR env ${_env})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
endfunction()

# krt_add_test(<name> [DEPS <targets>...])
# One GoogleTest binary per tests/ folder from every .cpp in it.
function(krt_add_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_tests ${_sources})
  target_compile_options(${name}_tests PRIVATE ${KRT_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  krt_discover_tests(${name}_tests)
endfunction()
