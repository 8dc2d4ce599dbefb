# Compares the srcs of the library module in the Android build file ANDROID_BP with SOURCES, the
# library's sources as CMake builds them (paths relative to the project), and fails naming every
# source that only one of the two lists.
file(READ ${ANDROID_BP} blueprint)
string(REGEX REPLACE "//[^\n]*" "" blueprint "${blueprint}")
string(REGEX MATCH "srcs:[ \t\n]*\\[([^]]*)\\]" srcs_block "${blueprint}")
if(NOT srcs_block)
  message(FATAL_ERROR "${ANDROID_BP}: no srcs list found")
endif()
string(REGEX MATCHALL "\"[^\"]+\"" quoted "${CMAKE_MATCH_1}")
set(blueprint_sources "")
foreach(entry ${quoted})
  string(REPLACE "\"" "" entry "${entry}")
  list(APPEND blueprint_sources "${entry}")
endforeach()

set(only_cmake ${SOURCES})
list(REMOVE_ITEM only_cmake ${blueprint_sources})
set(only_blueprint ${blueprint_sources})
list(REMOVE_ITEM only_blueprint ${SOURCES})
if(only_cmake OR only_blueprint)
  list(JOIN only_cmake " " only_cmake)
  list(JOIN only_blueprint " " only_blueprint)
  message(FATAL_ERROR "${ANDROID_BP} and the CMake library sources differ:\n"
                      "  missing from Android.bp: ${only_cmake}\n"
                      "  only in Android.bp: ${only_blueprint}")
endif()
