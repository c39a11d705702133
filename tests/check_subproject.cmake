# Builds tests/subproject, a host project that adds zel2 to its own build with
# add_subdirectory, in a fresh folder, then runs its host: zel2 gives it the
# library and its host-side layer alone (the project fails to configure when
# zel2 adds its tests, tools or packaging), and they link and answer.
# -DSOURCE_DIR -DWORK_DIR -DTRANSPORT_DIR (where a libtravex.so is, to run the host)
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGV}\n${out}\n${err}")
    endif()
endfunction()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/subproject -B ${WORK_DIR} -DCMAKE_BUILD_TYPE=Release
    -DZEL2_SOURCE_DIR=${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${TRANSPORT_DIR} ${WORK_DIR}/consumer)
message(STATUS "zel2 as a subproject: the library and its layer alone, linked and run")
