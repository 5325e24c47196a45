# Helpers for the project's own targets: warnings, sanitizers and tests.

# Warnings for code of ours (never for the libraries).
function(pym_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat=2 -Wshadow=local -Wno-missing-field-initializers)
  if(PYM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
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

# pym_fail_without_tests(test ...): ctest entries that run a GoogleTest program
# fail when it ran no test at all (a filter that matches none passes
# otherwise). A skipped test still counts as run.
set(PYM_GTEST_NONE_RAN "0 tests from 0 test suites ran")
function(pym_fail_without_tests)
  set_tests_properties(${ARGN} PROPERTIES FAIL_REGULAR_EXPRESSION "${PYM_GTEST_NONE_RAN}")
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
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "wine;${ARG_LABELS}" TIMEOUT 600)
    pym_fail_without_tests(${name})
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
