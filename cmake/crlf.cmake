# Copies the text file IN to OUT with CR LF line ends, for readers on
# Windows whose Notepad shows LF-only text as one line:
#   cmake -DIN=in -DOUT=out -P crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
