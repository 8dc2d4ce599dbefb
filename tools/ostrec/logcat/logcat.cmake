# `ostrec logcat`: the reader of a device's log (tools/ostrec/logcat/), linked into the tool.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)  # a bug report's zip

add_library(ostrec_logcat STATIC
  ostrec/logcat/TextScan.cpp
  ostrec/logcat/LogcatLine.cpp
  ostrec/logcat/LibraryLine.cpp
  ostrec/logcat/LogcatReader.cpp
  ostrec/logcat/LogcatInput.cpp
  ostrec/logcat/SessionRebuild.cpp
  ostrec/logcat/SessionLaunches.cpp
  ostrec/logcat/SessionFrameDrops.cpp
  ostrec/logcat/SessionReports.cpp
  ostrec/logcat/SessionDocument.cpp
  ostrec/logcat/LogcatViews.cpp
  ostrec/logcat/LogcatCommand.cpp)
target_include_directories(ostrec_logcat PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ostrec/logcat)
# The statistics record's bucket names (header only).
target_include_directories(ostrec_logcat PRIVATE ${PROJECT_SOURCE_DIR}/recorder)
target_link_libraries(ostrec_logcat PUBLIC ostrec_cli nlohmann_json::nlohmann_json PRIVATE CLI11::CLI11 PkgConfig::LIBZIP)
ostrec_apply_options(ostrec_logcat)

target_link_libraries(ostrec PRIVATE ostrec_logcat)
