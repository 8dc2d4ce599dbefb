# Compiler settings applied to ostrec's own targets only, never to a parent project.
add_library(ostrec_options INTERFACE)
target_compile_options(ostrec_options INTERFACE -Wall -Wextra)
if(OSTREC_WARNINGS_AS_ERRORS)
  target_compile_options(ostrec_options INTERFACE -Werror)
endif()

if(OSTREC_SANITIZER STREQUAL "asan")
  # No vptr check: it reads type information, which the library (built without RTTI) has none of.
  set(_ostrec_san_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(OSTREC_SANITIZER STREQUAL "tsan")
  set(_ostrec_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT OSTREC_SANITIZER STREQUAL "")
  message(FATAL_ERROR "OSTREC_SANITIZER must be asan, tsan or empty, not '${OSTREC_SANITIZER}'")
endif()
if(_ostrec_san_flags)
  target_compile_options(ostrec_options INTERFACE ${_ostrec_san_flags})
  target_link_options(ostrec_options INTERFACE ${_ostrec_san_flags})
endif()

# Adds ostrec's compile settings to a target without exporting them to its users.
function(ostrec_apply_options target)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:ostrec_options>)
endfunction()

# A cross build's programs run through its emulator (CMAKE_CROSSCOMPILING_EMULATOR), whether or not
# the machine could start them itself: CMake puts OSTREC_EMULATOR in front of every program a test
# starts, and the programs that start programs of their own (the child-test runner, the tool and
# its engine) read it from the environment variable OSTREC_EMULATOR (words separated by spaces;
# empty when programs run natively), which every test gets through OSTREC_TEST_ENVIRONMENT.
set(OSTREC_EMULATOR "")
if(CMAKE_CROSSCOMPILING)
  set(OSTREC_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
list(JOIN OSTREC_EMULATOR " " _ostrec_emulator_words)
set(OSTREC_TEST_ENVIRONMENT "OSTREC_EMULATOR=${_ostrec_emulator_words}")
