# System information (versions, folders, drives, time) and registry records.
# Included from foundation/CMakeLists.txt.

target_sources(pym_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp)
if(WIN32)
  target_sources(pym_foundation PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/system_info_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/registry_win32.cpp)
  target_link_libraries(pym_foundation PUBLIC advapi32 shell32 user32 version)
endif()

pym_test(system_info_test SOURCES system_info_test.cpp LIBS pym_foundation pym_test_support)

if(WIN32)
  # Carries the program's manifest, so Windows reports its real version to
  # the test as it does to Pym.exe.
  pym_test(system_info_win32_test
    SOURCES system_info_win32_test.cpp $<TARGET_OBJECTS:pym_resources>
    LIBS pym_foundation pym_test_support)

  pym_test(registry_test SOURCES registry_test.cpp LIBS pym_foundation pym_test_support)

  # Both again on a 32-bit Windows, where both registry views are one and
  # there is a single Program Files folder. A command that is no target gets
  # no emulator put before it.
  foreach(program registry_test system_info_win32_test)
    add_test(NAME ${program}_win32prefix
      COMMAND env WINEARCH=win32 ${PROJECT_SOURCE_DIR}/tools/wine-run.sh $<TARGET_FILE:${program}> --gtest_brief=1)
    set_tests_properties(${program}_win32prefix PROPERTIES LABELS "wine" TIMEOUT 600)
  endforeach()
endif()
