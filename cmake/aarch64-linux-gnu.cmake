# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler (package g++-aarch64-linux-gnu)
# against Debian's own arm64 libraries, installed beside the build machine's by multiarch
# (dpkg --add-architecture arm64; libc6-dev:arm64, libstdc++-12-dev:arm64): the glibc, libstdc++
# and libgcc of Debian 12 as its security and point updates keep them, whose source the registry
# serves and whose symbols files dpkg-shlibdeps reads. The cross compiler's own copy of those
# libraries, under /usr/aarch64-linux-gnu, stays out of both the compile and the link.
# qemu-aarch64 (Debian package qemu-user) runs what it builds on another machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(arm64_gcc /usr/lib/gcc/aarch64-linux-gnu/12)
foreach(required ${arm64_gcc}/libstdc++.a /usr/lib/aarch64-linux-gnu/libc.a /usr/include/aarch64-linux-gnu/c++/12)
    if(NOT EXISTS ${required})
        message(FATAL_ERROR "${required} is missing: the arm64 build needs Debian's arm64 libraries "
                            "(dpkg --add-architecture arm64; apt-get install libc6-dev:arm64 libstdc++-12-dev:arm64)")
    endif()
endforeach()
# The headers in the order the native compiler has them: libstdc++'s, the compiler's own, glibc's.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem /usr/include/c++/12 -isystem /usr/include/aarch64-linux-gnu/c++/12 \
-isystem /usr/include/c++/12/backward -isystem /usr/lib/gcc-cross/aarch64-linux-gnu/12/include \
-isystem /usr/include/aarch64-linux-gnu -isystem /usr/include")
# Start-up files (-B) and libraries (-L) from the arm64 packages, found before the cross
# compiler's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${arm64_gcc}/ -B/usr/lib/aarch64-linux-gnu/ -L${arm64_gcc} \
-L/usr/lib/aarch64-linux-gnu -L/lib/aarch64-linux-gnu -Wl,-rpath-link,/lib/aarch64-linux-gnu")

# Where the arm64 shared libraries are, for dpkg-shlibdeps to read the .deb's Depends against
# their symbols files.
set(LZHSTRIP_TARGET_LIBRARIES /lib/aarch64-linux-gnu)
