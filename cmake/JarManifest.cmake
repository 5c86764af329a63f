# The manifest of every jar the project ships: the project's one version
# (project(VERSION) in the top CMakeLists.txt) as Implementation-Version, and
# a stable Automatic-Module-Name, so that a jar on the module path has a name
# that does not change with its file name.
#
# ruxo_jar_manifest(OUT_VAR MODULE_NAME TITLE) writes the manifest into the
# build tree and sets OUT_VAR to its path, for add_jar(... MANIFEST ...).

function(ruxo_jar_manifest out_var module_name title)
  set(file "${PROJECT_BINARY_DIR}/manifests/${module_name}.mf")
  file(CONFIGURE OUTPUT "${file}" CONTENT
"Implementation-Title: @title@
Implementation-Version: @PROJECT_VERSION@
Implementation-Vendor: ruxo_core
Automatic-Module-Name: @module_name@
" @ONLY)
  set(${out_var} "${file}" PARENT_SCOPE)
endfunction()
