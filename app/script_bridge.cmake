# The script bridge of the web views: the portable rules (tested natively
# and under Wine) and, on Windows, window.external's dispatch interface
# (tested under Wine with the system's oleaut32) and the browser-control
# host behind the web view's interface. Included from app/CMakeLists.txt.
pym_library(pym_app_bridge_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_bridge.cpp LIBS pym_installer pym_foundation)
pym_test(script_bridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_bridge_test.cpp
  LIBS pym_app_bridge_rules pym_installer_fake pym_services pym_test_support)

if(WIN32)
  pym_library(pym_app_bridge
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_external.cpp
    LIBS pym_app_bridge_rules pym_app_crash oleaut32 ole32 shell32)
  pym_test(script_external_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_external_test.cpp LIBS pym_app_bridge uuid)

  # The web view over the system's browser control (MSHTML). Wine has no
  # rendering engine here: its tests check the site's answers and that the
  # control is made or refused cleanly, not what a page shows.
  pym_library(pym_app_browser
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser_view.cpp
    LIBS pym_app_bridge pym_app_crash ole32 oleaut32 uuid user32)
  pym_test(browser_view_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser_view_test.cpp LIBS pym_app_browser uuid)
endif()
