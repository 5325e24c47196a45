# The libraries, as the same target names in both builds:
#   pym::curl pym::zlib pym::pugixml pym::minizip pym::json pym::gtest
if(WIN32)
  # Cross build: tools/setup.sh built these and wrote where they are.
  set(PYM_DEPS_FILE "/var/cache/pym-deps/deps.cmake" CACHE FILEPATH "Written by tools/setup.sh")
  if(NOT EXISTS "${PYM_DEPS_FILE}")
    message(FATAL_ERROR "${PYM_DEPS_FILE} is missing: run tools/setup.sh first")
  endif()
  include("${PYM_DEPS_FILE}")
  # libcurl is the build with UNICODE (UTF-8 file names reach the wide
  # Windows calls). A deps.cmake written by an older tools/setup.sh names the
  # build without it: the one beside it is taken instead.
  string(REGEX REPLACE "-unicode$" "" PYM_DEP_CURL_PLAIN "${PYM_DEP_CURL}")
  if(NOT EXISTS "${PYM_DEP_CURL_PLAIN}-unicode/.done")
    message(FATAL_ERROR "no UNICODE build of libcurl beside ${PYM_DEP_CURL_PLAIN}: run tools/setup.sh")
  endif()
  set(PYM_DEP_CURL "${PYM_DEP_CURL_PLAIN}-unicode")

  add_library(pym::zlib INTERFACE IMPORTED)
  set_target_properties(pym::zlib PROPERTIES INTERFACE_LINK_LIBRARIES "/usr/i686-w64-mingw32/lib/libz.a")

  add_library(pym::curl STATIC IMPORTED)
  set_target_properties(pym::curl PROPERTIES
    IMPORTED_LOCATION "${PYM_DEP_CURL}/lib/libcurl.a"
    INTERFACE_INCLUDE_DIRECTORIES "${PYM_DEP_CURL}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "pym::zlib;ws2_32;crypt32;bcrypt;secur32;wldap32;normaliz")

  add_library(pym::pugixml STATIC IMPORTED)
  set_target_properties(pym::pugixml PROPERTIES
    IMPORTED_LOCATION "${PYM_DEP_PUGIXML}/lib/libpugixml.a"
    INTERFACE_INCLUDE_DIRECTORIES "${PYM_DEP_PUGIXML}/include")

  add_library(pym::minizip STATIC IMPORTED)
  set_target_properties(pym::minizip PROPERTIES
    IMPORTED_LOCATION "${PYM_DEP_MINIZIP}/lib/libminizip.a"
    INTERFACE_INCLUDE_DIRECTORIES "${PYM_DEP_MINIZIP}/include"
    INTERFACE_LINK_LIBRARIES pym::zlib)

  add_library(pym::json INTERFACE IMPORTED)
  set_target_properties(pym::json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${PYM_DEP_NLOHMANN_JSON}/include")

  add_library(pym::gtest INTERFACE IMPORTED)
  set_target_properties(pym::gtest PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${PYM_DEP_GOOGLETEST}/include"
    INTERFACE_LINK_LIBRARIES "${PYM_DEP_GOOGLETEST}/lib/libgmock.a;${PYM_DEP_GOOGLETEST}/lib/libgtest_main.a;${PYM_DEP_GOOGLETEST}/lib/libgtest.a")
else()
  find_package(Threads REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(CURL REQUIRED)
  find_package(pugixml REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(GTest REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)

  add_library(pym::zlib ALIAS ZLIB::ZLIB)
  add_library(pym::curl INTERFACE IMPORTED)
  set_target_properties(pym::curl PROPERTIES INTERFACE_LINK_LIBRARIES CURL::libcurl)
  add_library(pym::pugixml INTERFACE IMPORTED)
  set_target_properties(pym::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::pugixml)
  add_library(pym::minizip INTERFACE IMPORTED)
  set_target_properties(pym::minizip PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::MINIZIP)
  add_library(pym::json INTERFACE IMPORTED)
  set_target_properties(pym::json PROPERTIES INTERFACE_LINK_LIBRARIES nlohmann_json::nlohmann_json)
  add_library(pym::gtest INTERFACE IMPORTED)
  set_target_properties(pym::gtest PROPERTIES INTERFACE_LINK_LIBRARIES "GTest::gmock;GTest::gtest_main;GTest::gtest;Threads::Threads")
endif()
