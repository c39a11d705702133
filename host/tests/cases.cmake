# The case table (cases.json, written by make_cases.py) through the layer's C
# interface: zel2host_cases runs each row in a process of its own against the
# simulator. On Linux the whole table, one test per download form and one each
# for the kills and the uploads; under Wine the table's subset, one row per
# form and outcome with the wide file names, the program started again for
# each row beside the simulator's travex.dll.
if(NOT ZEL2_BUILD_TOOLS)
    return()
endif()

set(zel2host_cases_table ${CMAKE_CURRENT_LIST_DIR}/cases.json)
add_executable(zel2host_cases ${CMAKE_CURRENT_LIST_DIR}/case_host.cpp)
# nlohmann-json alone, not the build machine's other headers (a cross build has its own), as the tool takes it.
set(zel2host_cases_include ${CMAKE_CURRENT_BINARY_DIR}/cases-include)
file(MAKE_DIRECTORY ${zel2host_cases_include})
file(CREATE_LINK ${ZEL2_JSON_INCLUDE}/nlohmann ${zel2host_cases_include}/nlohmann SYMBOLIC COPY_ON_ERROR)
target_include_directories(zel2host_cases SYSTEM PRIVATE ${zel2host_cases_include})
target_compile_features(zel2host_cases PRIVATE cxx_std_20)
target_compile_options(zel2host_cases PRIVATE ${ZEL2_WARNINGS})

# The table is what its script writes.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND AND NOT WIN32)
    add_test(NAME host.cases_table COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_cases.py --check)
endif()

if(WIN32)
    # Beside the simulator's travex.dll and its copy of zel2.dll, with a copy of zel2host.dll.
    set(zel2host_cases_folder ${PROJECT_BINARY_DIR}/sim)
    set_target_properties(zel2host_cases PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${zel2host_cases_folder})
    target_link_libraries(zel2host_cases PRIVATE zel2host zel2)
    add_dependencies(zel2host_cases sim sim_zel2_dll)
    add_custom_command(TARGET zel2host_cases POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zel2host> ${zel2host_cases_folder}/
        VERBATIM)
    zel2_program_path(zel2host_cases_table_path ${zel2host_cases_table})
    zel2_program_path(zel2host_cases_work ${CMAKE_CURRENT_BINARY_DIR}/cases-work)
    add_test(NAME host.cases_subset
        COMMAND zel2host_cases --table ${zel2host_cases_table_path} --work ${zel2host_cases_work} --subset)
    if(ZEL2_UNDER_WINE)
        set_tests_properties(host.cases_subset PROPERTIES FIXTURES_REQUIRED wine)
    endif()
    return()
endif()

# The simulator is the process's libtravex.so, reached through a DT_RPATH.
find_package(Threads REQUIRED)
target_link_libraries(zel2host_cases PRIVATE zel2host zel2 sim Threads::Threads)
target_link_options(zel2host_cases PRIVATE -Wl,--disable-new-dtags)
set(zel2host_cases_work ${CMAKE_CURRENT_BINARY_DIR}/cases-work)
foreach(form IN ITEMS FILE GEN_FILE FILE_ASYN GEN_FILE_ASYN GEN_FILE_ASYN_TIMEOUT PPP PPP2 PPP_HSL PPP_HSL2 SCRIPT MPX
                      SEQUENCE GEN_SEQUENCE)
    add_test(NAME host.cases.${form}
        COMMAND zel2host_cases --table ${zel2host_cases_table} --work ${zel2host_cases_work}/${form}
                --kind downloads --form ${form})
endforeach()
foreach(kind IN ITEMS kills uploads)
    add_test(NAME host.cases.${kind}
        COMMAND zel2host_cases --table ${zel2host_cases_table} --work ${zel2host_cases_work}/${kind} --kind ${kind})
endforeach()
