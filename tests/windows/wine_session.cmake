# The Wine session of a test run, in the build's own prefix (WINEPREFIX and
# the rest come from the environment).
#   -DACTION=start: makes the prefix, then keeps its wineserver running. Without
#     a running server every wine call starts one, and the server's children
#     hold a captured call's output open for seconds after the program ends.
#   -DACTION=stop: ends the server and what still runs in the prefix.
# -DWINE=<wine> -DWINESERVER=<wineserver, or empty when there is none>
cmake_minimum_required(VERSION 3.25)

if(ACTION STREQUAL "start")
    # The server first, so that the prefix's own services, which wineboot
    # starts, attach to it and live as long as it does. Neither holds the
    # output of the test that starts them: that would keep CTest waiting.
    set(prefix $ENV{WINEPREFIX})
    file(MAKE_DIRECTORY ${prefix})
    set(log ${prefix}/../wine-session.log)
    if(WINESERVER)
        # The server leaves an hour after its last client at most, should the
        # run end without stopping it.
        execute_process(COMMAND ${WINESERVER} -p3600 RESULT_VARIABLE rc
            INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log})
        if(NOT rc EQUAL 0)
            # A server of an earlier run that ended without stopping it is
            # still there: end it, wait for it, and start this run's own.
            execute_process(COMMAND ${WINESERVER} -k INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log})
            execute_process(COMMAND ${WINESERVER} -w INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log})
            execute_process(COMMAND ${WINESERVER} -p3600 RESULT_VARIABLE rc
                INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log})
        endif()
        if(NOT rc EQUAL 0)
            file(READ ${log} text)
            message(FATAL_ERROR "wineserver -p failed (${rc}):\n${text}")
        endif()
    else()
        message(STATUS "no wineserver found: each wine call starts its own")
    endif()
    execute_process(COMMAND ${WINE} wineboot --init RESULT_VARIABLE rc
        INPUT_FILE /dev/null OUTPUT_FILE ${log} ERROR_FILE ${log})
    if(NOT rc EQUAL 0)
        file(READ ${log} text)
        message(FATAL_ERROR "wineboot --init failed (${rc}):\n${text}")
    endif()
elseif(ACTION STREQUAL "stop")
    if(WINESERVER)
        execute_process(COMMAND ${WINESERVER} -k
            INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    endif()
else()
    message(FATAL_ERROR "ACTION must be start or stop, not '${ACTION}'")
endif()
