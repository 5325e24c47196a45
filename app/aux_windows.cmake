# The auxiliary windows: the mask and the message box. The message box's
# layout arithmetic is portable and tested natively too; the windows are
# Windows code, tested under Wine (aux_windows_test), shown with the other
# skinned windows of the program by the gallery (pym_gallery) for the
# screenshot check. Included from app/CMakeLists.txt.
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

  # The gallery of the program's windows (test program, with the probe).
  add_executable(pym_gallery WIN32 ${CMAKE_CURRENT_LIST_DIR}/testprogs/pym_gallery.cpp $<TARGET_OBJECTS:pym_resources>)
  target_link_options(pym_gallery PRIVATE -municode)
  target_link_libraries(pym_gallery PRIVATE pym_app_boxes pym_app_offer_boxes pym_uikit_probe pym_uikit_test_support)
  pym_warnings(pym_gallery)

  pym_test(aux_windows_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/aux_windows_test.cpp $<TARGET_OBJECTS:pym_resources>
    LIBS pym_app_boxes pym_app_offer_boxes pym_uikit_probe pym_uikit_test_support pym_test_support)

  # The windows run unmanaged under Xvfb (the kit's wine_unmanaged.sh).
  add_test(NAME app_wine_unmanaged
    COMMAND bash ${PROJECT_SOURCE_DIR}/uikit/wine_unmanaged.sh aux_windows_test.exe pym_gallery.exe)
  set_tests_properties(app_wine_unmanaged PROPERTIES FIXTURES_SETUP app_unmanaged LABELS wine TIMEOUT 120)
  set_tests_properties(aux_windows_test PROPERTIES FIXTURES_REQUIRED app_unmanaged)

  # Screenshots of the gallery against the approved images, alone on the screen.
  add_test(NAME app_screenshots
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/screenshots.sh ${CMAKE_BINARY_DIR}/bin
            ${CMAKE_BINARY_DIR}/artefacts/screenshots)
  set_tests_properties(app_screenshots PROPERTIES
    FIXTURES_REQUIRED app_unmanaged LABELS wine TIMEOUT 300 RUN_SERIAL TRUE)
endif()
