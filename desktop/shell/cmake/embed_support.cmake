# byte_literal(<hex> <out>): the bytes of a file, read with file(READ ... HEX), as adjacent C++
# string literals with every byte as an escape, 32 to a line.
function(byte_literal hex out)
  string(REPEAT "[0-9a-f]" 64 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\"\n\"" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

# write_generated(<file> <text>): writes a generated source, touching it only when its text
# changes, so that an unchanged page or icon rebuilds nothing.
function(write_generated file text)
  file(WRITE "${file}.tmp" "${text}")
  file(COPY_FILE "${file}.tmp" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.tmp")
endfunction()
