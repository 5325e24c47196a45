# Log and support reporters: one upload run of the log files to the product web API.
target_sources(pym_services PRIVATE ${CMAKE_CURRENT_LIST_DIR}/reporters.cpp)

pym_test(reporters_test SOURCES reporters_test.cpp LIBS pym_services pym_test_support pym_standin_client)
pym_needs_standin(reporters_test)
