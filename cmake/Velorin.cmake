# Shared compile settings and the two helpers every folder uses.

set(VELORIN_WARNINGS -Wall -Wextra)
set(VELORIN_SAN_FLAGS "")
if(VELORIN_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(VELORIN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${VELORIN_SAN_FLAGS})
  add_link_options(${VELORIN_SAN_FLAGS})
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-O2)
endif()

# velorin_library(<target> [DEPS public...] [PRIVATE_DEPS ...])
# One static library made of every .cpp file of the calling folder (none while it has none).
function(velorin_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELORIN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# velorin_test(<target> [DEPS ...] [ENV VAR=value ...])
# One GoogleTest executable made of every .cpp file of the calling folder,
# registered with ctest as one test that runs in a scratch folder of its own.
# Skipped while the folder has no sources or a library it tests does not exist yet.
function(velorin_test name)
  cmake_parse_arguments(A "" "" "DEPS;ENV" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  foreach(dep IN LISTS A_DEPS)
    if(dep MATCHES "^vel_" AND NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELORIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${work})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VELORIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELORIN_TEST_WORK=${work};${A_ENV}"
    TIMEOUT 900)
endfunction()
