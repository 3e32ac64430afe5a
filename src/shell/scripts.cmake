# The shell's own page scripts, embedded at build time.
foreach(_script ipc_page ipc_isolated opener dialogs copy_image history_keys)
  quorel_embed_text(quorel_shell script_${_script} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/${_script}.js)
endforeach()
