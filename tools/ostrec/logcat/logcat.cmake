# `ostrec logcat`: the reader of a device's log (tools/ostrec/logcat/), linked into the tool.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)  # a bug report's zip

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

if(OSTREC_BUILD_TESTS)
  # tests/tool/ostrec_logcat_test.cpp, a test program of tests/, gets the reader and the tool here.
  function(ostrec_attach_logcat_tests)
    if(TARGET ostrec_logcat_test)
      target_link_libraries(ostrec_logcat_test PRIVATE ostrec_logcat PkgConfig::LIBZIP)
      target_compile_definitions(ostrec_logcat_test PRIVATE OSTREC_TOOL="$<TARGET_FILE:ostrec>")
      add_dependencies(ostrec_logcat_test ostrec)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ostrec_attach_logcat_tests)

  # The reader against logcat's own formatter (tests/tool/ostrec_logcat_formatter.cpp): built where
  # Android's liblog (Debian's android-liblog) is found for the target's architecture.
  function(ostrec_add_logcat_formatter_test)
    find_library(OSTREC_ANDROID_LIBLOG NAMES log PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_path(OSTREC_ANDROID_LOGPRINT_INCLUDE_DIR log/logprint.h PATHS /usr/include/android NO_DEFAULT_PATH)
    if(NOT OSTREC_ANDROID_LIBLOG OR NOT OSTREC_ANDROID_LOGPRINT_INCLUDE_DIR)
      message(STATUS "ostrec logcat: the test against logcat's formatter is skipped: no Android liblog for "
                     "${CMAKE_LIBRARY_ARCHITECTURE} in /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android (android-liblog)")
      return()
    endif()
    set(name ostrec_logcat_formatter_test)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/tool/ostrec_logcat_formatter.cpp)
    target_include_directories(${name} SYSTEM PRIVATE ${OSTREC_ANDROID_LOGPRINT_INCLUDE_DIR})
    target_link_libraries(${name} PRIVATE ostrec_logcat ${OSTREC_ANDROID_LIBLOG} GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE OSTREC_TOOL="$<TARGET_FILE:ostrec>"
                                               OSTREC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(${name} ostrec)
    ostrec_apply_options(${name})
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${OSTREC_EMULATOR}"
                                             RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${OSTREC_TEST_ENVIRONMENT}")
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ostrec_add_logcat_formatter_test)
endif()

# The goals of reading logs at scale (scripts/bench-logcat runs it).
add_executable(ostrec_logcat_bench ostrec/bench/LogcatBench.cpp)
ostrec_apply_options(ostrec_logcat_bench)
