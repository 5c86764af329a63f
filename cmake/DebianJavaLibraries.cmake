# The Java libraries from Debian packages that the HTTP layer compiles and
# tests against. They are found in RUXO_JAVA_LIBRARY_DIR (/usr/share/java by
# default) and never bundled into a jar of this project.
#
#   libokhttp-java, libokio-java   okhttp.jar, okio.jar: ruxo-okhttp.jar
#   libservlet-api-java            servlet-api.jar: ruxo-servlet.jar (javax)
#   libjakarta-servlet-api-java    jakarta-servlet-api.jar: ruxo-servlet-jakarta.jar
#   libjetty9-java                 the jetty9-*.jar that embed a server: HTTP tests;
#                                  jetty9-webapp.jar, jetty9-xml.jar, which deploy a web.xml
#                                  (WebAppContext): the doc samples' test
#   libtomcat9-java                the tomcat9-*.jar of an embedded Tomcat 9: HTTP tests;
#                                  tomcat9-dbcp.jar, its DataSource pool: the JNDI store test
#   libtomcat10-embed-java         tomcat10-embed-core.jar, Tomcat 10.1: HTTP tests
#   libjakarta-annotation-api-java jakarta-annotation-api.jar, which Tomcat 10.1's
#                                  embedded core reads a web application's annotations with
#   libhikaricp-java, libslf4j-java  HikariCP.jar, slf4j-api.jar, slf4j-jdk14.jar (its
#                                  log to java.util.logging): store tests, benchmarks
#   proguard                       proguard.jar: the shrinker-rule test
#   junit5                         junit-platform-console-standalone.jar: HTTP tests
#
# Sets RUXO_OKHTTP_JARS, RUXO_SERVLET_API_JAR, RUXO_JAKARTA_SERVLET_API_JAR,
# RUXO_JETTY_JARS, RUXO_JETTY_WEBAPP_JARS, RUXO_TOMCAT9_JARS, RUXO_TOMCAT9_DBCP_JAR, RUXO_TOMCAT10_JARS, RUXO_HIKARICP_JARS
# and RUXO_PROGUARD_JAR (each empty when a jar is missing) and
# RUXO_JUNIT_CONSOLE_JAR (NOTFOUND when missing).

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
ruxo_find_jars(RUXO_JAKARTA_SERVLET_API_JAR jakarta-servlet-api.jar)
ruxo_find_jars(RUXO_JETTY_JARS
  jetty9-server.jar jetty9-servlet.jar jetty9-security.jar jetty9-http.jar
  jetty9-io.jar jetty9-util.jar)
ruxo_find_jars(RUXO_JETTY_WEBAPP_JARS jetty9-webapp.jar jetty9-xml.jar)
# An embedded Tomcat 9 (org.apache.catalina.startup.Tomcat) without JSP.
ruxo_find_jars(RUXO_TOMCAT9_JARS
  tomcat9-catalina.jar tomcat9-coyote.jar tomcat9-util.jar tomcat9-util-scan.jar
  tomcat9-juli.jar tomcat9-api.jar tomcat9-servlet-api.jar tomcat9-jaspic-api.jar
  tomcat9-annotations-api.jar tomcat9-jni.jar)
# Tomcat's own DataSource pool, which context.xml's <Resource type="javax.sql.DataSource"> uses.
ruxo_find_jars(RUXO_TOMCAT9_DBCP_JAR tomcat9-dbcp.jar)
# Tomcat 10.1's embedded core holds its own jakarta servlet API (6.0), not the
# annotations API that it needs to start a context (Tomcat.addContext).
ruxo_find_jars(RUXO_TOMCAT10_JARS tomcat10-embed-core.jar jakarta-annotation-api.jar)
ruxo_find_jars(RUXO_HIKARICP_JARS HikariCP.jar slf4j-api.jar slf4j-jdk14.jar)
ruxo_find_jars(RUXO_PROGUARD_JAR proguard.jar)
find_file(RUXO_JUNIT_CONSOLE_JAR junit-platform-console-standalone.jar
          PATHS ${ruxo_debian_java_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
