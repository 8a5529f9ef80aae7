# The English texts of the interface's error dictionary, for the back end:
# the words the copilot's model reads for a failed tool call are the words
# the user reads on its card. Read from ui/src/i18n/messages/errors.ts when
# the build is configured (again whenever that file changes) into a table of
# {key, text} rows; the texts keep their script escapes (\" \' \\ \uXXXX),
# which the reader undoes.
function(mossgate_error_words output)
  set(source "${PROJECT_SOURCE_DIR}/ui/src/i18n/messages/errors.ts")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" content)
  string(FIND "${content}" "const en = {" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "no English table in ${source}")
  endif()
  string(SUBSTRING "${content}" ${start} -1 content)
  string(FIND "${content}" "\n};" end)
  string(SUBSTRING "${content}" 0 ${end} content)
  # List separators and brackets would split the texts apart.
  string(REPLACE ";" "<mg-semicolon>" content "${content}")
  string(REPLACE "[" "<mg-open>" content "${content}")
  string(REPLACE "]" "<mg-close>" content "${content}")
  string(REGEX MATCHALL
         "\"[A-Za-z0-9_.]+\":[ \t\r\n]*(\"([^\"\\\\]|\\\\.)*\"|'([^'\\\\]|\\\\.)*')"
         entries "${content}")
  set(rows "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "^\"([A-Za-z0-9_.]+)\":[ \t\r\n]*(.*)$" _ "${entry}")
    set(key "${CMAKE_MATCH_1}")
    set(literal "${CMAKE_MATCH_2}")
    string(LENGTH "${literal}" length)
    math(EXPR inner "${length} - 2")
    string(SUBSTRING "${literal}" 1 ${inner} text)
    string(REPLACE "<mg-semicolon>" ";" text "${text}")
    string(REPLACE "<mg-open>" "[" text "${text}")
    string(REPLACE "<mg-close>" "]" text "${text}")
    string(APPEND rows "    {\"${key}\", R\"mgwords(${text})mgwords\"},\n")
  endforeach()
  file(WRITE "${output}.new" "// Generated from ui/src/i18n/messages/errors.ts; do not edit.\n${rows}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()
