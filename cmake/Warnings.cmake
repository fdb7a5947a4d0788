# Compiler warnings (and optional sanitizers) for the project's own targets.
add_library(tesmora_warnings INTERFACE)
add_library(tesmora::warnings ALIAS tesmora_warnings)
target_compile_options(tesmora_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                  -Wconversion -Wno-sign-conversion)
if(TESMORA_WARNINGS_AS_ERRORS)
    target_compile_options(tesmora_warnings INTERFACE -Werror)
endif()

if(TESMORA_SANITIZE)
    set(tesmora_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)
    add_compile_options(${tesmora_sanitizers})
    add_link_options(${tesmora_sanitizers})
endif()
