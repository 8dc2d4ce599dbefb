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
