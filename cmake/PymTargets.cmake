# Helpers for the project's own targets: warnings, sanitizers and tests.

# Warnings for code of ours (never for the libraries).
function(pym_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat=2 -Wshadow=local -Wno-missing-field-initializers)
  if(PYM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The debugging information of a Windows program in a file beside it
# (PROGRAM.exe.debug, found through its debug link): Wine reads the whole
# image of a program into memory, the debugging sections included, so a
# program that carries them holds tens of MiB it never uses.
function(pym_split_debug target)
  if(WIN32 AND CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

if(NOT WIN32 AND PYM_SANITIZE)
  add_compile_options(-fsanitize=${PYM_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PYM_SANITIZE})
endif()

if(WIN32)
  # Unicode Win32 API, Vista and later.
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0600 WINVER=0x0600)
endif()

# pym_library(name SOURCES ... [LIBS ...]): a static library of ours.
function(pym_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  pym_warnings(${name})
endfunction()

# A ctest entry that runs a GoogleTest program fails when it ran no test at
# all (a filter that matches none passes otherwise); a skipped test still
# counts as run. Every entry of a directory that makes GoogleTest programs
# gets the rule at the end of that directory, the ones added by hand with
# add_test included (the output of other programs never reads so).
set(PYM_GTEST_NONE_RAN "0 tests from 0 test suites ran")
function(pym_fail_entries_without_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    pym_fail_without_tests(${tests})
  endif()
endfunction()
# pym_fail_without_tests(test ...): the same rule for the entries named (in a
# folder without GoogleTest programs of its own).
function(pym_fail_without_tests)
  set_property(TEST ${ARGN} APPEND PROPERTY FAIL_REGULAR_EXPRESSION "${PYM_GTEST_NONE_RAN}")
endfunction()

# pym_test(name SOURCES ... [LIBS ...] [LABELS ...]): a GoogleTest program.
# Natively every test case is its own ctest entry; under Wine each program is
# one entry, since every start of a Windows program costs a Wine start.
include(GoogleTest)
function(pym_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pym::gtest)
  pym_warnings(${name})
  get_property(ruled DIRECTORY PROPERTY PYM_FAIL_WITHOUT_TESTS)
  if(NOT ruled)
    set_property(DIRECTORY PROPERTY PYM_FAIL_WITHOUT_TESTS ON)
    cmake_language(DEFER CALL pym_fail_entries_without_tests)
  endif()
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "wine;${ARG_LABELS}" TIMEOUT 600)
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "native;${ARG_LABELS}" TIMEOUT 300
                         FAIL_REGULAR_EXPRESSION "${PYM_GTEST_NONE_RAN}" DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# pym_needs_standin(test ...): tests that talk to the stand-in. Under Wine they
# share the one pym_standin program (its fixture starts it), and since each
# asserts on what the stand-in recorded, they run one at a time.
function(pym_needs_standin)
  if(WIN32)
    set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED standin RESOURCE_LOCK standin)
  endif()
endfunction()
