# The transport binding of a built shared library, held to the fixed table
# below. The table is written here, not read from the sources, so that a wrong
# name in the one header every transport shares fails here though every build
# agrees with it.
#  - ROLE library (libzel2.so): needs libtravex.so, and the symbols it takes
#    from outside the system's versioned libraries are exactly the five
#    operations, by their C names;
#  - ROLE transport (a libtravex.so): SONAME libtravex.so, and the five
#    operations defined as functions by their C names.
# -DNM=<nm> -DREADELF=<readelf> -DLIBRARY=<shared library> -DROLE=library|transport
cmake_minimum_required(VERSION 3.25)
set(operations travex_send travex_receive travex_receive_timeout travex_send_timeout travex_send_long)
if(NOT ROLE MATCHES "^(library|transport)$")
    message(FATAL_ERROR "ROLE must be library or transport, not '${ROLE}'")
endif()

execute_process(COMMAND ${NM} -D ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D failed on ${LIBRARY}")
endif()
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -d failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed_rows "${dynamic}")
set(needed "")
foreach(row IN LISTS needed_rows)
    string(REGEX REPLACE ".*\\[(.*)\\]$" "\\1" name "${row}")
    list(APPEND needed "${name}")
endforeach()
set(soname "")
if(dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
    set(soname "${CMAKE_MATCH_1}")
endif()

# Strong undefined symbols without a version, and defined functions.
string(REPLACE "\n" ";" rows "${table}")
set(unversioned "")
set(functions "")
foreach(row IN LISTS rows)
    if(row MATCHES "^ +U ([^@ ]+)$")
        list(APPEND unversioned "${CMAKE_MATCH_1}")
    elseif(row MATCHES "^[0-9a-f]+ [Tt] ([^@ ]+)(@.*)?$")
        list(APPEND functions "${CMAKE_MATCH_1}")
    endif()
endforeach()

set(faults "")
if(ROLE STREQUAL "library")
    if(NOT "libtravex.so" IN_LIST needed)
        list(JOIN needed " " names)
        list(APPEND faults "no DT_NEEDED libtravex.so (needs: ${names})")
    endif()
    set(wanted ${operations})
    list(SORT wanted)
    list(SORT unversioned)
    if(NOT unversioned STREQUAL wanted)
        list(JOIN unversioned " " names)
        list(JOIN wanted " " expected)
        list(APPEND faults "unversioned undefined symbols: ${names} (wanted exactly: ${expected})")
    endif()
else()
    if(NOT soname STREQUAL "libtravex.so")
        list(APPEND faults "SONAME is '${soname}', not libtravex.so")
    endif()
    foreach(name IN LISTS operations)
        if(NOT name IN_LIST functions)
            list(APPEND faults "${name} is not defined as an exported function")
        endif()
    endforeach()
endif()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
message(STATUS "${LIBRARY}: the transport's five operations by name, as the table has them")
