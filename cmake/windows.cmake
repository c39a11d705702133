# Windows builds: the definition files of zel2.dll and of the tests' travex.dll,
# the import library that binds the transport's operations by ordinal, and the
# emulator that runs cross-built tests under Wine.

# Every DLL and program needs Windows Vista or later (the library's slim
# reader/writer locks), which the PE header says: subsystem version 6.0 on
# both bitnesses, where the linker's default is older. ASLR (DYNAMIC_BASE,
# with HIGH_ENTROPY_VA on 64-bit) and DEP (NX_COMPAT) are the linker's
# defaults; the package checks see that they stay.
if(MINGW)
    add_link_options(LINKER:--major-subsystem-version,6 LINKER:--minor-subsystem-version,0)
endif()

# 32-bit exports and transport operations are __stdcall: their symbols carry
# the bytes of their arguments (_Name@12).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(ZEL2_STDCALL_DECORATED ON)
else()
    set(ZEL2_STDCALL_DECORATED OFF)
endif()

# Writes text to file only when it differs, so that an unchanged definition
# does not relink.
function(zel2_write_if_changed file text)
    if(EXISTS ${file})
        file(READ ${file} old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE ${file} "${text}")
endfunction()

# Sets zel2_stdcall_bytes_<Name> in the caller's scope for every function the
# header declares with ZEL_CALL (or the calling-convention macro given second):
# 4 bytes per parameter, as every parameter is a pointer or an integer of at
# most 32 bits. Anything else stops the configure rather than give a wrong
# decoration.
function(zel2_read_stdcall_sizes header)
    set(call ZEL_CALL)
    if(ARGC GREATER 1)
        set(call ${ARGV1})
    endif()
    file(READ ${header} text)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")

    set(small_types char int8_t int16_t int32_t uint8_t uint16_t uint32_t)
    string(REGEX MATCHALL "typedef[ \t\n]+u?int(8|16|32)_t[ \t\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\n]*;" typedefs "${text}")
    foreach(typedef IN LISTS typedefs)
        # Each match lost its semicolon to the list.
        string(REGEX REPLACE ".*[ \t\n]([A-Za-z_][A-Za-z0-9_]*)[ \t\n]*$" "\\1" alias "${typedef}")
        list(APPEND small_types ${alias})
    endforeach()

    string(REGEX MATCHALL "${call}[ \t\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\n]*\\([^)]*\\)" prototypes "${text}")
    foreach(prototype IN LISTS prototypes)
        string(REGEX REPLACE "^${call}[ \t\n]+([A-Za-z0-9_]+).*" "\\1" name "${prototype}")
        string(REGEX REPLACE "^[^(]*\\(([^)]*)\\)$" "\\1" parameters "${prototype}")
        string(REGEX REPLACE "[ \t\n]+" " " parameters "${parameters}")
        string(STRIP "${parameters}" parameters)
        set(bytes 0)
        if(NOT parameters STREQUAL "" AND NOT parameters STREQUAL "void")
            string(REPLACE "," ";" parameters "${parameters}")
            foreach(parameter IN LISTS parameters)
                string(REGEX REPLACE "(^| )(const|volatile)( |$)" " " parameter "${parameter}")
                string(STRIP "${parameter}" parameter)
                string(REGEX REPLACE " [A-Za-z_][A-Za-z0-9_]*$" "" type "${parameter}")
                if(NOT type MATCHES "\\*" AND NOT type IN_LIST small_types)
                    message(FATAL_ERROR "${header}: cannot size parameter '${parameter}' of ${name}")
                endif()
                math(EXPR bytes "${bytes} + 4")
            endforeach()
        endif()
        set(zel2_stdcall_bytes_${name} ${bytes} PARENT_SCOPE)
    endforeach()
endfunction()

