# The layering check itself: it passes on a copy of the rig as it is, and fails, naming the
# source, once that copy holds an include outside the allowed graph, or a folder the table lacks.
# Usage: cmake -DRIG=<rig/> -DDOC=<docs/rig.md> -DCHECK=<check_rig_layering.cmake> -DWORK=<dir>
#        -P check_rig_layering_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run_check rig expect_pass expect_text)
    execute_process(COMMAND ${CMAKE_COMMAND} -DRIG=${rig} -DDOC=${DOC} -P ${CHECK}
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(said "${out}${err}")
    if(expect_pass AND NOT status EQUAL 0)
        message(FATAL_ERROR "the check refused the rig as it is:\n${said}")
    elseif(NOT expect_pass AND status EQUAL 0)
        message(FATAL_ERROR "the check passed a rig with ${expect_text}:\n${said}")
    elseif(NOT expect_pass)
        string(FIND "${said}" "${expect_text}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "the check did not name ${expect_text}:\n${said}")
        endif()
    endif()
endfunction()

set(copy ${WORK}/rig)
file(REMOVE_RECURSE ${copy})
file(COPY ${RIG}/ DESTINATION ${copy})
run_check(${copy} TRUE "")

# The core reaching up into the rig: against the graph.
file(WRITE ${copy}/core/layering_probe.h "#include \"rig/rig.h\"\n")
run_check(${copy} FALSE "core/layering_probe.h")
file(REMOVE ${copy}/core/layering_probe.h)

# The dashboard reaching the rig it knows only through its own interface.
file(WRITE ${copy}/dashboard/layering_probe.cpp "#include \"rig/rig_snapshot.h\"\n")
run_check(${copy} FALSE "dashboard/layering_probe.cpp")
file(REMOVE ${copy}/dashboard/layering_probe.cpp)

# A folder the table does not name.
file(WRITE ${copy}/extra/probe.h "#include \"core/escape.h\"\n")
run_check(${copy} FALSE "extra/probe.h")
file(REMOVE_RECURSE ${copy})
message(STATUS "the layering check passes the rig and refuses each probe")
