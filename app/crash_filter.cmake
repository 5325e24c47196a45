# The crash filter (Windows): the library the program links, the test
# program that crashes in each way, and its tests under Wine against the
# stand-in. Included from app/CMakeLists.txt.
if(WIN32)
  pym_library(pym_app_crash
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_filter.cpp
    LIBS pym_installer pym_services pym_foundation dbghelp)
  # The context capture of the crash path reads the caller's frame through
  # the frame pointer.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/crash_filter.cpp PROPERTIES COMPILE_OPTIONS -fno-omit-frame-pointer)

  add_executable(crash_probe ${CMAKE_CURRENT_LIST_DIR}/testprogs/crash_probe.cpp $<TARGET_OBJECTS:pym_resources>)
  target_link_libraries(crash_probe PRIVATE pym_app pym_app_crash pym_test_settings)
  pym_warnings(crash_probe)

  pym_test(crash_filter_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_filter_test.cpp
    LIBS pym_app_crash pym_test_support pym_standin_client pym::zlib dbghelp)
  add_dependencies(crash_filter_test crash_probe)
  pym_needs_standin(crash_filter_test)
endif()
