# quorel_embed_text(<target> <symbol> <file>)
# Turns a text file (a page script, a JSON policy) into a generated header that
# defines `inline constexpr std::string_view <symbol>`, so the file stays a
# real file that can be linted and run as it stands.
function(quorel_embed_text target symbol file)
  get_filename_component(_abs ${file} ABSOLUTE)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/generated/${symbol}.h)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${_abs} -DOUT=${_out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedTextScript.cmake
    DEPENDS ${_abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedTextScript.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${_out})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
