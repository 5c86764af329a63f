# Writes the jakarta twin of one javax servlet adapter source (cmake -P):
#   cmake -DIN=javax.java -DOUT=jakarta.java -P TranslateToJakarta.cmake
# The adapters are written once, against javax.servlet, in the package
# com.ruxo.sales.server.servlet; their twin differs only in its package
# (com.ruxo.sales.server.jakarta) and in the servlet namespace, so that both
# can sit on one classpath and neither holds logic that the other lacks.
# Everything they share with the servlet-free check is imported by name, so
# it resolves from either package.
#
# Other servlet code written once against javax (the HTTP tests' servlets and
# containers) is translated the same way, with, all optional:
#   -DPACKAGE=<IN's package>            default com.ruxo.sales.server.servlet
#   -DJAKARTA_PACKAGE=<its twin's>      default com.ruxo.sales.server.jakarta
#   -DORIGIN=<IN's path in the tree>    named in the generated file's header
#   -DADAPTER_CLASSES=<A,B>             adapter classes that IN imports from
#       com.ruxo.sales.server.servlet, which it then imports from
#       com.ruxo.sales.server.jakarta (e.g. SignatureFilter); the servlet-free
#       classes beside them (NonceStore...) stay where they are.

if(NOT DEFINED PACKAGE)
  set(PACKAGE com.ruxo.sales.server.servlet)
endif()
if(NOT DEFINED JAKARTA_PACKAGE)
  set(JAKARTA_PACKAGE com.ruxo.sales.server.jakarta)
endif()
get_filename_component(name "${IN}" NAME)
if(NOT DEFINED ORIGIN)
  set(ORIGIN "server/java/servlet/com/ruxo/sales/server/servlet/${name}")
endif()

file(READ "${IN}" text)
set(javax_package "package ${PACKAGE};")
string(FIND "${text}" "${javax_package}" at)
if(at LESS 0)
  message(FATAL_ERROR "${IN}: no '${javax_package}' line to translate")
endif()
string(REPLACE "${javax_package}" "package ${JAKARTA_PACKAGE};" text "${text}")
string(REPLACE "javax.servlet" "jakarta.servlet" text "${text}")
string(REPLACE "," ";" adapter_classes "${ADAPTER_CLASSES}")
foreach(class IN LISTS adapter_classes)
  string(REPLACE "import com.ruxo.sales.server.servlet.${class};"
                 "import com.ruxo.sales.server.jakarta.${class};" text "${text}")
endforeach()
file(WRITE "${OUT}.tmp"
  "// Generated from ${ORIGIN}\n"
  "// by cmake/TranslateToJakarta.cmake; edit that file instead.\n"
  "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
