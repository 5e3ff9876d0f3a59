# quillora_library(<target> DEPS <libs...>): a static library of every .cpp in the calling folder.
function(quillora_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND sources ${ARG_SOURCES})
  add_library(${target} STATIC ${sources} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# quillora_test(<target> DEPS <libs...>): one GoogleTest program of every *_test.cpp in the calling
# folder; each test case runs as its own process under CTest (tests/support/test_main.cpp gives each
# process its own temporary user folders). PROPERTIES are further CTest properties of every case
# (e.g. RESOURCE_LOCK port5000).
function(quillora_test target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;LABELS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${target} ${sources} ${ARG_SOURCES})
  # The headers the test sources share, compiled once (quillora_test_pch, tests/CMakeLists.txt).
  target_precompile_headers(${target} REUSE_FROM quillora_test_pch)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} quillora_test_support GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    QUILLORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILLORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${ARG_PROPERTIES} LABELS "${ARG_LABELS}")
endfunction()

# quillora_add_subfolders(): add_subdirectory of every folder beside the calling CMakeLists.txt that
# has a CMakeLists.txt of its own, so that a new folder of tests or benchmarks needs no listing.
function(quillora_add_subfolders)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
