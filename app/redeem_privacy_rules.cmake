# The e-mail box's address rule and the privacy box's layout arithmetic:
# portable, tested natively and under Wine. Included from app/CMakeLists.txt.
pym_library(pym_app_box_texts
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/email_rule.cpp ${CMAKE_CURRENT_LIST_DIR}/privacy_layout.cpp
  LIBS pym_uikit pym_foundation)
pym_test(box_texts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/email_rule_test.cpp ${CMAKE_CURRENT_LIST_DIR}/privacy_layout_test.cpp
  LIBS pym_app_box_texts pym_uikit_test_support)

# The e-mail and privacy boxes themselves (Windows), shown by the main window
# and by the gallery, tested under Wine by aux_windows_test.
if(WIN32)
  pym_library(pym_app_offer_boxes
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/redeem_box_wnd.cpp ${CMAKE_CURRENT_LIST_DIR}/privacy_box_wnd.cpp
    LIBS pym_app_box_texts pym_services pym_uikit pym_foundation)
endif()
