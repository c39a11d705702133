# Installs the build into a fresh prefix, then builds a host project against it
# with find_package and checks the pkg-config file.
# -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DTRANSPORT_DIR (where a libtravex.so is)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGV}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed include/zel2.h lib/libzel2.so lib/cmake/zel2/zel2Config.cmake lib/pkgconfig/zel2.pc)
    if(NOT EXISTS ${prefix}/${installed})
        message(FATAL_ERROR "not installed: ${installed}")
    endif()
endforeach()

# The host's machine has the transport library; here it is the fake's.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install -B ${WORK_DIR}/consumer -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,-rpath-link,${TRANSPORT_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${TRANSPORT_DIR} ${WORK_DIR}/consumer/consumer)

find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig ${PKG_CONFIG} --cflags --libs zel2)
    if(NOT last_output MATCHES "-I([^ \n]+)" OR NOT last_output MATCHES "-lzel2")
        message(FATAL_ERROR "pkg-config gives: ${last_output}")
    endif()
    string(REGEX MATCH "-I([^ \n]+)" ignored "${last_output}")
    if(NOT EXISTS "${CMAKE_MATCH_1}/zel2.h")
        message(FATAL_ERROR "pkg-config's include folder has no zel2.h: ${last_output}")
    endif()
endif()
message(STATUS "installed and used from ${prefix}")
