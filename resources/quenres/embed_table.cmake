# Writes a resource image into a C++ source as the bytes of QNZServer's own table, so the
# program carries the texts it needs while the resource library is missing. Run with
# -DINPUT=... -DOUTPUT=...
cmake_minimum_required(VERSION 3.16)
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from qnzserver_strings.res by embed_table.cmake: QNZServer's own resource table.\n"
  "#include \"ui/app/own_table.h\"\n\n"
  "const unsigned char kQnzServerOwnTable[] = {${bytes}};\n"
  "const unsigned kQnzServerOwnTableSize = ${size};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
