# Runs one fuzz target with a fixed seed for a bounded number of runs, over its
# saved corpus. On a failure, prints every input the run saved, in hex. The
# target's standard error is closed (the script download's trace lines go
# there); its checks report on standard output, libFuzzer keeps its own.
#   cmake -DTARGET=program -DCORPUS=folder -DWORK=folder -DRUNS=n [-DTMP=folder] [-DMAX_LEN=bytes] -P run_bounded.cmake
# The target's local files go to a folder of their own in TMP, removed after.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/found)
if(NOT TMP)
    set(TMP ${WORK})
endif()
if(NOT MAX_LEN)
    set(MAX_LEN 4096)
endif()
string(RANDOM LENGTH 8 ALPHABET 0123456789abcdef tag)
get_filename_component(name ${WORK} NAME)
set(files ${TMP}/zel2-fuzz-${name}-${tag})
file(MAKE_DIRECTORY ${files})
set(ENV{ZEL2_FUZZ_TMP} ${files})
execute_process(
    COMMAND ${TARGET} -seed=1 -runs=${RUNS} -max_len=${MAX_LEN} -print_final_stats=1 -close_fd_mask=2 -artifact_prefix=${WORK}/
            ${WORK}/found ${CORPUS}
    RESULT_VARIABLE result)
file(REMOVE_RECURSE ${files})
if(NOT result EQUAL 0)
    file(GLOB artifacts ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
    foreach(artifact IN LISTS artifacts)
        file(READ ${artifact} bytes HEX)
        message("input ${artifact}:\n${bytes}")
    endforeach()
    message(FATAL_ERROR "${TARGET} failed (${result})")
endif()
