# Installs the build tree BUILD_DIR into a fresh prefix under WORK_DIR, builds the consumer project
# examples/consumer against it with find_package(ostrec), runs it, and runs the installed ostrec
# tool, which must find its engine and the decryption module relative to itself. A cross build's
# consumer is built with its toolchain file TOOLCHAIN_FILE, and its programs run through EMULATOR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/device)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}\n${errors}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(consumer_toolchain "")
if(TOOLCHAIN_FILE)
  set(consumer_toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

set(prefix ${WORK_DIR}/prefix)
run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed bin/ostrec libexec/ostrec/ostrec-engine libexec/ostrec/libQuiddle.so
        include/ostrec/BootPerfMonitor.h include/ostrec/RecorderObserver.h lib/cmake/ostrec/ostrecConfig.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "the install holds no ${installed}")
  endif()
endforeach()
if(EXISTS ${prefix}/include/ostrec/BootPerfMonitorInternal.h)
  message(FATAL_ERROR "a private header was installed")
endif()

run_step("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/consumer
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo ${consumer_toolchain})
run_step("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run_step("running the consumer" ${CMAKE_COMMAND} -E env OST_DEVICE_ROOT=${WORK_DIR}/device
  ${EMULATOR} ${WORK_DIR}/consumer/ostrec_consumer)
if(NOT step_output MATCHES "launch of com.quenlar.camera: cost [0-9]+ ms, judged [0-9]+ ms, .*, 3 stages")
  message(FATAL_ERROR "the consumer printed:\n${step_output}")
endif()

run_step("the installed ostrec" ${CMAKE_COMMAND} -E env --unset=OSTREC_ENGINE --unset=OSTREC_QUIDDLE_MODULE
  ${EMULATOR} ${prefix}/bin/ostrec replay ${SOURCE_DIR}/examples/one-slow-launch.json --json)
if(NOT step_output MATCHES "\"configLoaded\": true" OR NOT step_output MATCHES "\"verdict\": \"slow\"")
  message(FATAL_ERROR "the installed ostrec printed:\n${step_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