# The transport's operations from the contract's table (OPERATION lines of
# src/travex/travex_contract.h), "name ordinal bytes" each, with the bytes of
# arguments from the header's prototypes. A row without its prototype, a
# prototype without its row or an ordinal twice stops the configure.
function(zel2_read_travex_operations out header)
    zel2_read_stdcall_sizes(${header} TRAVEX_CALL)
    file(READ ${header} text)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
    # Whole rows; their line-continuing backslashes would escape a list's separators.
    string(REGEX MATCHALL "\n[ \t]*OPERATION\\([^)\n]*\\)" rows "${text}")
    set(operations "")
    set(names "")
    set(ordinals "")
    foreach(row IN LISTS rows)
        if(NOT row MATCHES "OPERATION\\(([A-Z_]+), *([a-z_]+), *([0-9]+)\\)")
            message(FATAL_ERROR "${header}: the table row '${row}' does not read")
        endif()
        set(name ${CMAKE_MATCH_2})
        set(ordinal ${CMAKE_MATCH_3})
        if(NOT DEFINED zel2_stdcall_bytes_${name})
            message(FATAL_ERROR "${header}: ${name} is in the table but has no TRAVEX_CALL prototype")
        endif()
        if(ordinal IN_LIST ordinals)
            message(FATAL_ERROR "${header}: ordinal ${ordinal} is in the table twice")
        endif()
        list(APPEND names ${name})
        list(APPEND ordinals ${ordinal})
        list(APPEND operations "${name} ${ordinal} ${zel2_stdcall_bytes_${name}}")
    endforeach()
    if(NOT operations)
        message(FATAL_ERROR "${header}: no OPERATION rows")
    endif()
    # Every declared operation has its row.
    string(REGEX MATCHALL "TRAVEX_CALL[ \t\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\n]*\\(" declared "${text}")
    foreach(prototype IN LISTS declared)
        string(REGEX REPLACE "^TRAVEX_CALL[ \t\n]+([A-Za-z0-9_]+).*" "\\1" name "${prototype}")
        if(NOT name IN_LIST names)
            message(FATAL_ERROR "${header}: ${name} is declared but has no row in the table")
        endif()
    endforeach()
    set(${out} ${operations} PARENT_SCOPE)
endfunction()

# The transport's operations: name of our choosing, ordinal in travex.dll, and
# bytes of arguments.
set(ZEL2_TRAVEX_CONTRACT ${PROJECT_SOURCE_DIR}/src/travex/travex_contract.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZEL2_TRAVEX_CONTRACT})
zel2_read_travex_operations(ZEL2_TRAVEX_OPERATIONS ${ZEL2_TRAVEX_CONTRACT})

