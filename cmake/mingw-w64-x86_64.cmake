# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers.
#   cmake -G Ninja -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The -posix thread model is the one whose C++ library has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SETUP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SETUP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SETUP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SETUP_MINGW_TRIPLE}-windres)

# Headers and libraries (zlib from libz-mingw-w64-dev) come from the MinGW root only; programs
# run at build time come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${SETUP_MINGW_TRIPLE})
# Packages built for Windows outside the MinGW root (the static Qt of
# scripts/build-qt-static.sh windows), named with -DCMAKE_PREFIX_PATH, are roots of their own.
if(CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib's static archive, not its import library, so that no zlib1.dll is needed beside a
# program.
set(ZLIB_USE_STATIC_LIBS ON)

# The C and C++ runtimes and winpthread linked in: the programs run from a bare folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Release programs without their symbol tables (setup.exe with its static Qt: 13 MB, not 34).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# CTest runs the .exe tests through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
