# The standard headers most of our sources include: the libraries' shared
# precompiled header (QV_PCH), and the first part of the tests' one.
set(QV_PCH_STD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
    <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map>
    <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)

# qv_pch_host(<target> <headers...>)
# An empty object library that owns one precompiled header; the targets that
# name it in qv_use_pch reuse its header instead of making one each. They
# must compile with the same flags, and do: the tree's own and no definition
# of their own that the headers read (gcc's -Winvalid-pch, an error here,
# says when one does not).
function(qv_pch_host target)
  if(NOT QV_PCH)
    return()
  endif()
  set(_src ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  if(NOT EXISTS ${_src})
    file(WRITE ${_src} "// Owns the precompiled header ${target}; no code of its own.\n")
  endif()
  add_library(${target} OBJECT ${_src})
  target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()

# qv_use_pch(<target> <host>): <target> reuses <host>'s precompiled header.
function(qv_use_pch target host)
  if(QV_PCH)
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()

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
  # The ASan tree that is CI's fuzz tree too compiles the product without the
  # shared header, as the fuzz tree of its own did: a source that leans on it
  # for an include it lacks still fails to compile in CI. Its tests keep
  # theirs.
  if(NOT QV_FUZZ_TARGETS)
    qv_use_pch(${target} qv_pch_std)
  endif()
  if(QV_UNITY_LIBS GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_LIBS})
    qv_unity_options(${target})
  endif()
endfunction()

# gcc warns when a class of a header holds a type from a source's unnamed
# namespace once that source is included by its batch's source; each batch
# is still one object, nothing of it is shared with another.
function(qv_unity_options target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# qv_add_gtest(<target> [SHARDS <n> | PARTS <name=filter...>] [LABELS <labels...>] [ENVIRONMENT <k=v...>])
# Registers a GoogleTest binary with CTest as <n> shards, one process each:
# starting a sanitizer binary costs about half a second, a test body a few
# milliseconds, so one process per test spent most of a run on start-up.
# A failing test is named by GoogleTest's own output; a hanging one by the
# test main's watchdog (QV_TEST_TIMEOUT), with CTest's TIMEOUT behind it.
# PARTS instead names each process's tests by a GoogleTest filter
# (<binary>.<name>), for tests that must not share a process.
function(qv_add_gtest target)
  cmake_parse_arguments(ARG "" "SHARDS;TIMEOUT" "LABELS;ENVIRONMENT;PARTS" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(TARGET ${target})
    set(_command $<TARGET_FILE:${target}>)
  else()
    set(_command ${target})
  endif()
  get_filename_component(_name ${target} NAME)
  math(EXPR _last "${ARG_SHARDS} - 1")
  set(_runs)
  if(ARG_PARTS)
    foreach(_part ${ARG_PARTS})
      string(REGEX REPLACE "=.*" "" _part_name "${_part}")
      string(REGEX REPLACE "^[^=]*=" "" _filter "${_part}")
      list(APPEND _runs "${_name}.${_part_name}|GTEST_FILTER=${_filter}")
    endforeach()
  else()
    foreach(_index RANGE ${_last})
      set(_test ${_name})
      if(ARG_SHARDS GREATER 1)
        set(_test ${_name}.${_index}of${ARG_SHARDS})
      endif()
      list(APPEND _runs "${_test}|GTEST_TOTAL_SHARDS=${ARG_SHARDS}\\;GTEST_SHARD_INDEX=${_index}")
    endforeach()
  endif()
  set(_tests)
  foreach(_run ${_runs})
    string(REGEX REPLACE "\\|.*" "" _test "${_run}")
    string(REGEX REPLACE "^[^|]*\\|" "" _how "${_run}")
    list(APPEND _tests ${_test})
    add_test(NAME ${_test} COMMAND ${_command} --gtest_color=no
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(${_test} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${_how};${ARG_ENVIRONMENT}")
    if(QV_SANITIZER_OPTIONS)
      # Appended, so the caller's own sanitizer options (scripts/test's) stay.
      set_tests_properties(${_test} PROPERTIES
        ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::${QV_SANITIZER_OPTIONS}")
    endif()
    if(ARG_LABELS)
      set_tests_properties(${_test} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY QV_SHARDS_OF_${_name} ${_tests})
endfunction()

# qv_test_cost(<binary> <seconds>): what each of the binary's shards is
# expected to take, for CTest's order (COST) where it has no times of its
# own yet; nothing where the binary is not built in this tree.
function(qv_test_cost binary seconds)
  get_property(_tests GLOBAL PROPERTY QV_SHARDS_OF_${binary})
  if(_tests)
    set_tests_properties(${_tests} PROPERTIES COST ${seconds})
  endif()
endfunction()

# qv_test_folder(<folder> DEPS <targets...> [SHARDS <n> | PARTS <name=filter...>])
# One test binary per folder of tests/, run by CTest in <n> shards (default 1;
# give a slow folder more so that its shards spread over the cores). The TSan
# tree leaves out the sources in QV_TSAN_SKIPPED_TESTS (every test in them
# skips there); a folder left with none has no binary in that tree.
function(qv_test_folder folder)
  cmake_parse_arguments(ARG "" "SHARDS" "DEPS;PARTS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(QV_TSAN)
    foreach(_skipped ${QV_TSAN_SKIPPED_TESTS})
      list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_skipped})
    endforeach()
  endif()
  if(NOT _srcs)
    return()
  endif()
  string(REPLACE "/" "_" _name "tests_${folder}")
  add_executable(${_name} ${_srcs})
  target_link_libraries(${_name} PRIVATE ${ARG_DEPS} qv_test_support qv_test_main GTest::gtest GTest::gmock)
  qv_use_pch(${_name} qv_pch_test)
  if(QV_UNITY_TESTS GREATER 0)
    set_target_properties(${_name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_TESTS})
    # A fixture in a file's unnamed namespace is the base of its TEST_F
    # classes: the same warning.
    qv_unity_options(${_name})
  endif()
  qv_test_binary_options(${_name})
  qv_add_gtest(${_name} SHARDS ${ARG_SHARDS} PARTS ${ARG_PARTS} LABELS ${folder})
endfunction()

# Packed relative relocations: a sanitizer test binary holds about a million
# of them, and the dynamic loader's pass over them was a large part of the
# start-up of every test process.
function(qv_test_binary_options target)
  # lld 14's packed form lacks the version mark this glibc asks for, and a
  # binary it links starts as fast unpacked.
  if(NOT QV_HAVE_LLD)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
endfunction()

# qv_fuzz_target(<name> DEPS <targets...>)
# fuzz/<name>.cpp defines LLVMFuzzerTestOneInput. With QV_FUZZ (scripts/fuzz's
# own tree) or QV_FUZZ_TARGETS (the ASan test tree on clang, which
# scripts/test fuzzes with) it becomes a libFuzzer binary. The same binary
# replays its seed corpus (scripts/fuzz --replay).
function(qv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(QV_FUZZ OR QV_FUZZ_TARGETS)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
