# The pre-install checks: portable rules over the window's, the manager's and
# the machine's seams, tested natively; the machine's Windows body, tested
# under Wine. Included from app/CMakeLists.txt.
pym_library(pym_app_preinstall SOURCES ${CMAKE_CURRENT_LIST_DIR}/preinstall_checks.cpp
  LIBS pym_installer pym_services pym_foundation)
pym_test(preinstall_checks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/preinstall_checks_test.cpp
  LIBS pym_app_preinstall pym_installer_fake pym_test_support)

if(WIN32)
  target_sources(pym_app_preinstall PRIVATE ${CMAKE_CURRENT_LIST_DIR}/preinstall_system_win32.cpp)
  pym_test(preinstall_system_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/preinstall_system_win32_test.cpp
    LIBS pym_app_preinstall pym_test_support)
endif()
