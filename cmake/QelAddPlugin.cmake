# qel_add_plugin(<name> <source>...): a plugin library named <name>, the file
# the program loads: a module library with no "lib" prefix (<name>.so,
# <name>.dll), linked to qel::plugin_sdk. That target brings what every
# plugin needs, here and from the installed package alike: hidden symbols but
# the entry points, the static C++ runtime, and on 32-bit Windows the entry
# points under their plain names.
function(qel_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE qel::plugin_sdk)
  set_target_properties(${name} PROPERTIES PREFIX "")
endfunction()
