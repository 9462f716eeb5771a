# Shared compile settings and the two helpers every folder uses.

# Warnings are errors in the project's own code, in every configuration.
set(VELORIN_WARNINGS -Wall -Wextra -Werror)
set(VELORIN_SAN_FLAGS "")
if(VELORIN_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(VELORIN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${VELORIN_SAN_FLAGS})
  add_link_options(${VELORIN_SAN_FLAGS})
endif()
# A sanitizer build of every program is otherwise several gigabytes, more than a small build
# machine's disk holds. Debug programs keep their debug information compressed and are linked at
# a fixed address, which resolves the sanitizers' per-check data at link time instead of carrying
# a dynamic relocation for each of them; static archives are thin (they name the objects instead
# of copying them).
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_link_options(-gz -no-pie)
  set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_C_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endif()
# The release build is -O2 (not CMake's default -O3), without assertions.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

# Stops with a clear message when Target names a project library (vel_...) that does not exist:
# a misspelt or missing dependency must not drop a library or a test silently.
function(velorin_require_deps target)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^vel_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "${target} (${CMAKE_CURRENT_SOURCE_DIR}) depends on ${dep}, which is no library of the "
                          "project: its folder is missing, has no sources yet, or comes later in VELORIN_FOLDERS.")
    endif()
  endforeach()
endfunction()

# velorin_library(<target> [DEPS public...] [PRIVATE_DEPS ...])
# One static library made of every .cpp file of the calling folder (none while it has none).
function(velorin_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  velorin_require_deps(${name} ${A_DEPS} ${A_PRIVATE_DEPS})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELORIN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# velorin_test(<target> [DEPS ...] [ENV VAR=value ...] [SHARDS n])
# One GoogleTest executable made of every .cpp file of the calling folder, registered with ctest
# as one test that runs in a scratch folder of its own. With SHARDS n it is registered as n tests
# (<target>_1of<n>, ...), each running a GoogleTest shard of the executable in its own scratch
# folder: a long program's tests then spread over ctest's parallel slots, and each shard stays far
# below the time limit on a loaded machine.
# Skipped while the folder has no sources; a library it names that does not exist is an error.
# Lets target start program as another process: the macro (VELORIN_TABLE_HELPER, ...) names a
# variable declared in tests/support/TestPrograms.h, defined with the program's path in a
# generated source file of this build folder only.
function(velorin_program_path target macro variable program)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${variable}.cpp)
  file(GENERATE OUTPUT ${out} CONTENT "extern const char* const ${variable};\nconst char* const ${variable} = \"$<TARGET_FILE:${program}>\";\n")
  target_sources(${target} PRIVATE ${out})
  target_compile_definitions(${target} PRIVATE ${macro}=${variable})
  add_dependencies(${target} ${program})
endfunction()

function(velorin_test name)
  cmake_parse_arguments(A "" "SHARDS" "DEPS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  velorin_require_deps(${name} ${A_DEPS})
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELORIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vel_testsupport GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT A_SHARDS OR A_SHARDS LESS 2)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${work})
    # TMPDIR points into the work folder too: whatever falls back on the temporary folder
    # (a session's private folder and its log) stays with the test's own files.
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "VELORIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELORIN_TEST_WORK=${work};TMPDIR=${work};${A_ENV}"
      TIMEOUT 1800)
    return()
  endif()
  math(EXPR last "${A_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR shown "${index} + 1")
    set(test ${name}_${shown}of${A_SHARDS})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.work/${shown})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${work})
    # The shards of a long program start before the short programs (COST orders ctest's queue).
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "VELORIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELORIN_TEST_WORK=${work};TMPDIR=${work};GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index};${A_ENV}"
      COST 1000
      TIMEOUT 1800)
  endforeach()
endfunction()
