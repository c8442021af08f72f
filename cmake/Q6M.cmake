# Shared compile settings and helpers for every target of the project.

add_compile_options(-Wall -Wextra)
# Windows' descriptor tables are partly filled aggregates by design.
add_compile_options(-Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false -Wrestrict positives inside libstdc++'s string code at -O2.
    add_compile_options(-Wno-restrict)
endif()

if(Q6M_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(Q6M_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
if(Q6M_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Every module sees the repository root and the platform root, so system code includes
# "kernel/ntddk.h", "win32/windows.h" and its own headers by path from the root.
set(Q6M_INCLUDE_DIRS ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform)

# q6m_sources(<var> <dir>...): the .cpp files directly in each folder, recursing into none.
function(q6m_sources var)
    set(result)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
        list(APPEND result ${found})
    endforeach()
    set(${var} ${result} PARENT_SCOPE)
endfunction()

# q6m_test_code(<targets>...): test code compiles without optimisation and without the fuzzers'
# coverage, in well under half the time; the code under test keeps its own flags, and the sanitizers
# miss nothing in unoptimised code.
function(q6m_test_code)
    foreach(target IN LISTS ARGN)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()
        target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
        if(Q6M_FUZZ)
            target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
        endif()
    endforeach()
endfunction()

# Precompiled headers: the standard library, which dominates the parsing of most files here, and
# for test code the test framework as well. The tree's own headers stay out: they cost little to
# parse, and a file keeps depending on the headers it includes.
set(Q6M_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <filesystem> <functional> <map> <memory> <mutex> <optional> <random> <set> <sstream>
    <stdexcept> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(Q6M_PCH_TEST ${Q6M_PCH_STD} <gtest/gtest.h> <gmock/gmock.h>)

# q6m_precompile(<target> [TEST] [REUSE_FROM <other>]): the target precompiles the standard headers
# (TEST: and the test framework), or uses those of a target that compiles with the same flags and
# definitions. Test code of one kind (executables, libraries) shares the first one's.
function(q6m_precompile target)
    cmake_parse_arguments(P "TEST" "REUSE_FROM" "" ${ARGN})
    get_target_property(type ${target} TYPE)
    if(NOT Q6M_PCH OR type STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    if(P_TEST AND NOT P_REUSE_FROM)
        get_property(P_REUSE_FROM GLOBAL PROPERTY Q6M_PCH_TEST_${type})
        if(NOT P_REUSE_FROM)
            set_property(GLOBAL PROPERTY Q6M_PCH_TEST_${type} ${target})
        endif()
    endif()
    if(P_REUSE_FROM)
        target_precompile_headers(${target} REUSE_FROM ${P_REUSE_FROM})
    elseif(P_TEST)
        target_precompile_headers(${target} PRIVATE ${Q6M_PCH_TEST})
    else()
        target_precompile_headers(${target} PRIVATE ${Q6M_PCH_STD})
    endif()
    # Without a time stamp, a header precompiled from the same files is the same file again, and the
    # compiler cache can take it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
endfunction()

# q6m_add_test(<name> LABEL <label> SOURCES <files> LIBS <targets> [SHARDS <n> [COST <c>]])
# One GoogleTest executable; each test case becomes a ctest test with the label. The executable also
# runs as n shards (label "shard", default one), each a process that takes every n-th case: the
# preset "ci" runs those instead of the cases, so the sanitizers and the test framework start once
# per shard rather than once per case (a third of the cases' CPU here, more where starting a process
# costs more). COST, the seconds its longest shard takes on two cores beside another test (6 when
# not given), lets a clean clone start the longest shards first; ten times it is the shards' time-out,
# a guard against a hang only.
function(q6m_add_test name)
    cmake_parse_arguments(T "" "LABEL;SHARDS;COST" "SOURCES;LIBS" ${ARGN})
    if(NOT T_SOURCES)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${Q6M_INCLUDE_DIRS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    q6m_test_code(${name})
    q6m_precompile(${name} TEST)
    # Q6M_SOURCE_DIR lets a test find the data files beside its source; __FILE__ is relative
    # when ccache rewrites paths.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "Q6M_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    if(NOT T_SHARDS)
        set(T_SHARDS 1)
    endif()
    if(NOT T_COST)
        set(T_COST 6)
    endif()
    math(EXPR timeout "10 * ${T_COST}")
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
        # Without --gtest_brief: a shard that crashes or hangs names the case it was in.
        add_test(NAME ${name}.shard${index} COMMAND ${name})
        set_tests_properties(${name}.shard${index} PROPERTIES LABELS shard COST ${T_COST} TIMEOUT ${timeout}
            ENVIRONMENT "Q6M_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
endfunction()

# Called at the end of every folder that adds tests: what the folder adds by name (the shards, the
# fuzz runs, the main job's runs, the checks that are not GoogleTest cases) is labelled "whole",
# which the preset "ci" runs; the long label's tests stay out. A folder that adds tests without it
# is an error at the end of the configure (q6m_check_whole_tests), so CI cannot miss its tests.
function(q6m_label_whole_tests)
    get_directory_property(tests TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} LABELS labels)
        if(NOT "long" IN_LIST labels)
            set_property(TEST ${test} APPEND PROPERTY LABELS whole)
        endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY Q6M_WHOLE_TEST_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

function(q6m_check_whole_tests dir)
    get_directory_property(tests DIRECTORY ${dir} TESTS)
    get_property(labelled GLOBAL PROPERTY Q6M_WHOLE_TEST_DIRS)
    if(tests AND NOT dir IN_LIST labelled)
        message(FATAL_ERROR "${dir} adds tests but does not call q6m_label_whole_tests: CI would not run them")
    endif()
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        q6m_check_whole_tests(${sub})
    endforeach()
endfunction()

# q6m_add_fuzzer(<name> SOURCES <files> LIBS <targets> [SECONDS <n>] [ARGS <libFuzzer options>])
# A libFuzzer target; ctest runs it for a bounded time.
function(q6m_add_fuzzer name)
    cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS;ARGS" ${ARGN})
    if(NOT F_SECONDS)
        set(F_SECONDS 20)
    endif()
    add_executable(${name} ${F_SOURCES})
    target_include_directories(${name} PRIVATE ${Q6M_INCLUDE_DIRS})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # Checked-in seeds (fuzz/corpus/<name>) and dictionary (fuzz/dict/<name>.dict) go to every run;
    # what a run finds is written to a scratch corpus in the build tree, never to the seeds. A fixed
    # seed keeps the bounded runs repeatable: a finding shows on every run, not one in a hundred.
    set(extra)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/dict/${name}.dict)
        list(APPEND extra -dict=${CMAKE_CURRENT_SOURCE_DIR}/dict/${name}.dict)
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
        file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
        list(APPEND extra ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    endif()
    add_test(NAME fuzz.${name}
             COMMAND ${name} -max_total_time=${F_SECONDS} -seed=1 -rss_limit_mb=2048 -print_final_stats=1 ${F_ARGS}
                     ${extra})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()

# q6m_add_bench(<name> SOURCES <files> LIBS <targets>)
function(q6m_add_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_include_directories(${name} PRIVATE ${Q6M_INCLUDE_DIRS})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# q6m_add_library(<name> <STATIC|SHARED> <sources>...): a library that stays an interface
# library while its folders hold no sources yet.
function(q6m_add_library name kind)
    if(ARGN)
        add_library(${name} ${kind} ${ARGN})
        set(scope PUBLIC)
    else()
        add_library(${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${name} ${scope} ${Q6M_INCLUDE_DIRS})
    set(Q6M_LIBRARY_SCOPE ${scope} PARENT_SCOPE)
endfunction()

# q6m_sources_recursive(<var> <dir>): every .cpp below a folder.
function(q6m_sources_recursive var dir)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    set(${var} ${found} PARENT_SCOPE)
endfunction()

# Run-time-loaded modules (Paramlink, Wavebridge): shared libraries that link the platform library
# and never Driver, all in one folder; the install step maps their Windows paths to the files there.
set(Q6M_MODULE_DIR ${PROJECT_BINARY_DIR}/modules)

# Thread-locals of a module stay in the static TLS block: the sanitizers' leak check misreads the
# dynamic TLS of a module closed before exit and crashes in one run out of ten.
set(Q6M_MODULE_TLS_MODEL -ftls-model=initial-exec)

# q6m_add_module(<name> SOURCES <files> LIBS <targets>)
function(q6m_add_module name)
    cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} SHARED ${M_SOURCES})
    target_include_directories(${name} PRIVATE ${Q6M_INCLUDE_DIRS})
    target_link_libraries(${name} PRIVATE q6mplatform ${M_LIBS})
    target_compile_options(${name} PRIVATE ${Q6M_MODULE_TLS_MODEL})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${Q6M_MODULE_DIR}
                                             CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
