# Compiler warnings for the project's own targets, and the sanitizer and fuzzer builds.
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

# Coverage for libFuzzer on everything, with the same checks; the fuzz targets link the engine.
if(TESMORA_FUZZ)
    set(tesmora_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                           -fno-omit-frame-pointer)
    add_compile_options(${tesmora_fuzz_flags})
    add_link_options(-fsanitize=address,undefined)
endif()
