# The Windows build, included by the top-level CMakeLists.txt: the game as one static .exe
# that carries its icon, and the test suites that ctest runs through Wine.
option(TILORA_WINDOWS_TESTS "Build the unit and network tests for Windows" OFF)

enable_language(RC)

# Winsock 2, IP Helper (the networks' broadcast addresses), the shell's known folders and
# the Windows 10 API; windows.h without its min/max macros.
target_link_libraries(tilora_core PUBLIC ws2_32 iphlpapi shell32 ole32)
target_compile_definitions(tilora_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# The icon's PNG images in one .ico, written by the icon tool run through Wine.
add_executable(make_icons tools/make_icons.cpp game/app/icon.cpp game/paint/palette.cpp)
target_include_directories(make_icons PRIVATE ${CMAKE_SOURCE_DIR}/game)
set(ICON_DIR ${CMAKE_BINARY_DIR}/icons)
add_custom_command(OUTPUT ${ICON_DIR}/tilora.ico
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_DIR}
                   COMMAND make_icons ${ICON_DIR}
                   DEPENDS make_icons VERBATIM)
configure_file(cmake/tilora.rc.in ${CMAKE_BINARY_DIR}/tilora.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/tilora.rc PROPERTIES OBJECT_DEPENDS ${ICON_DIR}/tilora.ico)

# A window program with no console; MinGW's start-up still calls main.
add_executable(tilora WIN32 game/app/main.cpp ${CMAKE_BINARY_DIR}/tilora.rc ${ICON_DIR}/tilora.ico)
target_link_libraries(tilora PRIVATE tilora_core)

if(NOT TILORA_WINDOWS_TESTS)
  return()
endif()
enable_testing()
find_package(GTest REQUIRED)
set(TEST_DIR ${CMAKE_SOURCE_DIR}/tests)
# Debian's font, reached through Wine's drive Z:, stands in for the Windows fonts.
set(TEST_ENVIRONMENT "SDL_VIDEODRIVER=dummy;TILORA_FONT=Z:/usr/share/fonts/truetype/wqy/wqy-microhei.ttc")

file(GLOB UNIT_TESTS CONFIGURE_DEPENDS ${TEST_DIR}/unit/*.cpp)
add_executable(tilora_unit_tests ${UNIT_TESTS})
target_link_libraries(tilora_unit_tests PRIVATE tilora_core GTest::gtest GTest::gtest_main GTest::gmock)
target_include_directories(tilora_unit_tests PRIVATE ${TEST_DIR})
# The test code compiles several times faster unoptimised; the game under test stays a release build.
target_compile_options(tilora_unit_tests PRIVATE -O0)
# GoogleTest's and the JSON library's headers, parsed once per test program.
set(TEST_PRECOMPILED_HEADERS <gtest/gtest.h> <nlohmann/json.hpp>)
target_precompile_headers(tilora_unit_tests PRIVATE ${TEST_PRECOMPILED_HEADERS})
# The web client's folder, which the built-in files are checked against, through drive Z:.
target_compile_definitions(tilora_unit_tests PRIVATE TILORA_WEB_DIR="Z:${CMAKE_SOURCE_DIR}/web")
# A font without the Chinese glyphs, where one is installed.
if(EXISTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
  target_compile_definitions(tilora_unit_tests PRIVATE TILORA_TEST_LATIN_FONT="Z:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
else()
  target_compile_definitions(tilora_unit_tests PRIVATE TILORA_TEST_LATIN_FONT="")
endif()

file(GLOB NET_TESTS CONFIGURE_DEPENDS ${TEST_DIR}/net/*.cpp)
# Left out on Windows, for what they test is POSIX: the host in a child process under a
# lowered descriptor limit or in a private network namespace.
list(FILTER NET_TESTS EXCLUDE REGEX "/(server_hardening_posix_test)\\.cpp$")
add_executable(tilora_net_tests ${NET_TESTS})
target_link_libraries(tilora_net_tests PRIVATE tilora_core GTest::gtest GTest::gtest_main)
target_include_directories(tilora_net_tests PRIVATE ${TEST_DIR})
target_compile_options(tilora_net_tests PRIVATE -O0)
target_precompile_headers(tilora_net_tests PRIVATE ${TEST_PRECOMPILED_HEADERS})

# At least one test per TEST line of the sources: what a run must reach, so that a suite
# whose listing fails under Wine, or that runs a part of itself, cannot pass.
function(count_test_cases out)
  set(count 0)
  foreach(source ${ARGN})
    file(STRINGS ${source} cases REGEX "^TEST(_F|_P)?\\(")
    list(LENGTH cases n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  set(${out} ${count} PARENT_SCOPE)
endfunction()
count_test_cases(UNIT_TEST_CASES ${UNIT_TESTS})
count_test_cases(NET_TEST_CASES ${NET_TESTS})
# tests/windows/run-tests.sh reads how many ctest entries the run must have: the unit suite
# and one per network case.
math(EXPR TEST_ENTRIES "1 + ${NET_TEST_CASES}")
file(WRITE ${CMAKE_BINARY_DIR}/test-entries-at-least "${TEST_ENTRIES}\n")

# The unit suite is one Wine process. The network cases each get their own: under Wine a
# case's leftover threads (joins given up, timers) have been seen to stall a later case.
# A unit case skips only for a font's make-up, which differs between systems.
add_test(NAME windows_unit_tests
         COMMAND ${TEST_DIR}/support/tests-ran.sh --skips-allowed ${UNIT_TEST_CASES}
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tilora_unit_tests> --gtest_brief=1)
set_tests_properties(windows_unit_tests PROPERTIES ENVIRONMENT "${TEST_ENVIRONMENT}" TIMEOUT 300)
include(GoogleTest)
# Each case ends within its bound even when a wake-up is lost and the case stalls, so such
# a fault fails that case instead of holding up the run.
set_property(TARGET tilora_net_tests PROPERTY CROSSCOMPILING_EMULATOR timeout -k 5 45 ${CMAKE_CROSSCOMPILING_EMULATOR})
gtest_discover_tests(tilora_net_tests TEST_PREFIX windows. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "${TEST_ENVIRONMENT}" TIMEOUT 60)
