# Processes, shell operations, shortcuts and the .NET Framework detection.
target_sources(pym_foundation PRIVATE process_rules.cpp dotnet.cpp)
if(WIN32)
  target_sources(pym_foundation PRIVATE process_win32.cpp dotnet_win32.cpp)
  target_link_libraries(pym_foundation PUBLIC shell32 ole32 uuid advapi32)
endif()

# The version rules run in both builds; the registry and process cases only
# under Windows.
pym_test(process_rules_test SOURCES process_rules_test.cpp LIBS pym_foundation pym_test_support)
pym_test(dotnet_test SOURCES dotnet_test.cpp LIBS pym_foundation pym_test_support)

if(WIN32)
  # The program the process tests start in place of installers and of the
  # .NET checker: what it does comes from its arguments.
  add_executable(pym_testprog ${PROJECT_SOURCE_DIR}/tools/testprogs/testprog.cpp)
  target_compile_options(pym_testprog PRIVATE -municode)
  target_link_options(pym_testprog PRIVATE -municode)
  pym_warnings(pym_testprog)

  pym_test(process_test SOURCES process_test.cpp LIBS pym_foundation pym_test_support)
  add_dependencies(process_test pym_testprog)
  add_dependencies(dotnet_test pym_testprog)
  # The checker and its configuration as the program carries them.
  target_sources(dotnet_test PRIVATE $<TARGET_OBJECTS:pym_resources>)
  target_link_libraries(dotnet_test PRIVATE pym::pugixml)
endif()
