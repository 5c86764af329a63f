# Checks of the shipped jars' public Java API, over ruxo-verify.jar,
# ruxo-servlet.jar and ruxo-okhttp.jar (included after server/ and client/,
# which make them):
#   ruxo_javadoc       a target, not in ALL, that runs the JDK's javadoc over
#                      their sources with every doclint check and warnings as
#                      errors, into build/.../javadoc (the test
#                      java_api_javadoc runs the same command);
#   java_module_path   a test that resolves each documented set of jars on the
#                      module path (tests/server/module_path_test.sh).
if(NOT (TARGET ruxo_verify AND TARGET ruxo_servlet AND TARGET ruxo_okhttp))
  message(STATUS "Java API checks (javadoc, module path): not set up; they need ruxo-verify.jar,"
                 " ruxo-servlet.jar and ruxo-okhttp.jar")
  return()
endif()
find_program(RUXO_JAVADOC javadoc HINTS "${RUXO_JDK_HOME}/bin" DOC "The JDK's javadoc")
if(NOT RUXO_JAVADOC)
  message(STATUS "Java API checks: no javadoc found")
  return()
endif()

# The public API, by jar: every source of the jars' packages.
file(GLOB ruxo_java_api_sources CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/server/java/src/com/ruxo/sales/server/*.java"
  "${PROJECT_SOURCE_DIR}/server/java/nonce/com/ruxo/sales/server/nonce/*.java"
  "${PROJECT_SOURCE_DIR}/server/java/check/com/ruxo/sales/server/check/*.java"
  "${PROJECT_SOURCE_DIR}/server/java/servlet/com/ruxo/sales/server/servlet/*.java"
  "${PROJECT_SOURCE_DIR}/client/java/com/ruxo/sales/http/*.java"
  "${PROJECT_SOURCE_DIR}/jni/java/com/ruxo/sales/util/CoreApi.java")
set(ruxo_javadoc_classpath ${RUXO_SERVLET_API_JAR} ${RUXO_OKHTTP_JARS})
list(JOIN ruxo_javadoc_classpath ":" ruxo_javadoc_classpath)
# javadoc OUTPUT_DIR: the whole command, with the output folder last but the sources.
function(ruxo_javadoc_command out_var output_dir)
  set(${out_var} "${RUXO_JAVADOC}" -Xdoclint:all -Werror -Xmaxwarns 10000 -quiet --release 11
    -encoding UTF-8 -classpath "${ruxo_javadoc_classpath}" -d "${output_dir}" ${ruxo_java_api_sources}
    PARENT_SCOPE)
endfunction()

ruxo_javadoc_command(ruxo_javadoc_build "${PROJECT_BINARY_DIR}/javadoc")
add_custom_target(ruxo_javadoc
  COMMAND ${ruxo_javadoc_build}
  COMMENT "javadoc of ruxo-verify.jar, ruxo-servlet.jar and ruxo-okhttp.jar (doclint: all, warnings are errors)"
  VERBATIM)

# The tests check Java alone and give the same result in every build: native
# unsanitized builds run them, as they run the verifier's Java-only tests.
if(NOT RUXO_BUILD_TESTS OR CMAKE_CROSSCOMPILING OR RUXO_SANITIZE)
  return()
endif()
ruxo_javadoc_command(ruxo_javadoc_test "${PROJECT_BINARY_DIR}/java-api-test/javadoc")
add_test(NAME java_api_javadoc COMMAND ${ruxo_javadoc_test})
set_tests_properties(java_api_javadoc PROPERTIES LABELS "server" TIMEOUT 300)

get_target_property(ruxo_module_verify_jar ruxo_verify JAR_FILE)
get_target_property(ruxo_module_servlet_jar ruxo_servlet JAR_FILE)
get_target_property(ruxo_module_okhttp_jar ruxo_okhttp JAR_FILE)
set(ruxo_module_sets "${ruxo_module_verify_jar}"
  "${ruxo_module_verify_jar}:${ruxo_module_servlet_jar}:${RUXO_SERVLET_API_JAR}")
if(TARGET ruxo_servlet_jakarta)
  get_target_property(ruxo_module_jakarta_jar ruxo_servlet_jakarta JAR_FILE)
  list(APPEND ruxo_module_sets
    "${ruxo_module_verify_jar}:${ruxo_module_jakarta_jar}:${RUXO_JAKARTA_SERVLET_API_JAR}")
endif()
list(JOIN RUXO_OKHTTP_JARS ":" ruxo_module_okhttp_libraries)
list(APPEND ruxo_module_sets "${ruxo_module_okhttp_jar}:${ruxo_module_okhttp_libraries}")
add_test(NAME java_module_path
  COMMAND bash "${PROJECT_SOURCE_DIR}/tests/server/module_path_test.sh" "${Java_JAVA_EXECUTABLE}"
    "${Java_JAR_EXECUTABLE}" "${PROJECT_BINARY_DIR}/java-api-test/module-path" ${ruxo_module_sets})
set_tests_properties(java_module_path PROPERTIES LABELS "server" TIMEOUT 300)
