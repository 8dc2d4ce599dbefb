# Every dependency comes from a Debian package; scripts/deps installs the missing ones.
find_package(Threads REQUIRED)

find_package(tinyxml2 CONFIG QUIET)
if(NOT TARGET tinyxml2::tinyxml2)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
  add_library(tinyxml2::tinyxml2 ALIAS PkgConfig::TINYXML2)
endif()

if(OSTREC_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OSTREC_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
if(OSTREC_BUILD_TOOLS)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(date CONFIG REQUIRED)  # Howard Hinnant's date (libhowardhinnant-date-dev): date/date.h
endif()
