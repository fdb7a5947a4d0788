# 32-bit Windows with Debian's MinGW-w64 cross compilers (posix thread model). Test programs
# run under wine through the emulator wrapper that the project configures.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tesmora_mingw i686-w64-mingw32)
set(CMAKE_C_COMPILER ${tesmora_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tesmora_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tesmora_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${tesmora_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
