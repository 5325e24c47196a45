# The XML cursor over pugixml, the client identity and the channel record.
# Included from foundation/CMakeLists.txt.

target_sources(pym_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/xml_cursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_sign.cpp)
target_link_libraries(pym_foundation PUBLIC pym::pugixml)
if(WIN32)
  target_sources(pym_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/client_sign_win32.cpp)
  target_link_libraries(pym_foundation PUBLIC advapi32)
endif()

pym_test(xml_cursor_test SOURCES xml_cursor_test.cpp LIBS pym_foundation pym_test_support)
pym_test(client_sign_test SOURCES client_sign_test.cpp LIBS pym_foundation pym_test_support)

if(WIN32)
  pym_test(client_sign_win32_test SOURCES client_sign_win32_test.cpp LIBS pym_foundation pym_test_support)
  # Again on a 32-bit Windows, where both registry views are one.
  add_test(NAME client_sign_win32_test_win32prefix
    COMMAND env WINEARCH=win32 ${PROJECT_SOURCE_DIR}/tools/wine-run.sh $<TARGET_FILE:client_sign_win32_test>
            --gtest_brief=1)
  set_tests_properties(client_sign_win32_test_win32prefix PROPERTIES LABELS "wine" TIMEOUT 600)
endif()
