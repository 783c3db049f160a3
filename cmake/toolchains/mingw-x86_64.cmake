# Cross build for 64-bit x86 Windows with Debian's MinGW-w64: the test vehicle of the Windows code
# on machines that cannot start 32-bit programs (and so cannot run 32-bit Wine). The products are
# the 32-bit programs; this build runs the Windows suites in a 64-bit process under Wine's 64-bit
# loader. The driver records keep the kit's 32-bit layouts, and the buffers they name come from
# the same below-4-GiB helper as on 64-bit Linux.
set(MINGW_TRIPLET "x86_64-w64-mingw32" CACHE STRING "MinGW-w64 target triplet")
include("${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake")