# The definition of zel2.dll's exports from the entries of the export lists
# (Name or Alias=Name), each of which the header must declare. On 32-bit the
# names carry their decoration, which the link removes from the exported names
# (--kill-at) and the import library keeps for the callers' decorated
# references.
function(zel2_write_export_def output header)
    zel2_read_stdcall_sizes(${header})
    set(lines "")
    foreach(entry IN LISTS ARGN)
        if(entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=([A-Za-z_][A-Za-z0-9_]*)$")
            set(exported ${CMAKE_MATCH_1})
            set(defined ${CMAKE_MATCH_2})
        elseif(entry MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
            set(exported ${entry})
            set(defined ${entry})
        else()
            message(FATAL_ERROR "malformed export entry '${entry}'")
        endif()
        foreach(name IN ITEMS ${exported} ${defined})
            if(NOT DEFINED zel2_stdcall_bytes_${name})
                message(FATAL_ERROR "${name} is listed for export but ${header} does not declare it")
            endif()
        endforeach()
        if(ZEL2_STDCALL_DECORATED)
            set(exported "${exported}@${zel2_stdcall_bytes_${exported}}")
            set(defined "${defined}@${zel2_stdcall_bytes_${defined}}")
        endif()
        if(exported STREQUAL defined)
            list(APPEND lines "    ${exported}")
        else()
            list(APPEND lines "    ${exported}=${defined}")
        endif()
    endforeach()
    list(SORT lines)
    list(JOIN lines "\n" body)
    zel2_write_if_changed(${output} "LIBRARY zel2.dll\nEXPORTS\n${body}\n")
endfunction()

# The definition of travex.dll as the library imports it: the five operations
# by ordinal only, under our names.
function(zel2_write_travex_import_def output)
    set(lines "")
    foreach(operation IN LISTS ZEL2_TRAVEX_OPERATIONS)
        separate_arguments(fields UNIX_COMMAND "${operation}")
        list(GET fields 0 name)
        list(GET fields 1 ordinal)
        list(GET fields 2 bytes)
        if(ZEL2_STDCALL_DECORATED)
            string(APPEND name "@${bytes}")
        endif()
        list(APPEND lines "    ${name} @${ordinal} NONAME")
    endforeach()
    list(JOIN lines "\n" body)
    zel2_write_if_changed(${output} "LIBRARY travex.dll\nEXPORTS\n${body}\n")
endfunction()

# The definition of a stand-in travex.dll: the five operations by ordinal only,
# and the given functions (C calling convention) by name.
function(zel2_write_travex_stand_in_def output)
    set(lines "")
    foreach(operation IN LISTS ZEL2_TRAVEX_OPERATIONS)
        separate_arguments(fields UNIX_COMMAND "${operation}")
        list(GET fields 0 name)
        list(GET fields 1 ordinal)
        list(GET fields 2 bytes)
        if(ZEL2_STDCALL_DECORATED)
            list(APPEND lines "    ${name}=${name}@${bytes} @${ordinal} NONAME")
        else()
            list(APPEND lines "    ${name} @${ordinal} NONAME")
        endif()
    endforeach()
    foreach(name IN LISTS ARGN)
        list(APPEND lines "    ${name}")
    endforeach()
    list(JOIN lines "\n" body)
    zel2_write_if_changed(${output} "LIBRARY travex.dll\nEXPORTS\n${body}\n")
endfunction()

# An import library made from a definition file; <target> is the custom target
# that builds it and <target>_FILE the library's path.
function(zel2_add_import_library target def)
    set(library ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
    set(kill_at "")
    if(ZEL2_STDCALL_DECORATED)
        # Imports by the undecorated name; the symbols keep the decoration.
        set(kill_at -k)
    endif()
    # Relative names, as dlltool writes them into the library's members.
    file(RELATIVE_PATH relative_def ${CMAKE_CURRENT_BINARY_DIR} ${def})
    add_custom_command(OUTPUT ${library}
        COMMAND ${CMAKE_DLLTOOL} ${kill_at} -d ${relative_def} -l lib${target}.a
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DEPENDS ${def}
        COMMENT "Import library ${target}"
        VERBATIM)
    add_custom_target(${target} DEPENDS ${library})
    set(${target}_FILE ${library} PARENT_SCOPE)
endfunction()

# ---- Tests under Wine ------------------------------------------------------------
# A cross build runs its test programs under Wine, in a prefix of the build
# folder's own so that runs depend on nothing in the home folder. Wine sees the
# root of the file system as drive Z:.
if(CMAKE_CROSSCOMPILING AND ZEL2_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(ZEL2_WINE wine)
    if(NOT ZEL2_WINE)
        message(FATAL_ERROR "The Windows tests run under Wine: install wine, or configure with -DZEL2_BUILD_TESTS=OFF")
    endif()
    if(ZEL2_STDCALL_DECORATED)
        set(wine_arch win32)
    else()
        set(wine_arch win64)
    endif()
    set(ZEL2_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
    # Also the environment of tests that start Windows programs through wine themselves.
    set(ZEL2_WINE_ENVIRONMENT
        WINEPREFIX=${ZEL2_WINEPREFIX} WINEARCH=${wine_arch} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${ZEL2_WINE_ENVIRONMENT} ${ZEL2_WINE})
    set(ZEL2_UNDER_WINE ON)
endif()

# The path a test program is given for a folder of the build machine.
function(zel2_program_path out path)
    if(ZEL2_UNDER_WINE)
        string(REPLACE "/" "\\" path "Z:${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

# ---- Release files ----------------------------------------------------------------
# An import library for MSVC linkers (zel2.lib), made with llvm-dlltool from
# the DLL's definition. On 32-bit the definition carries the stdcall
# decoration and -k drops it from the imported names, so that a caller's
# _ReadIden@8 binds to the export ReadIden. Sets ZEL2_MSVC_IMPORT_LIBRARY to
# the library's path, or leaves it empty when there is no llvm-dlltool.
function(zel2_add_msvc_import_library target def output)
    find_program(ZEL2_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
    if(NOT ZEL2_LLVM_DLLTOOL)
        message(STATUS "llvm-dlltool not found: no zel2.lib for MSVC callers")
        set(ZEL2_MSVC_IMPORT_LIBRARY "" PARENT_SCOPE)
        return()
    endif()
    if(ZEL2_STDCALL_DECORATED)
        set(options -m i386 -k)
    else()
        set(options -m i386:x86-64)
    endif()
    get_filename_component(output_folder ${output} DIRECTORY)
    get_filename_component(output_name ${output} NAME)
    file(RELATIVE_PATH relative_def ${output_folder} ${def})
    add_custom_command(OUTPUT ${output}
        COMMAND ${ZEL2_LLVM_DLLTOOL} ${options} -d ${relative_def} -D zel2.dll -l ${output_name}
        WORKING_DIRECTORY ${output_folder}
        DEPENDS ${def}
        COMMENT "Import library for MSVC callers (zel2.lib)"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output})
    set(ZEL2_MSVC_IMPORT_LIBRARY ${output} PARENT_SCOPE)
endfunction()

# Install code that strips the named files of <destination> and keeps their
# debug information in <destination>/.debug/<name>.debug, linked from the
# stripped file (.gnu_debuglink).
function(zel2_install_split_debug component destination)
    foreach(name IN LISTS ARGN)
        install(CODE "
            set(folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
            file(MAKE_DIRECTORY \"\${folder}/.debug\")
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"${name}\" \".debug/${name}.debug\"
                WORKING_DIRECTORY \"\${folder}\" COMMAND_ERROR_IS_FATAL ANY)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"${name}\"
                WORKING_DIRECTORY \"\${folder}\" COMMAND_ERROR_IS_FATAL ANY)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=.debug/${name}.debug\" \"${name}\"
                WORKING_DIRECTORY \"\${folder}\" COMMAND_ERROR_IS_FATAL ANY)
            message(STATUS \"Stripped: \${folder}/${name} (debug information in .debug/${name}.debug)\")"
            COMPONENT ${component})
    endforeach()
endfunction()

# A version resource for TARGET, the file FILE_NAME (a .dll or .exe) that
# DESCRIPTION describes: version, company, copyright (LICENSE's line) and
# product name, as Windows shows them in the file's properties.
function(zel2_add_version_resource target file_name description)
    enable_language(RC)
    math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
    set(ZEL2_RC_FILE_DESCRIPTION "zel2 (${bits}-bit): ${description}")
    set(ZEL2_RC_FILE_NAME ${file_name})
    get_filename_component(ZEL2_RC_INTERNAL_NAME ${file_name} NAME_WE)
    if(file_name MATCHES "\\.exe$")
        set(ZEL2_RC_FILE_TYPE VFT_APP)
    else()
        set(ZEL2_RC_FILE_TYPE VFT_DLL)
    endif()
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright " LIMIT_COUNT 1)
    if(NOT copyright MATCHES "^Copyright \\(c\\) [0-9]+ (.+)$")
        message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\"")
    endif()
    set(ZEL2_RC_COMPANY "${CMAKE_MATCH_1}")
    set(ZEL2_RC_COPYRIGHT "${copyright}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/zel2.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
