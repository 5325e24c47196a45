# Install statistics and the track record.
# Included from services/CMakeLists.txt.

target_sources(pym_services PRIVATE ${CMAKE_CURRENT_LIST_DIR}/install_stats.cpp)

pym_test(install_stats_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/install_stats_test.cpp
  LIBS pym_services pym_test_support pym_standin_client)
pym_needs_standin(install_stats_test)
