# The script bridge of the web views: the portable rules (tested natively
# and under Wine) and, on Windows, window.external's dispatch interface
# (tested under Wine with the system's oleaut32). Included from
# app/CMakeLists.txt.
pym_library(pym_app_bridge_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_bridge.cpp LIBS pym_installer pym_foundation)
pym_test(script_bridge_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_bridge_test.cpp LIBS pym_app_bridge_rules)

if(WIN32)
  pym_library(pym_app_bridge
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_external.cpp
    LIBS pym_app_bridge_rules oleaut32 ole32 shell32)
  pym_test(script_external_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_external_test.cpp LIBS pym_app_bridge uuid)
endif()
