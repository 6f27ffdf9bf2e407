# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads variant).
# WINDOWS_DEPS_PREFIXES: the install prefixes of the Windows builds of Qt, libmodbus and the
# nlohmann-json links that scripts/build-windows makes; they are searched, the host's are not.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${MINGW_TRIPLET}-objdump)

# Passed on to try_compile projects, which read the toolchain file again.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_DEPS_PREFIXES)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET} ${WINDOWS_DEPS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${WINDOWS_DEPS_PREFIXES})

# pkg-config (libmodbus) must read the Windows build's .pc files only.
set(_pc_dirs "")
foreach(_prefix ${WINDOWS_DEPS_PREFIXES})
    list(APPEND _pc_dirs ${_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" _pc_dirs "${_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# Tests run through wine; ctest starts them with it.
find_program(WINE_PROGRAM NAMES wine64 wine)
if(WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()

# Where the MinGW runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) lie: the
# deployment copies them beside the executable, and tests under wine find them on WINEPATH.
set(MINGW_RUNTIME_DIRS "")
foreach(_dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                    OUTPUT_VARIABLE _file OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_file}" AND EXISTS "${_file}")
        get_filename_component(_dir "${_file}" DIRECTORY)
        get_filename_component(_dir "${_dir}" REALPATH)
        list(APPEND MINGW_RUNTIME_DIRS "${_dir}")
    endif()
endforeach()
list(REMOVE_DUPLICATES MINGW_RUNTIME_DIRS)

# WINEPATH for tests run under wine: the runtime's and the prefixes' DLL folders, as wine's Z:.
set(_wine_dirs ${MINGW_RUNTIME_DIRS})
foreach(_prefix ${WINDOWS_DEPS_PREFIXES})
    if(EXISTS "${_prefix}/bin")
        list(APPEND _wine_dirs "${_prefix}/bin")
    endif()
endforeach()
set(WINE_TEST_PATH "")
foreach(_dir ${_wine_dirs})
    string(REPLACE "/" "\\" _dir "Z:${_dir}")
    list(APPEND WINE_TEST_PATH "${_dir}")
endforeach()
# One ENVIRONMENT entry: its own semicolons escaped.
string(REPLACE ";" "\\;" WINE_TEST_PATH "${WINE_TEST_PATH}")
