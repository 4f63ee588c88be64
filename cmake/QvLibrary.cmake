# qv_library(<target> [DEPS <targets...>])
# One static library per top-level folder, made of every source in that folder
# (recursively), so adding a file needs no edit here.
function(qv_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A subfolder with its own CMakeLists.txt is a library of its own.
  file(GLOB_RECURSE _subs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_sub ${_subs})
    get_filename_component(_dir ${_sub} DIRECTORY)
    list(FILTER _srcs EXCLUDE REGEX "^${_dir}/")
  endforeach()
  if(NOT _srcs)
    # A folder without sources yet (headers only) still gives its dependants
    # the include path and its own dependencies.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# qv_test_folder(<folder> DEPS <targets...>)
# One test binary per folder of tests/, discovered by CTest.
function(qv_test_folder folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  string(REPLACE "/" "_" _name "tests_${folder}")
  add_executable(${_name} ${_srcs})
  target_link_libraries(${_name} PRIVATE ${ARG_DEPS} qv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # A generous discovery bound: listing a sanitizer build on a loaded machine
  # can take longer than the default 5 s.
  gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                       PROPERTIES TIMEOUT 120 LABELS ${folder})
endfunction()

# qv_fuzz_target(<name> DEPS <targets...>)
# fuzz/<name>.cpp defines LLVMFuzzerTestOneInput. With QV_FUZZ it becomes a
# libFuzzer binary; in the ordinary test build its seed corpus is replayed as a test.
function(qv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(_src ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  if(QV_FUZZ)
    add_executable(fuzz_${name} ${_src})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(QV_TESTS)
    add_executable(replay_${name} ${_src} ${CMAKE_CURRENT_SOURCE_DIR}/replay_main.cpp)
    target_link_libraries(replay_${name} PRIVATE ${ARG_DEPS})
    add_test(NAME fuzz_corpus_${name}
             COMMAND replay_${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
endfunction()
