# On Linux, a shared library whose header declares its exports (its *_API
# macro and ZEL_CALL) exports those functions alone, through a version script.
# The standard library's template code that a C++ library instantiates has
# default visibility whatever the compiler is told, and would be exported
# beside them, changing with the compiler and failing the Debian symbols check.
# The symbols stay unversioned, as the symbols file lists them (Name@Base).
# (On Windows the definition file does this.)
#
#   zel2_export_header_functions(TARGET HEADER)

# The names of the functions HEADER exports, sorted, into the variable OUT.
function(zel2_header_exports out header)
    file(READ ${header} text)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    string(REGEX MATCHALL "[A-Z0-9_]+_API[^;{}()]*ZEL_CALL[ \t\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\n]*\\(" prototypes "${text}")
    set(names "")
    foreach(prototype IN LISTS prototypes)
        string(REGEX REPLACE ".*ZEL_CALL[ \t\n]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1" name "${prototype}")
        list(APPEND names ${name})
    endforeach()
    if(names STREQUAL "")
        message(FATAL_ERROR "${header} declares no exported function")
    endif()
    list(SORT names)
    list(REMOVE_DUPLICATES names)
    set(${out} ${names} PARENT_SCOPE)
endfunction()

function(zel2_export_header_functions target header)
    if(WIN32)
        return()
    endif()
    zel2_header_exports(exports ${header})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    list(JOIN exports ";\n    " global)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}-exports.map)
    # Written only when it changes, so that a configure relinks nothing.
    file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${global};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE LINKER:--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
