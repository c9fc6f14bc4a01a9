# Cross build of the extension module for PyPy 3.9 on 32-bit ARM Linux (armhf), with Debian's
# arm-linux-gnueabihf-g++ and the sysroot made by scripts/armhf-sysroot:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
#         -DCORVANE_ARMHF_SYSROOT=$PWD/build-armhf/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Libraries and headers are looked up in the cross tree only; programs run on the host.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's cross compiler searches the host's /usr/include last, so any header missing from the
# armhf tree would silently come from the amd64 side (the host's pypy3.9 headers, for one, say
# SIZEOF_VOID_P 8). -isysroot swaps that last directory for one holding only links to the
# architecture-independent Asio headers; everything else must come from the armhf tree or an
# explicit include directory. It is a compile flag only, so linking is unaffected.
if(NOT CORVANE_ARMHF_HEADER_ROOT)
  set(CORVANE_ARMHF_HEADER_ROOT "${CMAKE_BINARY_DIR}/armhf-headers")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_ARMHF_HEADER_ROOT CORVANE_ARMHF_SYSROOT)
foreach(header asio asio.hpp)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "armhf: /usr/include/${header} is missing; install libasio-dev")
  endif()
  if(NOT EXISTS ${CORVANE_ARMHF_HEADER_ROOT}/usr/include/${header})
    file(MAKE_DIRECTORY ${CORVANE_ARMHF_HEADER_ROOT}/usr/include)
    file(CREATE_LINK /usr/include/${header} ${CORVANE_ARMHF_HEADER_ROOT}/usr/include/${header} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_C_FLAGS_INIT "-isysroot ${CORVANE_ARMHF_HEADER_ROOT}")
set(CMAKE_CXX_FLAGS_INIT "-isysroot ${CORVANE_ARMHF_HEADER_ROOT}")

# The project's settings for this target; a value given on the command line wins.
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT in_try_compile)
  if(NOT CORVANE_ARMHF_SYSROOT OR NOT EXISTS ${CORVANE_ARMHF_SYSROOT}/usr/bin/pypy3.9)
    message(FATAL_ERROR "armhf: set CORVANE_ARMHF_SYSROOT to the folder made by scripts/armhf-sysroot")
  endif()
  set(sysroot ${CORVANE_ARMHF_SYSROOT})
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${sysroot})
  set(CORVANE_CPP_TESTS OFF CACHE BOOL "Build the C++ test suites")
  set(CORVANE_PYTHON_FLAVOURS pypy CACHE STRING "Interpreter flavours to build the module for")
  # The armhf pypy3 package's own headers: the host's differ in type sizes and signatures.
  set(CORVANE_PYTHON_pypy_INCLUDE_DIR ${sysroot}/usr/include/pypy3.9 CACHE PATH "Python.h directory of the pypy flavour")
  set(CORVANE_PYTHON_pypy_EXT_SUFFIX .pypy39-pp73-arm-linux-gnueabihf.so CACHE STRING "EXT_SUFFIX of the pypy flavour")
  set(CORVANE_PYTHON_pypy_COMMAND "qemu-arm -L ${sysroot} ${sysroot}/usr/bin/pypy3.9" CACHE STRING "Interpreter command of the pypy flavour")
  # The guest cannot start an armhf program (no binfmt handler), and a host interpreter serves
  # the emulator at native speed.
  set(CORVANE_EMULATOR_PYTHON /usr/bin/python3 CACHE STRING "Interpreter of the suites' emulator process")
endif()
