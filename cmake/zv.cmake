# Shared compiler settings and the helpers that every module uses.

# GCC 12 reports std::string copies of optimised builds as overlapping (-Wrestrict, a known false
# positive of its libstdc++ inlining): that one warning is off.
set(ZV_WARNINGS -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
# With ZV_WERROR (as CI builds) a warning of any target stops the build.
if(ZV_WERROR)
  list(APPEND ZV_WARNINGS -Werror)
endif()

if(ZV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ZV_FUZZ)
  # Coverage for the fuzzers reaches into every library; the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT ZV_SANITIZE STREQUAL "off")
  message(FATAL_ERROR "ZV_SANITIZE must be address, thread or off")
endif()

# zv_module(<target> [QT <qt sources...>] DEPS <targets...>)
# Builds every .cpp of the current folder into the static library <target>. Files named after QT go
# into <target>_forms instead, which links Qt and <target>; it exists only when the GUI is built.
function(zv_module target)
  cmake_parse_arguments(ARG "" "" "QT;DEPS;QTDEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(qt_sources)
  foreach(q ${ARG_QT})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${q})
    list(APPEND qt_sources ${CMAKE_CURRENT_SOURCE_DIR}/${q})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
  else()
    add_library(${target} INTERFACE)
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  else()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_options(${target} PRIVATE ${ZV_WARNINGS})
  endif()
  if(ZV_GUI AND qt_sources)
    add_library(${target}_forms STATIC ${qt_sources})
    set_target_properties(${target}_forms PROPERTIES AUTOMOC ON)
    target_link_libraries(${target}_forms PUBLIC ${target} ${ARG_QTDEPS} Qt6::Widgets)
    target_compile_options(${target}_forms PRIVATE ${ZV_WARNINGS})
  endif()
endfunction()

# The public test suites (PngSuite, the BMP Suite, EXIF and RAW samples) sit in shared/testdata beside
# the repository; a git worktree finds them beside its main checkout. Absent, the suite tests skip.
set(_zv_testdata "${PROJECT_SOURCE_DIR}/../shared/testdata")
if(NOT EXISTS "${_zv_testdata}")
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --path-format=absolute --git-common-dir
    OUTPUT_VARIABLE _zv_common OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _zv_git)
  if(_zv_git EQUAL 0 AND _zv_common)
    get_filename_component(_zv_main "${_zv_common}" DIRECTORY)
    set(_zv_testdata "${_zv_main}/../shared/testdata")
  endif()
endif()
get_filename_component(_zv_testdata "${_zv_testdata}" ABSOLUTE)
set(ZV_TESTDATA_DIR "${_zv_testdata}" CACHE PATH "Folder of the public test suites")

# zv_tests(<module> DEPS <libs...> [GUIDEPS <libs...>] [SUPPORT <files...>]): tests/<module>/*.cpp become
# test_<module> (label unit), suite_*.cpp become test_<module>_suite (label suite: reads the public test
# suites) and gui_*.cpp become test_<module>_gui (label gui, Qt offscreen). The folder's support_*.cpp and
# the SUPPORT files (helpers of tests/ that several folders share) go into each of them.
function(zv_tests module)
  _zv_tests_in(${module} ${CMAKE_CURRENT_SOURCE_DIR} ${ARGN})
endfunction()

