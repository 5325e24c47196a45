# Analytics: our client (records, batches, staging file) and the wrapper with
# its sender thread.
target_sources(pym_services PRIVATE analytics_client.cpp sensors_mgr.cpp)

pym_test(sensors_mgr_test SOURCES sensors_mgr_test.cpp LIBS pym_services pym_test_support pym_standin_client)
pym_needs_standin(sensors_mgr_test)
