# What the release archive checks share; each defines fail(message) first.
# make_archives(): CPack (CONFIG) makes this build's archives into WORK.
function(make_archives)
    execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${WORK}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        fail("cpack failed:\n${output}")
    endif()
    if(NOT EXISTS ${WORK}/${NAME}.zip)
        fail("not made:\n${output}")
    endif()
endfunction()

# unpack_archive(FOLDER FILES): NAME.zip unpacked afresh into FOLDER; FILES, the files in it,
# relative to FOLDER and sorted.
function(unpack_archive folder files_var)
    file(REMOVE_RECURSE ${folder})
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/${NAME}.zip
                    WORKING_DIRECTORY ${folder} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("cannot be unpacked")
    endif()
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
    list(SORT files)
    set(${files_var} ${files} PARENT_SCOPE)
endfunction()
