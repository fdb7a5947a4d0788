# The reference pages a user of the rig needs, wherever the rig is installed from (cmake
# --install, the Debian package, the Windows archive). docs/ and python/ keep their layout
# relative to each other, so the links between the pages resolve in each.
set(TESMORA_USER_DOCS docs/rig.md docs/options.md docs/control.md docs/scenarios.md
    docs/recording.md docs/dashboard.md docs/dashboard.png docs/dashboard-narrow.png docs/api.md
    docs/limits.md docs/no-reply.md docs/numbers.md docs/performance.md docs/proxy.md docs/WINDOWS.md
    python/README.md)

# tesmora_install_user_docs(DESTINATION COMPONENT): the pages, in their folders, under DESTINATION.
function(tesmora_install_user_docs destination component)
    foreach(file IN LISTS TESMORA_USER_DOCS)
        get_filename_component(folder ${file} DIRECTORY)
        install(FILES ${PROJECT_SOURCE_DIR}/${file} DESTINATION ${destination}/${folder}
                COMPONENT ${component})
    endforeach()
endfunction()
