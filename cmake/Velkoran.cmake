# Helpers shared by every folder's CMakeLists.txt.

set(VELKORAN_WARNINGS -Wall -Wextra -Wno-unused-parameter)

add_library(velkoran_options INTERFACE)
target_compile_options(velkoran_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${VELKORAN_WARNINGS}>)
target_compile_features(velkoran_options INTERFACE cxx_std_20)
if(VELKORAN_SANITIZE)
    # Without the vptr check: it tells readable memory apart by writing it into a pipe, a call the script
    # thread's system-call filter refuses (and must: game code may not make pipes), so on that thread
    # every virtual call would be reported as one on a wrong object.
    target_compile_options(velkoran_options INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr
                                                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(velkoran_options INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr)
endif()
if(VELKORAN_FUZZ)
    target_compile_options(velkoran_options INTERFACE -fsanitize=fuzzer-no-link,address)
    target_link_options(velkoran_options INTERFACE -fsanitize=address)
endif()

# velkoran_unity_build(<target>): with VELKORAN_UNITY_LIBRARIES the target's files compile in units of
# eight: a file's compile is mostly the headers it shares with its neighbours. Which files share a unit
# changes as files come and go, so, as in a test folder, a name in a file's unnamed namespace must be its
# own within the whole target, and a class the header declares holds no type of that namespace (GCC warns
# of that inside a unit). A library whose files cannot keep to that is made FILE_BY_FILE.
function(velkoran_unity_build target)
    if(VELKORAN_UNITY_LIBRARIES)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
endfunction()

# velkoran_add_library(<target> [FILE_BY_FILE] [DEPS <targets>...] [EXCLUDE <files>...])
# One library per source folder, made of every .cpp in it, compiled in units (velkoran_unity_build) unless
# FILE_BY_FILE says its files compile one by one. The folder's parent of src/ is the include root, so code
# includes "platform/log.h", "engines/tamrel/resources/rss_archive.h" and so on.
function(velkoran_add_library target)
    cmake_parse_arguments(ARG "FILE_BY_FILE" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set_property(GLOBAL APPEND PROPERTY VELKORAN_LIBRARIES ${target})
    if(sources)
        add_library(${target} STATIC ${sources} ${headers})
        if(NOT ARG_FILE_BY_FILE)
            velkoran_unity_build(${target})
        endif()
        if(VELKORAN_SANITIZE)
            # The libraries also go into the plugins, where the sanitizers' runtime data is another
            # library's, not the executable's: code made for an executable alone cannot reach it there.
            set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        endif()
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE velkoran_options)
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# velkoran_use_test_flags(<target>)
# The test files themselves are compiled for a quick build, the code they test as everywhere else: -O1
# instead of -O2 takes about a fifth off a test file's compile, and what runs under test keeps its flags.
# Every test file includes GoogleTest, and most of them the same few heavy standard headers: all test
# programs share one precompiled header of them, built once by a small target with the test programs'
# flags. Libraries some programs link add -pthread to their flags, which defines _REENTRANT, a macro the C
# library's headers look at; a header precompiled without it would be refused, so every user gets it.
# ccache caches these compiles when its sloppiness includes pch_defines,time_macros (it compiles them
# uncached otherwise).
function(velkoran_use_test_flags target)
    set(options -pthread $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
    if(NOT TARGET velkoran_test_pch)
        add_library(velkoran_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
        target_link_libraries(velkoran_test_pch PRIVATE GTest::gtest GTest::gmock velkoran_options)
        target_compile_options(velkoran_test_pch PRIVATE ${options})
        target_precompile_headers(velkoran_test_pch PRIVATE <gtest/gtest.h> <algorithm> <chrono> <filesystem>
                                                            <fstream> <functional> <optional>)
    endif()
    target_compile_options(${target} PRIVATE ${options})
    target_precompile_headers(${target} REUSE_FROM velkoran_test_pch)
endfunction()

# The sanitizers make the programs two to three times slower, the test programs and the programs they
# start alike: every test, a folder's own and those a folder adds itself, gets that much longer before
# CTest ends it.
if(VELKORAN_SANITIZE)
    set(VELKORAN_TEST_TIMEOUT_FACTOR 3)
else()
    set(VELKORAN_TEST_TIMEOUT_FACTOR 1)
endif()

# velkoran_add_test_folder(<name> [PARTS <folders>...] [DEPS <targets>...] [ONE_PROCESS_PER_CASE <suite>...]
#                          [ELSEWHERE <suite>...])
# One test executable per tests/ folder from its *_test.cpp files, and those of its sub-folders named after
# PARTS (a source folder split into parts keeps one test program, its tests in folders as the parts are).
# CTest runs all its cases in one process, the test <name>, as running the executable by hand does: a
# failing case is named in its output. Suites whose cases cannot share a process (they start and stop something a process holds once,
# such as the embedded interpreter) are named after ONE_PROCESS_PER_CASE by the first name of their
# TEST/TEST_F/TEST_P; each of their cases is then a test of its own, <name>.<suite>.<case>, in a process
# of its own. Suites named after ELSEWHERE are left out of <name>: a test the folder adds itself runs them,
# under what they need (a library preloaded, say).
function(velkoran_add_test_folder name)
    cmake_parse_arguments(ARG "" "" "PARTS;DEPS;ONE_PROCESS_PER_CASE;ELSEWHERE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(part IN LISTS ARG_PARTS)
        file(GLOB part_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${part}/*_test.cpp)
        list(APPEND sources ${part_sources})
    endforeach()
    if(NOT sources)
        message(FATAL_ERROR "The test folder ${CMAKE_CURRENT_SOURCE_DIR} has no *_test.cpp file")
    endif()
    set(exe velkoran_${name}_tests)
    add_executable(${exe} ${sources})
    # The folder's test files compile as one unit: parsing the headers they share is most of a test
    # file's compile. So a name at a test file's top level must be its own within the folder.
    if(VELKORAN_UNITY_TESTS)
        set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} velkoran_test_support GTest::gtest GTest::gmock
                                         GTest::gtest_main velkoran_options)
    velkoran_use_test_flags(${exe})
    # The variables reach every test through `env` as the test executor: a list given as the ENVIRONMENT
    # property is split apart by the discovery script of CMake 3.25, which then sets only the first one.
    # The folder's cache, settings and data homes are its own, in the build folder: what the program keeps
    # for the user (kept GL programs, kept icons, the driver's shader cache), its settings and saves never
    # go into the tester's own, nor come from there. A test that wants them fresh sets its own.
    set(test_home ${CMAKE_CURRENT_BINARY_DIR}/test-home)
    file(MAKE_DIRECTORY ${test_home}/cache ${test_home}/config ${test_home}/data)
    set(environment SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
                    VELKORAN_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data VELKORAN_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                    XDG_CACHE_HOME=${test_home}/cache XDG_CONFIG_HOME=${test_home}/config
                    XDG_DATA_HOME=${test_home}/data)
    if(VELKORAN_SANITIZE)
        # The graphics driver stays loaded to the end, and its own allocations are no leaks of ours.
        # intercept_tls_get_addr=0: the runtime of GCC 12 takes a thread-local block of a library loaded
        # later (malloc'd by glibc) that happens to start 16 bytes into a page for a glibc 2.19 block and
        # reads its start and size from the 16 bytes before it; the leak check at exit then scans that
        # made-up range and dies ("Tracer caught signal 11"), now and then, as the heap falls.
        target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/keep_libraries_loaded.cpp)
        list(APPEND environment
             LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0)
    endif()
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${environment}")

    math(EXPR case_timeout "120 * ${VELKORAN_TEST_TIMEOUT_FACTOR}")
    math(EXPR folder_timeout "900 * ${VELKORAN_TEST_TIMEOUT_FACTOR}")

    # A suite's cases, and those of its parameterised and typed instances (Prefix/Suite.Case/N).
    set(alone "")
    foreach(suite IN LISTS ARG_ONE_PROCESS_PER_CASE)
        list(APPEND alone "${suite}.*" "${suite}/*" "*/${suite}.*" "*/${suite}/*")
    endforeach()
    list(JOIN alone ":" alone)
    # Suites a test of their own runs (under conditions the folder's own run has not), left out of it.
    set(left_out "${alone}")
    foreach(suite IN LISTS ARG_ELSEWHERE)
        if(left_out)
            string(APPEND left_out ":")
        endif()
        string(APPEND left_out "${suite}.*:${suite}/*:*/${suite}.*:*/${suite}/*")
    endforeach()
    if(alone)
        gtest_discover_tests(${exe}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 120
            TEST_FILTER "${alone}"
            TEST_PREFIX "${name}."
            PROPERTIES TIMEOUT ${case_timeout})
    endif()
    if(left_out)
        set(filter "--gtest_filter=-${left_out}")
    else()
        set(filter "")
    endif()
    add_test(NAME ${name} COMMAND ${exe} ${filter})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${folder_timeout})
endfunction()

# velkoran_add_tool(<name> [INSTALLED] [DEPS <targets>...] [EXCLUDE <files>...]): a developer tool built
# from the folder's .cpp files (less those excluded, which a library of the folder holds). A tool run from
# the build folder finds the script process's program and the plugins there; an INSTALLED one (the demo
# game writers) has nothing of the build folder in it.
function(velkoran_add_tool name)
    cmake_parse_arguments(ARG "INSTALLED" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    add_executable(${name} ${sources})
    if(NOT ARG_INSTALLED)
        target_sources(${name} PRIVATE $<TARGET_OBJECTS:velkoran_build_tree_paths>)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} velkoran_options)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
    set_property(GLOBAL APPEND PROPERTY VELKORAN_TOOLS ${name})
endfunction()

# velkoran_add_plugin(<name> ENTRY <file> [CODE <files>...] [SOURCES <files>...] [DEPS <targets>...])
# The plugin "velkoran-<name>.so" in build/plugins, which the program loads (platform/plugin_loader.h) the
# first time its feature is used: CODE holds the work over a large library (the caller keeps those files
# out of its folder's library), ENTRY exports the plugin's table, SOURCES are compiled into the plugin
# alone. CODE is also the object library velkoran_plugin_<id>_code (<id>: the name with "_" for "-"),
# which tests and tools that use that code directly link; the plugin's own target is velkoran_plugin_<id>.
# Without CODE the plugin is its entry over DEPS (a library of ours the program itself leaves unlinked).
# Only the entry is exported; the static libraries the plugin links stay its own.
set(VELKORAN_PLUGIN_DIR ${PROJECT_BINARY_DIR}/plugins)
function(velkoran_add_plugin name)
    cmake_parse_arguments(ARG "" "ENTRY" "CODE;SOURCES;DEPS" ${ARGN})
    string(REPLACE "-" "_" id ${name})
    set(code velkoran_plugin_${id}_code)
    list(TRANSFORM ARG_CODE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set(plugin velkoran_plugin_${id})
    add_library(${plugin} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_ENTRY} ${ARG_SOURCES})
    if(ARG_CODE)
        add_library(${code} OBJECT ${ARG_CODE})
        velkoran_unity_build(${code})
        set_target_properties(${code} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        target_include_directories(${code} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${code} PUBLIC ${ARG_DEPS} velkoran_platform PRIVATE velkoran_options)
        set_property(GLOBAL APPEND PROPERTY VELKORAN_LIBRARIES ${code})
        target_link_libraries(${plugin} PRIVATE ${code} velkoran_options)
    else()
        target_link_libraries(${plugin} PRIVATE ${ARG_DEPS} velkoran_options)
    endif()
    set_target_properties(${plugin} PROPERTIES PREFIX "" OUTPUT_NAME velkoran-${name}
                                               LIBRARY_OUTPUT_DIRECTORY ${VELKORAN_PLUGIN_DIR}
                                               CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # Libraries the plugin does not use are not loaded with it.
    target_link_options(${plugin} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed
                                          -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
    set_property(TARGET ${plugin} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin_exports.map)
    if(NOT VELKORAN_SANITIZE AND NOT VELKORAN_FUZZ)
        # A symbol the plugin lacks shows at its link, not when a user first plays a video.
        target_link_options(${plugin} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(GLOBAL APPEND PROPERTY VELKORAN_PLUGINS ${plugin})
endfunction()
