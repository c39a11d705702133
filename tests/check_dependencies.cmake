# Configures the sources as on a machine without GoogleTest, CLI11 and
# nlohmann-json (none of them found: the system's include folders ignored),
# and checks that the configure stops with one message naming the Debian
# package of each, and the options that do without them.
# -DSOURCE_DIR -DWORK_DIR -DGENERATOR
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
            -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DZEL2_GTEST_SOURCE=${WORK_DIR}/no-googletest
            "-DCMAKE_IGNORE_PATH=/usr/include;/usr/local/include"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
    message(FATAL_ERROR "the configure succeeded without its dependencies")
endif()
string(REGEX REPLACE "[ \n]+" " " text "${err}")
string(REGEX MATCHALL "CMake Error" errors "${text}")
list(LENGTH errors count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "${count} errors, not one:\n${err}")
endif()
foreach(expected IN ITEMS "libgtest-dev" "libcli11-dev" "nlohmann-json3-dev" "-DZEL2_BUILD_TESTS=OFF" "-DZEL2_BUILD_TOOLS=OFF")
    string(FIND "${text}" "${expected}" at)
    if(at LESS 0)
        message(FATAL_ERROR "the message does not name ${expected}:\n${err}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
