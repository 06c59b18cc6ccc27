# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so that
# std::thread and std::mutex work). Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(REZ_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${REZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${REZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${REZ_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW root and from REZ_WINDOWS_PREFIX (where
# scripts/build-windows installs the SDL2 it builds for Windows); programs (ca65, python3) from
# the build host.
set(REZ_WINDOWS_PREFIX "" CACHE PATH "Prefix of the libraries built for Windows (SDL2)")
set(CMAKE_FIND_ROOT_PATH /usr/${REZ_MINGW_TRIPLE} ${REZ_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
