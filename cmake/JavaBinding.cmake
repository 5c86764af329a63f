# The Java binding and the self-test entry (jni/), added to the shared
# library together with their exported symbols.
#
# The binding needs jni.h:
#   - Android (the NDK toolchain sets ANDROID): jni.h is in the NDK sysroot,
#     on the compiler's default include path.
#   - Elsewhere: from the JDK named by the JAVA_HOME CMake variable or
#     environment variable, or else from the JDK the `javac` on PATH belongs
#     to (symlinks resolved, e.g. /usr/bin/javac -> .../java-17-openjdk-amd64/
#     bin/javac). Debian's OpenJDK is not found by FindJNI without JAVA_HOME.
# Without jni.h the rest of the library is built and configure says that the
# Java binding was left out. The self-test entry needs no JDK.
#
# Sets:
#   RUXO_JAVA_BINDING    TRUE when the Java binding is built
#   RUXO_JDK_HOME        the JDK used (empty on Android)
#   RUXO_JAVAC, RUXO_JAVA  that JDK's javac and java, when present
# and appends to RUXO_EXPORTED_SYMBOLS and ruxo_library_sources.

option(RUXO_WITH_JAVA "Build the Java binding when JNI headers are found" ON)

set(RUXO_JAVA_BINDING FALSE)
set(RUXO_JDK_HOME "")
set(RUXO_JAVAC "")
set(RUXO_JAVA "")
set(ruxo_jni_include_dirs "")

if(NOT RUXO_WITH_JAVA)
  message(STATUS "Java binding: left out (RUXO_WITH_JAVA is OFF)")
elseif(ANDROID)
  include(CheckIncludeFileCXX)
  check_include_file_cxx(jni.h RUXO_HAVE_NDK_JNI_H)
  if(RUXO_HAVE_NDK_JNI_H)
    set(RUXO_JAVA_BINDING TRUE)
    message(STATUS "Java binding: jni.h from the NDK sysroot")
  else()
    message(WARNING "Java binding LEFT OUT: jni.h is not in the NDK sysroot")
  endif()
else()
  if(DEFINED JAVA_HOME AND NOT JAVA_HOME STREQUAL "")
    set(ruxo_jdk "${JAVA_HOME}")
    set(ruxo_jdk_origin "the JAVA_HOME CMake variable")
  elseif(DEFINED ENV{JAVA_HOME} AND NOT "$ENV{JAVA_HOME}" STREQUAL "")
    set(ruxo_jdk "$ENV{JAVA_HOME}")
    set(ruxo_jdk_origin "the JAVA_HOME environment variable")
  else()
    set(ruxo_jdk "")
    find_program(RUXO_JAVAC_ON_PATH javac NO_CMAKE_FIND_ROOT_PATH)
    if(RUXO_JAVAC_ON_PATH)
      get_filename_component(ruxo_javac_real "${RUXO_JAVAC_ON_PATH}" REALPATH)
      get_filename_component(ruxo_jdk_bin "${ruxo_javac_real}" DIRECTORY)
      get_filename_component(ruxo_jdk "${ruxo_jdk_bin}" DIRECTORY)
      set(ruxo_jdk_origin "the javac on PATH (${RUXO_JAVAC_ON_PATH})")
    endif()
  endif()

  if(ruxo_jdk STREQUAL "")
    message(WARNING
      "Java binding LEFT OUT: no JDK found (JAVA_HOME is not set and there is no javac on "
      "PATH). The library is built without Java_com_ruxo_sales_util_CoreApi_get. Install "
      "openjdk-17-jdk-headless or set JAVA_HOME to build it.")
  else()
    file(GLOB ruxo_jni_md "${ruxo_jdk}/include/*/jni_md.h")
    if(EXISTS "${ruxo_jdk}/include/jni.h" AND ruxo_jni_md)
      list(GET ruxo_jni_md 0 ruxo_jni_md)
      get_filename_component(ruxo_jni_md_dir "${ruxo_jni_md}" DIRECTORY)
      set(ruxo_jni_include_dirs "${ruxo_jdk}/include" "${ruxo_jni_md_dir}")
      set(RUXO_JAVA_BINDING TRUE)
      set(RUXO_JDK_HOME "${ruxo_jdk}")
      if(EXISTS "${ruxo_jdk}/bin/javac")
        set(RUXO_JAVAC "${ruxo_jdk}/bin/javac")
      endif()
      if(EXISTS "${ruxo_jdk}/bin/java")
        set(RUXO_JAVA "${ruxo_jdk}/bin/java")
      endif()
      message(STATUS "Java binding: JNI headers of ${ruxo_jdk}, found through ${ruxo_jdk_origin}")
    else()
      message(WARNING
        "Java binding LEFT OUT: ${ruxo_jdk} (from ${ruxo_jdk_origin}) has no include/jni.h "
        "and include/<platform>/jni_md.h. The library is built without "
        "Java_com_ruxo_sales_util_CoreApi_get.")
    endif()
  endif()
endif()

# The self-test entry, in every build.
set(ruxo_entry_sources jni/self_test.cpp jni/self_test_entry.cpp)
list(APPEND RUXO_EXPORTED_SYMBOLS main)
if(RUXO_JAVA_BINDING)
  list(APPEND ruxo_entry_sources jni/core_api.cpp jni/java_entry.cpp)
  list(APPEND RUXO_EXPORTED_SYMBOLS Java_com_ruxo_sales_util_CoreApi_get)
endif()

add_library(ruxo_entry_objects OBJECT ${ruxo_entry_sources})
target_include_directories(ruxo_entry_objects PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
# The JDK's headers are system headers: their own warnings are not ours.
target_include_directories(ruxo_entry_objects SYSTEM PUBLIC ${ruxo_jni_include_dirs})
target_compile_options(ruxo_entry_objects PRIVATE ${RUXO_LIBRARY_COMPILE_OPTIONS})
target_compile_definitions(ruxo_entry_objects PRIVATE ${RUXO_LIBRARY_COMPILE_DEFINITIONS})
set_target_properties(ruxo_entry_objects PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
list(APPEND ruxo_library_sources $<TARGET_OBJECTS:ruxo_entry_objects>)
set(RUXO_JNI_INCLUDE_DIRS "${ruxo_jni_include_dirs}")
