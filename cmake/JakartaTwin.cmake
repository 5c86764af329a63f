# ruxo_jakarta_twin(OUT_VAR FROM dir TO dir SOURCES names... [PACKAGE package]
#                   [JAKARTA_PACKAGE package] [ORIGIN dir] [ADAPTER_CLASSES classes...])
# Build rules that write the jakarta twin of each javax servlet source
# FROM/name to TO/name (cmake/TranslateToJakarta.cmake says how); OUT_VAR gets
# the generated files. PACKAGE, JAKARTA_PACKAGE and ADAPTER_CLASSES are passed
# on to the translation; ORIGIN is FROM's path in the source tree, named in
# each generated file's header. Without them it translates the filter's
# adapter (com.ruxo.sales.server.servlet to com.ruxo.sales.server.jakarta).
function(ruxo_jakarta_twin out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FROM;TO;PACKAGE;JAKARTA_PACKAGE;ORIGIN"
                        "SOURCES;ADAPTER_CLASSES")
  set(options "")
  if(arg_PACKAGE)
    list(APPEND options "-DPACKAGE=${arg_PACKAGE}")
  endif()
  if(arg_JAKARTA_PACKAGE)
    list(APPEND options "-DJAKARTA_PACKAGE=${arg_JAKARTA_PACKAGE}")
  endif()
  if(arg_ADAPTER_CLASSES)
    list(JOIN arg_ADAPTER_CLASSES "," classes)
    list(APPEND options "-DADAPTER_CLASSES=${classes}")
  endif()
  set(outputs "")
  foreach(source IN LISTS arg_SOURCES)
    set(origin "")
    if(arg_ORIGIN)
      set(origin "-DORIGIN=${arg_ORIGIN}/${source}")
    endif()
    add_custom_command(
      OUTPUT "${arg_TO}/${source}"
      COMMAND "${CMAKE_COMMAND}" "-DIN=${arg_FROM}/${source}" "-DOUT=${arg_TO}/${source}"
              ${options} ${origin} -P "${PROJECT_SOURCE_DIR}/cmake/TranslateToJakarta.cmake"
      DEPENDS "${arg_FROM}/${source}" "${PROJECT_SOURCE_DIR}/cmake/TranslateToJakarta.cmake"
      COMMENT "Translating ${source} to jakarta.servlet"
      VERBATIM)
    list(APPEND outputs "${arg_TO}/${source}")
  endforeach()
  set(${out_var} "${outputs}" PARENT_SCOPE)
endfunction()
