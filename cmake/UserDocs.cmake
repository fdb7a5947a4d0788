# The pages a user of the rig needs, wherever the rig is installed from (cmake --install, the
# Debian package, the Windows archive): the README, the reference pages (the plug-in's commands
# and replies among them) and every page or picture they link to. The README, docs/, python/
# and examples/ keep their layout relative to each other, so the links between the pages
# resolve in each (tests/package/check_doc_links.py).
set(TESMORA_USER_DOCS README.md docs/rig.md docs/options.md docs/control.md docs/scenarios.md
    docs/recording.md docs/dashboard.md docs/dashboard.png docs/dashboard-narrow.png
    docs/trace.png docs/api.md docs/limits.md docs/no-reply.md docs/numbers.md
    docs/performance.md docs/proxy.md docs/campaign.md docs/masters.md docs/plugin.md
    docs/INTEGRATION.md docs/building.md docs/WINDOWS.md python/README.md)

# tesmora_install_user_docs(DESTINATION COMPONENT): the pages, in their folders, under DESTINATION.
function(tesmora_install_user_docs destination component)
    foreach(file IN LISTS TESMORA_USER_DOCS)
        get_filename_component(folder ${file} DIRECTORY)
        install(FILES ${PROJECT_SOURCE_DIR}/${file} DESTINATION ${destination}/${folder}
                COMPONENT ${component})
    endforeach()
endfunction()
