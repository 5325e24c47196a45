# The auxiliary windows: the mask and the message box. The message box's
# layout arithmetic is portable and tested natively too; the windows are
# Windows code, tested under Wine. Included from app/CMakeLists.txt.
pym_library(pym_app_boxes_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_box_layout.cpp LIBS pym_uikit)
if(NOT WIN32)
  pym_test(message_box_layout_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_box_layout_test.cpp
    LIBS pym_app_boxes_rules pym_uikit_test_support pym_test_support)
  target_compile_definitions(message_box_layout_test PRIVATE PYM_SKIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}/resources/skins/")
endif()

if(WIN32)
  pym_library(pym_app_boxes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mask_wnd.cpp ${CMAKE_CURRENT_LIST_DIR}/message_box_wnd.cpp
    LIBS pym_app_boxes_rules pym_uikit pym_foundation)
endif()
