# What the Linux install holds beyond the targets, as Debian has it:
#  - each package's documentation folder, /usr/share/doc/<package>/: the
#    machine-readable copyright (which holds the licence) and the changelog,
#    made from CHANGELOG.md and compressed with gzip -9n (no name, no time
#    stamp); the library's package also has the README, the tool's the
#    documents its messages name (docs/). The Debian packages
#    take theirs from packaging/debian instead (debhelper installs them);
#  - libzel2.so, the name -lzel2 finds: a linker script (below);
#  - a section 3 man page for every export, from docs/reference.md.
# Components: runtime (libzel2-N), host (libzel2hostN, the host-side layer),
# development (libzel2-dev), tools (zel2).
find_program(ZEL2_GZIP gzip REQUIRED)
set(debian_folder ${PROJECT_BINARY_DIR}/debian)
set(ZEL2_PACKAGE_CONTACT "zel2 developers <maintainers@zel2.invalid>" CACHE STRING
    "Maintainer named in the Debian packages and their changelog")
add_custom_command(OUTPUT ${debian_folder}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${debian_folder}/changelog
            -DSOURCE=${PROJECT_NAME} "-DMAINTAINER=${ZEL2_PACKAGE_CONTACT}"
            -P ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
    COMMAND ${ZEL2_GZIP} -9nf ${debian_folder}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
    COMMENT "Debian changelog from CHANGELOG.md"
    VERBATIM)
add_custom_target(zel2_debian_changelog ALL DEPENDS ${debian_folder}/changelog.gz)

set(zel2_doc_components runtime host development)
set(zel2_doc_packages libzel2-${PROJECT_VERSION_MAJOR} libzel2host${PROJECT_VERSION_MAJOR} libzel2-dev)
if(ZEL2_BUILD_TOOLS)
    list(APPEND zel2_doc_components tools tools)
    list(APPEND zel2_doc_packages zel2 zel2-sim)
endif()
foreach(component package IN ZIP_LISTS zel2_doc_components zel2_doc_packages)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${debian_folder}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzel2-${PROJECT_VERSION_MAJOR} COMPONENT runtime)
# The tool's: the documents its messages and man page name, as they are.
if(ZEL2_BUILD_TOOLS)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/tools.md ${PROJECT_SOURCE_DIR}/docs/zel2-record.schema.json
        ${PROJECT_SOURCE_DIR}/docs/transfers.md ${PROJECT_SOURCE_DIR}/docs/host.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zel2 COMPONENT tools)
endif()

# libzel2.so: a linker script naming the library by its SONAME and the
# transport's link-time stand-in as needed, so that a plain `cc host.c -lzel2`
# links on a machine without a transport, and the host records no need of its
# own for libtravex.so unless it calls the transport itself. The linker looks
# for both names in the script's folder and on its search path; the library
# keeps needing libtravex.so, which the loader takes from the machine.
file(CONFIGURE OUTPUT ${debian_folder}/libzel2.so CONTENT
"/* GNU ld script
   zel2, and the transport's link-time stand-in, as needed: libzel2.so.@PROJECT_VERSION_MAJOR@
   needs libtravex.so, which the machine brings at run time, if at all. */
INPUT ( libzel2.so.@PROJECT_VERSION_MAJOR@ AS_NEEDED ( zel2/link/libtravex.so ) )
" @ONLY)
install(FILES ${debian_folder}/libzel2.so DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# The exports' man pages (man3/ReadVarH.3, ...), made from docs/reference.md
# at build time and dated with the sources' time stamp.
set(zel2_man3 ${PROJECT_BINARY_DIR}/man3)
add_custom_command(OUTPUT ${zel2_man3}/pages.txt
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${zel2_man3}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/docs/reference.md -DOUTPUT=${zel2_man3}
            -DVERSION=${PROJECT_VERSION} -DEPOCH=${ZEL2_SOURCE_DATE_EPOCH}
            -P ${CMAKE_CURRENT_LIST_DIR}/manpages.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/reference.md ${CMAKE_CURRENT_LIST_DIR}/manpages.cmake
    COMMENT "Section 3 man pages from docs/reference.md"
    VERBATIM)
add_custom_target(zel2_man3 ALL DEPENDS ${zel2_man3}/pages.txt)
install(DIRECTORY ${zel2_man3}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development
    FILES_MATCHING PATTERN "*.3")
