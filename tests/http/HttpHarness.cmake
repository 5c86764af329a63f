# The HTTP tests' server harness, by the servlet API each part is compiled
# against, for the tests (tests/http/CMakeLists.txt) and the HTTP benchmarks
# (bench/CMakeLists.txt). Paths are relative to tests/http/java.
#   neutral: no servlet type at all; the tests talk to servers through it
#   javax:   the servlets and the web application, written once against javax
#            (the jakarta twin is generated from them), and each container
set(RUXO_HTTP_HARNESS_DIR "${CMAKE_CURRENT_LIST_DIR}/java")
set(ruxo_http_harness_neutral
  com/ruxo/sales/httptest/TestServer.java
  com/ruxo/sales/httptest/Setup.java
  com/ruxo/sales/httptest/Container.java
  com/ruxo/sales/httptest/Seen.java
  com/ruxo/sales/httptest/RawHttp.java
  com/ruxo/sales/httptest/TestKeys.java
  com/ruxo/sales/httptest/WireRequest.java
  com/ruxo/sales/httptest/StreamingUpload.java
  com/ruxo/sales/httptest/RecordingNonceStore.java)
# In com/ruxo/sales/httptest/servlet, translated to .../httptest/jakarta.
set(ruxo_http_harness_servlets EchoServlet.java DispatchServlet.java WebApp.java)
set(ruxo_http_harness_jetty com/ruxo/sales/httptest/servlet/JettyContainer.java)
set(ruxo_http_harness_tomcat TomcatContainer.java)
