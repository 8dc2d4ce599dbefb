# Fails when Android.bp (ANDROID_BP) does not build the library with the version VERSION that
# CMake's project() gives it.
file(READ ${ANDROID_BP} text)
string(FIND "${text}" "\"-DOSTREC_LIBRARY_VERSION=\\\"${VERSION}\\\"\"" found)
if(found EQUAL -1)
  message(FATAL_ERROR "Android.bp does not define OSTREC_LIBRARY_VERSION as \"${VERSION}\"")
endif()
