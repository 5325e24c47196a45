# The e-mail box's address rule and the privacy box's layout arithmetic:
# portable, tested natively and under Wine. Included from app/CMakeLists.txt.
pym_library(pym_app_box_texts
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/email_rule.cpp ${CMAKE_CURRENT_LIST_DIR}/privacy_layout.cpp
  LIBS pym_uikit pym_foundation)
pym_test(box_texts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/email_rule_test.cpp ${CMAKE_CURRENT_LIST_DIR}/privacy_layout_test.cpp
  LIBS pym_app_box_texts pym_uikit_test_support)
