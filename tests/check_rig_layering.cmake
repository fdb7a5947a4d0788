# The rig's folders depend one way, down the order below: a source in one folder includes only
# headers of its own folder or of folders before it. Beyond the order, the dashboard knows the
# rig only through its own interface (never rig/ or app/), and only app/ may include the
# dashboard. A source folder missing from the order fails too, so that the order stays whole.
# Usage: cmake -DRIG=<the rig's source folder> -P check_rig_layering.cmake
cmake_minimum_required(VERSION 3.25)
set(order loader core plant events line scenario record rig dashboard app)
set(forbidden_for_dashboard rig app)

file(GLOB_RECURSE sources RELATIVE ${RIG} ${RIG}/*.h ${RIG}/*.cpp)
set(violations "")
foreach(source ${sources})
    string(REGEX MATCH "^[^/]+" folder ${source})
    list(FIND order ${folder} level)
    if(level EQUAL -1)
        string(APPEND violations "\n  ${source}: folder ${folder}/ is not in the order")
        continue()
    endif()
    file(STRINGS ${RIG}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^/\">]+/")
    foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^/\">]+)/.*$" "\\1" target "${line}")
        list(FIND order ${target} target_level)
        if(target_level EQUAL -1)
            continue() # not one of the rig's folders: <boost/...>, <yaml-cpp/...>
        endif()
        if(target_level GREATER level)
            string(APPEND violations "\n  ${source}: ${line} (${target}/ comes after ${folder}/)")
        elseif(folder STREQUAL "dashboard" AND target IN_LIST forbidden_for_dashboard)
            string(APPEND violations "\n  ${source}: ${line} (the dashboard knows the rig only "
                                     "through dashboard/dashboard_rig.h)")
        endif()
    endforeach()
endforeach()

list(LENGTH sources count)
if(violations)
    string(REPLACE ";" ", " shown "${order}")
    message(FATAL_ERROR "includes against the rig's layering (${shown}):${violations}")
endif()
message(STATUS "${count} sources of the rig include only folders at or below their own")