function(_zv_tests_in module dir)
  cmake_parse_arguments(ARG "" "" "DEPS;GUIDEPS;SUPPORT" ${ARGN})
  if(NOT ARG_DEPS)
    set(ARG_DEPS ${ARG_UNPARSED_ARGUMENTS})
  endif()
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(unit) 
  set(suite)
  set(gui)
  foreach(f ${all})
    get_filename_component(n ${f} NAME)
    if(n MATCHES "^suite_")
      list(APPEND suite ${f})
    elseif(n MATCHES "^gui_")
      list(APPEND gui ${f})
    elseif(NOT n MATCHES "^support_")
      list(APPEND unit ${f})
    endif()
  endforeach()
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support_*.cpp)
  set(common ${PROJECT_SOURCE_DIR}/tests/testutil.cpp ${support})
  foreach(f ${ARG_SUPPORT})
    list(APPEND common ${PROJECT_SOURCE_DIR}/tests/${f})
  endforeach()
  foreach(kind unit suite gui)
    if(NOT ${kind})
      continue()
    endif()
    if(kind STREQUAL "gui" AND NOT ZV_GUI)
      continue()
    endif()
    if(kind STREQUAL "unit")
      set(exe test_${module})
    else()
      set(exe test_${module}_${kind})
    endif()
    add_executable(${exe} ${${kind}} ${common})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
    if(kind STREQUAL "gui")
      target_link_libraries(${exe} PRIVATE ${ARG_GUIDEPS} Qt6::Widgets)
      set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    endif()
    target_compile_options(${exe} PRIVATE ${ZV_WARNINGS})
    target_compile_definitions(${exe} PRIVATE
      ZV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZV_BINARY_DIR="${PROJECT_BINARY_DIR}"
      ZV_TESTDATA_DIR="${ZV_TESTDATA_DIR}")
    set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    # The tests run from folders of their own: the program's modules and the RAW decoder are
    # found in the build's program folder, which only the environment names to them.
    list(APPEND env "ZV_PROGRAM_DIR=${PROJECT_BINARY_DIR}/app")
    # The tests' own files go under the build folder, which the set-up names to them.
    list(APPEND env "ZV_TEST_TMPDIR=${PROJECT_BINARY_DIR}/testtmp")
    # A race reported by ThreadSanitizer fails its test; races inside libraries built without it
    # (Qt, GLib, fontconfig) are listed in cmake/tsan.supp.
    list(APPEND env "TSAN_OPTIONS=second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
    if(kind STREQUAL "gui")
      list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    # Test properties given to the discovery are flattened into name-value pairs, so a list such
    # as the environment would keep only its first entry: the tests run through env instead.
    set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${env}")
    # A quick test that starts an outside tool (a reference decoder or a fixture maker) is labelled
    # "tool" rather than "unit", so that -L unit stays quick.
    set(tool_filter)
    if(kind STREQUAL "unit")
      _zv_tool_tests(tool_filter ${${kind}})
    endif()
    if(tool_filter)
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${tool_filter}"
        PROPERTIES LABELS ${kind} TIMEOUT 300)
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST TEST_FILTER "${tool_filter}"
        PROPERTIES LABELS tool TIMEOUT 300)
    else()
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${kind} TIMEOUT 300)
    endif()
  endforeach()
endfunction()

# _zv_tool_tests(<out> <sources...>): a GoogleTest filter (patterns joined by ':') of the tests in the
# sources whose body starts an outside tool (ZV_REQUIRE_TOOL, RunTool, HaveTool), or '' when none does.
# A test's body reaches from its TEST line to the next one.
function(_zv_tool_tests out)
  set(patterns)
  foreach(f ${ARGN})
    file(READ ${f} text)
    # Characters that CMake's lists treat specially go first; the test names need none of them.
    string(REPLACE ";" "" text "${text}")
    string(REPLACE "[" "" text "${text}")
    string(REPLACE "]" "" text "${text}")
    string(REPLACE "\\" "" text "${text}")
    string(REGEX REPLACE "\nTEST(_F|_P)?\\(" ";@" text "${text}")
    foreach(chunk IN LISTS text)
      if(chunk MATCHES "^@([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
        set(name "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
        if(chunk MATCHES "ZV_REQUIRE_TOOL|RunTool\\(|HaveTool\\(")
          list(APPEND patterns "${name}:*/${name}/*")
        endif()
      endif()
    endforeach()
  endforeach()
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# zv_add_test_dir(<module> <libraries...>): the tests of tests/<module>/ against those libraries. A
# folder may add its own CMakeLists.txt (it then calls zv_tests itself, for extra dependencies such
# as the Qt forms of a module or a test plug-in).
macro(zv_add_test_dir module)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/CMakeLists.txt)
    add_subdirectory(${module})
  else()
    set(_zv_dir ${CMAKE_CURRENT_SOURCE_DIR}/${module})
    _zv_tests_in(${module} ${_zv_dir} ${ARGN})
  endif()
endmacro()
