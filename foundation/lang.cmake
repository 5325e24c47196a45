# The language manager and the UI texts. Included from foundation/CMakeLists.txt.

target_sources(pym_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/lang_mgr.cpp)
if(WIN32)
  target_sources(pym_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/lang_mgr_win32.cpp)
endif()

pym_test(lang_mgr_test SOURCES lang_mgr_test.cpp LIBS pym_foundation pym_test_support)

if(WIN32)
  # Carries the program's resources, so it reads the UI texts as Pym.exe does.
  pym_test(lang_mgr_win32_test
    SOURCES lang_mgr_win32_test.cpp $<TARGET_OBJECTS:pym_resources>
    LIBS pym_foundation pym_test_support)

  # The user locale Wine derives from LC_ALL. A command that is no target gets
  # no emulator put before it.
  add_test(NAME lang_mgr_win32_test_german_locale
    COMMAND env LC_ALL=de_DE.UTF-8 ${PROJECT_SOURCE_DIR}/tools/wine-run.sh $<TARGET_FILE:lang_mgr_win32_test>
            --gtest_also_run_disabled_tests --gtest_filter=LangMgrLocale.*GermanSession* --gtest_brief=1)
  set_tests_properties(lang_mgr_win32_test_german_locale PROPERTIES LABELS "wine" TIMEOUT 600)
endif()
