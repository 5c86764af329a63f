# The Java libraries from Debian packages that the HTTP layer compiles and
# tests against. They are found in RUXO_JAVA_LIBRARY_DIR (/usr/share/java by
# default) and never bundled into a jar of this project.
#
#   libokhttp-java, libokio-java   okhttp.jar, okio.jar: ruxo-okhttp.jar
#   libservlet-api-java            servlet-api.jar: ruxo-servlet.jar
#   libjetty9-java                 the jetty9-*.jar that embed a server: HTTP tests
#   junit5                         junit-platform-console-standalone.jar: HTTP tests
#
# Sets RUXO_OKHTTP_JARS, RUXO_SERVLET_API_JAR and RUXO_JETTY_JARS (each empty
# when a jar is missing) and RUXO_JUNIT_CONSOLE_JAR (NOTFOUND when missing).

set(RUXO_JAVA_LIBRARY_DIR /usr/share/java CACHE PATH
  "Where Debian's Java libraries are (okhttp.jar, okio.jar, servlet-api.jar, jetty9-*.jar)")
set(ruxo_debian_java_dirs "${RUXO_JAVA_LIBRARY_DIR}")

function(ruxo_find_jars out_var)
  set(found "")
  foreach(jar IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "RUXO_JAR_${jar}" var)
    find_file(${var} "${jar}" PATHS ${ruxo_debian_java_dirs}
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT ${var})
      set(${out_var} "" PARENT_SCOPE)
      return()
    endif()
    list(APPEND found "${${var}}")
  endforeach()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

ruxo_find_jars(RUXO_OKHTTP_JARS okhttp.jar okio.jar)
ruxo_find_jars(RUXO_SERVLET_API_JAR servlet-api.jar)
ruxo_find_jars(RUXO_JETTY_JARS
  jetty9-server.jar jetty9-servlet.jar jetty9-security.jar jetty9-http.jar
  jetty9-io.jar jetty9-util.jar)
find_file(RUXO_JUNIT_CONSOLE_JAR junit-platform-console-standalone.jar
          PATHS ${ruxo_debian_java_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
