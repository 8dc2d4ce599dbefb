# Tests of the ostrec tool: golden outputs of the example replays (reviewed by hand; refresh them
# with `cmake -DUPDATE=ON -P ...` through `ctest -R ostrec.golden -V` after setting
# OSTREC_UPDATE_GOLDEN=1), and the GoogleTest program tests/tool/ostrec_tool_test.cpp, which gets the
# tool's library and paths here.
enable_testing()
set(OSTREC_GOLDEN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ostrec/tests/golden)

function(ostrec_golden_test name)
  add_test(NAME ostrec.golden.${name}
    COMMAND ${CMAKE_COMMAND}
      -DTOOL=$<TARGET_FILE:ostrec>
      "-DEMULATOR=${OSTREC_EMULATOR}"
      "-DARGS=${ARGN}"
      -DGOLDEN=${OSTREC_GOLDEN_DIR}/${name}.txt
      -DOUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/ostrec/tests/RunAndCompare.cmake
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(ostrec.golden.${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "${OSTREC_TEST_ENVIRONMENT}")
endfunction()

ostrec_golden_test(builtin replay)
ostrec_golden_test(mode-switch replay examples/mode-switch.json)
ostrec_golden_test(daily-report replay examples/daily-report.json)
ostrec_golden_test(config-check config check examples/monitor_config.xml --app com.tencent.mm --type 0)
ostrec_golden_test(stats-show stats show examples/scanRecord.xml)

# Install, then build and run a consumer project against the install; sanitizer builds are left
# out (the consumer is built without the sanitizer's runtime).
if(OSTREC_INSTALL AND OSTREC_SANITIZER STREQUAL "")
  add_test(NAME ostrec.install
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
      -DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      "-DEMULATOR=${OSTREC_EMULATOR}"
      -P ${CMAKE_CURRENT_SOURCE_DIR}/ostrec/tests/InstallAndConsume.cmake)
  set_tests_properties(ostrec.install PROPERTIES TIMEOUT 300 ENVIRONMENT "${OSTREC_TEST_ENVIRONMENT}")
endif()

function(ostrec_attach_tool_tests)
  if(TARGET ostrec_tool_test)
    target_link_libraries(ostrec_tool_test PRIVATE ostrec_cli tinyxml2::tinyxml2)
    target_compile_definitions(ostrec_tool_test PRIVATE
      OSTREC_TOOL="$<TARGET_FILE:ostrec>"
      OSTREC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(ostrec_tool_test ostrec)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ostrec_attach_tool_tests)
