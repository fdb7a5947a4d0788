# What the rig links for 32-bit Windows (MinGW-w64), under the names the Linux build gets from
# find_package: Boost::headers and Boost::json (header-only: one translation unit compiles
# Boost.JSON's sources), CLI11::CLI11 and yaml-cpp (cross-built by scripts/build-windows-deps).
#
# Debian's Boost and CLI11 headers serve both builds, but /usr/include itself must never be on
# the cross compiler's include path (glibc's headers would shadow MinGW's): each header folder
# is reached through a folder of symbolic links in the build tree.
set(TESMORA_HEADER_LINKS ${CMAKE_BINARY_DIR}/linux-headers)
file(MAKE_DIRECTORY ${TESMORA_HEADER_LINKS})
foreach(folder boost CLI)
    if(NOT EXISTS /usr/include/${folder})
        message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${TESMORA_HEADER_LINKS}/${folder} SYMBOLIC)
endforeach()

add_library(tesmora_boost_headers INTERFACE)
add_library(Boost::headers ALIAS tesmora_boost_headers)
target_include_directories(tesmora_boost_headers SYSTEM INTERFACE ${TESMORA_HEADER_LINKS})
# Windows 7's API for Asio (overlapped serial ports, completion ports, AcceptEx).
target_compile_definitions(tesmora_boost_headers INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
target_link_libraries(tesmora_boost_headers INTERFACE ws2_32 mswsock)

add_library(tesmora_boost_json STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_json.cpp)
add_library(Boost::json ALIAS tesmora_boost_json)
target_link_libraries(tesmora_boost_json PUBLIC tesmora_boost_headers)

add_library(tesmora_cli11 INTERFACE)
add_library(CLI11::CLI11 ALIAS tesmora_cli11)
target_link_libraries(tesmora_cli11 INTERFACE tesmora_boost_headers)

# The toolchain's find-root mode ignores CMAKE_PREFIX_PATH: the package folder is named. It is
# the one in TESMORA_CACHE's cache (cmake/QtCore.cmake), which it follows until another is given.
set(tesmora_yaml_cpp_dir "${tesmora_cache}/yaml-cpp-win32/lib/cmake/yaml-cpp")
if(NOT yaml-cpp_DIR OR yaml-cpp_DIR STREQUAL TESMORA_YAML_CPP_CACHE_DIR)
    set(yaml-cpp_DIR "${tesmora_yaml_cpp_dir}"
        CACHE PATH "yaml-cpp for Windows, from scripts/build-windows-deps" FORCE)
endif()
set(TESMORA_YAML_CPP_CACHE_DIR "${tesmora_yaml_cpp_dir}" CACHE INTERNAL "")
find_package(yaml-cpp REQUIRED)

# MinGW's time.h declares the POSIX gmtime_r only when asked.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)
