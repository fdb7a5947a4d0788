# The Python client's wheel and sdist, built offline from python/ (cmake/python_dist.sh) into
# python-dist/ of the build tree, for the release preset's tests and the Windows archive.
find_program(TESMORA_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
file(STRINGS ${PROJECT_SOURCE_DIR}/python/pyproject.toml tesmora_client_version REGEX "^version = ")
string(REGEX REPLACE "^version = \"(.*)\"$" "\\1" tesmora_client_version
       "${tesmora_client_version}")
set(TESMORA_PYTHON_DIST ${PROJECT_BINARY_DIR}/python-dist)
set(TESMORA_WHEEL_NAME tesmora_rig-${tesmora_client_version}-py3-none-any.whl)
set(TESMORA_WHEEL ${TESMORA_PYTHON_DIST}/${TESMORA_WHEEL_NAME})
file(GLOB tesmora_client_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/python/tesmora_rig/*)
add_custom_command(OUTPUT ${TESMORA_WHEEL}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/python_dist.sh ${TESMORA_SYSTEM_PYTHON}
            ${PROJECT_SOURCE_DIR}/python ${PROJECT_BINARY_DIR}/python-build ${TESMORA_PYTHON_DIST}
    DEPENDS ${tesmora_client_sources} ${PROJECT_SOURCE_DIR}/python/pyproject.toml
            ${PROJECT_SOURCE_DIR}/python/README.md ${PROJECT_SOURCE_DIR}/LICENSE
            ${CMAKE_CURRENT_LIST_DIR}/python_dist.sh
    COMMENT "Building the Python client's wheel and sdist"
    VERBATIM)
add_custom_target(python-dist ALL DEPENDS ${TESMORA_WHEEL})
