# Product web-API client with its access token, and the retention-offer client.
target_sources(pym_services PRIVATE ${CMAKE_CURRENT_LIST_DIR}/product_api.cpp ${CMAKE_CURRENT_LIST_DIR}/redeem_offer.cpp)

pym_test(product_api_test SOURCES product_api_test.cpp LIBS pym_services pym_test_support pym_standin_client)
pym_test(redeem_offer_test SOURCES redeem_offer_test.cpp LIBS pym_services pym_test_support pym_standin_client)
pym_needs_standin(product_api_test redeem_offer_test)
