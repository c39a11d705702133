# Writes the man page's COMMANDS section, in help2man's include format, from
# the tool's own list of its commands (zel2 help --all): each command's usage
# as a tagged paragraph, its text below.
#   cmake -DTOOL=<zel2> -DOUTPUT=<file> -P man_commands.cmake
execute_process(COMMAND ${TOOL} help --all OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} help --all failed (${rc})")
endif()
# roff: a backslash is written \e, a minus \-, and a line may not begin with a dot.
string(REPLACE "\\" "\\e" listing "${listing}")
string(REPLACE "-" "\\-" listing "${listing}")
string(REPLACE "\n." "\n\\&." listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(page "[COMMANDS]\nEach command takes \\fB\\-\\-help\\fR.\n")
set(tag ON)
foreach(line IN LISTS lines)
    if(line STREQUAL "")
        set(tag ON)
    elseif(tag)
        string(APPEND page ".TP\n.B ${line}\n")
        set(tag OFF)
    else()
        string(REGEX REPLACE "^ +" "" line "${line}")
        string(APPEND page "${line}\n")
    endif()
endforeach()
string(REPLACE "\\;" ";" page "${page}")
file(WRITE ${OUTPUT} "${page}")
