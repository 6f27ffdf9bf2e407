# SANITIZE=address: AddressSanitizer with UndefinedBehaviorSanitizer; undefined behaviour stops
# the program, so a test cannot pass over it. SANITIZE=thread: ThreadSanitizer.
# The flags go to every target, compile and link alike, so the libraries and the tests agree.
set(SANITIZE "" CACHE STRING "Sanitizers for the whole build: empty, address or thread")
set_property(CACHE SANITIZE PROPERTY STRINGS "" address thread)

if(SANITIZE STREQUAL "")
    return()
endif()
if(MSVC)
    message(FATAL_ERROR "SANITIZE=${SANITIZE} needs GCC or Clang")
endif()

if(SANITIZE STREQUAL "address")
    # GCC leaves float-to-integer overflow out of "undefined"; the register encoding casts.
    set(_sanitize_flags -fsanitize=address,undefined,float-cast-overflow
        -fno-sanitize-recover=undefined,float-cast-overflow)
elseif(SANITIZE STREQUAL "thread")
    set(_sanitize_flags -fsanitize=thread)
else()
    message(FATAL_ERROR "SANITIZE must be empty, address or thread, not '${SANITIZE}'")
endif()

# Whole stacks in the reports.
list(APPEND _sanitize_flags -fno-omit-frame-pointer)
add_compile_options(${_sanitize_flags})
add_link_options(${_sanitize_flags})
unset(_sanitize_flags)
