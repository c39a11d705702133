# Installs the build into a fresh staging folder (DESTDIR), then builds a host
# project against it with find_package (the library and its host-side layer),
# linked with nothing more (no transport is needed to link), and checks the
# pkg-config files.
# -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DTRANSPORT_DIR (where a libtravex.so is, to run the host)
file(REMOVE_RECURSE ${WORK_DIR})
# The build's own prefix and library folder (lib, or lib/<multiarch> under /usr).
function(cached name variable)
    file(STRINGS ${BUILD_DIR}/CMakeCache.txt line REGEX "^${name}:[A-Z]+=")
    string(REGEX REPLACE "^[^=]*=" "" value "${line}")
    set(${variable} "${value}" PARENT_SCOPE)
endfunction()
cached(CMAKE_INSTALL_PREFIX install_prefix)
cached(CMAKE_INSTALL_LIBDIR libdir)
cached(ZEL2_BUILD_TOOLS tools)
set(prefix ${WORK_DIR}/destdir${install_prefix})

function(run)
    execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGV}\n${out}\n${err}")
    endif()
    set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/destdir ${CMAKE_COMMAND} --install ${BUILD_DIR})
set(expected include/zel2.h include/zel2host.h ${libdir}/libzel2.so ${libdir}/libzel2host.so
    ${libdir}/cmake/zel2/zel2Config.cmake ${libdir}/pkgconfig/zel2.pc ${libdir}/pkgconfig/zel2host.pc
    ${libdir}/zel2/link/libtravex.so)
if(tools)
    list(APPEND expected ${libdir}/zel2/sim/libtravex.so ${libdir}/zel2/trace/libtravex.so)
endif()
foreach(installed IN LISTS expected)
    if(NOT EXISTS ${prefix}/${installed})
        message(FATAL_ERROR "not installed: ${installed}")
    endif()
endforeach()

# The host links against the install alone; to run, its machine has the
# transport library, here the fake's.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install -B ${WORK_DIR}/consumer -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${TRANSPORT_DIR} ${WORK_DIR}/consumer/consumer)

find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
    # The file names the prefix the build installs to (Debian's pkg-config
    # then gives plain -lzel2 under /usr); the staged copy is used with its
    # own prefix put in.
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${libdir}/pkgconfig ${PKG_CONFIG} --variable=prefix zel2)
    string(STRIP "${last_output}" pc_prefix)
    if(NOT pc_prefix STREQUAL install_prefix)
        message(FATAL_ERROR "zel2.pc's prefix is '${pc_prefix}', not the install's ${install_prefix}")
    endif()
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${libdir}/pkgconfig ${PKG_CONFIG} --define-variable=prefix=${prefix}
        --cflags --libs zel2)
    if(NOT last_output MATCHES "-I([^ \n]+)" OR NOT last_output MATCHES "-lzel2"
       OR NOT last_output MATCHES "-Wl,-rpath-link,[^ \n]*/zel2/link")
        message(FATAL_ERROR "pkg-config gives: ${last_output}")
    endif()
    string(REGEX MATCH "-I([^ \n]+)" ignored "${last_output}")
    if(NOT EXISTS "${CMAKE_MATCH_1}/zel2.h")
        message(FATAL_ERROR "pkg-config's include folder has no zel2.h: ${last_output}")
    endif()
    # The layer's file requires the library's: both libraries, the layer first.
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${libdir}/pkgconfig ${PKG_CONFIG} --define-variable=prefix=${prefix}
        --libs zel2host)
    if(NOT last_output MATCHES "-lzel2host .*-lzel2( |\n|$)")
        message(FATAL_ERROR "pkg-config gives for zel2host: ${last_output}")
    endif()
endif()
message(STATUS "installed and used from ${prefix}")
