# Turns a binary file into a C++ source defining `const unsigned char SYMBOL[]` and `SYMBOL_size`.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR bytes "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUT} "#include <cstddef>\nextern const unsigned char ${SYMBOL}[] = {${body}};\nextern const std::size_t ${SYMBOL}_size = ${bytes};\n")
