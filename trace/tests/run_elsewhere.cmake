# Copies the tracer, the library, the simulator as travex-real.dll and the
# trace test to FOLDER, then runs the test there (through EMULATOR, when set),
# so that the tracer finds its target beside itself in a folder of that name.
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
foreach(file IN ITEMS travex.dll zel2.dll travex-real.dll zel2_trace_tests.exe)
    file(COPY "${FROM}/${file}" DESTINATION "${FOLDER}")
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${FOLDER}/zel2_trace_tests.exe" --gtest_color=no RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the trace test from ${FOLDER} failed: ${result}")
endif()
