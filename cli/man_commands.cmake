# Writes the man page's COMMANDS section, in help2man's include format, from
# the tool's own list of its commands (zel2 --json help --all): each command's
# usage as a tagged paragraph, its description below, each paragraph of its
# text an indented paragraph of its own, and its example on a line of its own.
#   cmake -DTOOL=<zel2> -DOUTPUT=<file> -P man_commands.cmake
execute_process(COMMAND ${TOOL} --json help --all OUTPUT_VARIABLE record RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} --json help --all failed (${rc})")
endif()
# roff: a backslash is written \e, a minus \-, and a line may not begin with a dot or a quote.
function(roff text out)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    if(text MATCHES "^[.']")
        set(text "\\&${text}")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
set(page "[COMMANDS]\nEach command takes \\fB\\-\\-help\\fR.\n")
string(JSON count LENGTH "${record}" data commands)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON usage GET "${record}" data commands ${index} usage)
    string(JSON description GET "${record}" data commands ${index} description)
    roff("${usage}" usage)
    roff("${description}" description)
    string(APPEND page ".TP\n.B ${usage}\n${description}\n")
    string(JSON paragraphs LENGTH "${record}" data commands ${index} paragraphs)
    if(paragraphs EQUAL 0)
        continue()
    endif()
    math(EXPR paragraphs "${paragraphs} - 1")
    foreach(at RANGE ${paragraphs})
        string(JSON text GET "${record}" data commands ${index} paragraphs ${at})
        roff("${text}" text)
        if(text MATCHES "^Example:")
            # Unfilled, so that the command stays as it is typed.
            string(APPEND page ".br\n.nf\n${text}\n.fi\n")
        else()
            string(APPEND page ".IP\n${text}\n")
        endif()
    endforeach()
endforeach()
# The sections help2man does not make from the help.
string(APPEND page [=[
[EXAMPLES]
.TP
.B zel2 \-\-sim download 1234 part.nc
send part.nc from this PC to the simulated controller as program 1234
.TP
.B zel2 \-\-sim dir
list the programs on the controller
.TP
.B zel2 \-\-sim upload 1234 back.nc
fetch program 1234 from the controller into back.nc
.TP
.B zel2 download\-ppp 1234 part.nc \-\-long
send a part program with long segments, resending what the controller asks for again
.TP
.B zel2 \-\-json read\-h 10 4
read H variables 10 to 13 as one JSON record
.TP
.B zel2 \-\-sim status 32
explain status 32, with the simulator's meaning
.TP
.B zel2 \-\-transport /opt/vendor/libtravex.so iden
use a transport named by its path
.TP
.B zel2 \-\-link 3 recover
settle what a download cut off by a crash or a power cut left on link 3
[ENVIRONMENT]
.TP
.B ZEL2_TRANSPORT
the transport to load when \-\-transport and \-\-sim are not given: a path, or sim for the simulator
installed with the tool
.TP
.B ZEL2_SIM_DIR
the simulator's folder, where it keeps its programs as plain files
.TP
.B ZEL2_STATE_DIR
the state folder of the backups and intent records that every download makes
.TP
.B ZEL2_SIM_FAULTS, ZEL2_SIM_MEMORY, ZEL2_SIM_BUSY, ZEL2_SIM_REPEAT, ZEL2_SIM_STORE
the simulator's fault plan and settings (docs/tools.md)
.TP
.B ZEL2_SIM_TRACE
a file for the simulator's exchange trace, one line per send and per reply
.TP
.B ZEL2_TRACE, ZEL2_TRACE_TARGET
the tracing transport's trace file and the transport it forwards to
.TP
.B COLUMNS
the bar's width when standard error's terminal does not give one
.TP
.B TMPDIR
where the private copies of downloaded files and of an upload to standard output are made
[FILES]
.TP
.I $XDG_STATE_HOME/zel2\-sim, ~/.local/state/zel2\-sim
the simulator's folder when ZEL2_SIM_DIR is not set
.TP
.I $XDG_STATE_HOME/zel2, ~/.local/state/zel2
the state folder when ZEL2_STATE_DIR is not set: backups/link\-N/TARGET/TIME, the last 10 copies of each
program a download replaced, and intents/link\-N/, the record of a download under way
.TP
.I FILE and a private folder .FILE.zel2\-XXXXXX beside it
an upload goes into the folder and replaces FILE only on success
.TP
.I $TMPDIR/zel2\-XXXXXX
private copies of a download's files and of an upload to standard output, removed on every exit
[EXIT STATUS]
.TP
.B 0
success
.TP
.B 1
a call failed, a local file could not be used, or a download reads back otherwise than it was sent
.TP
.B 2
the command line is wrong
.TP
.B 3
the transport (or the library) cannot be loaded
.TP
.B 130
stopped by Ctrl\-C
.TP
.B 128 + N
stopped by signal N: 143 for SIGTERM, 129 for SIGHUP
[SEE ALSO]
docs/tools.md (the commands, their library calls, the JSON record and the simulator),
docs/zel2\-record.schema.json, docs/transfers.md, and the header zel2.h.
]=])
file(WRITE ${OUTPUT} "${page}")
