# Writes the jakarta twin of one javax servlet adapter source (cmake -P):
#   cmake -DIN=javax.java -DOUT=jakarta.java -P TranslateToJakarta.cmake
# The adapters are written once, against javax.servlet, in the package
# com.ruxo.sales.server.servlet; their twin differs only in its package
# (com.ruxo.sales.server.jakarta) and in the servlet namespace, so that both
# can sit on one classpath and neither holds logic that the other lacks.
# Everything they share with the servlet-free check is imported by name, so
# it resolves from either package.

file(READ "${IN}" text)
set(javax_package "package com.ruxo.sales.server.servlet;")
string(FIND "${text}" "${javax_package}" at)
if(at LESS 0)
  message(FATAL_ERROR "${IN}: no '${javax_package}' line to translate")
endif()
string(REPLACE "${javax_package}" "package com.ruxo.sales.server.jakarta;" text "${text}")
string(REPLACE "javax.servlet" "jakarta.servlet" text "${text}")
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.tmp"
  "// Generated from server/java/servlet/com/ruxo/sales/server/servlet/${name}\n"
  "// by cmake/TranslateToJakarta.cmake; edit that file instead.\n"
  "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
