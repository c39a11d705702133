# The documentation of each Debian package, in /usr/share/doc/<package>/ as
# policy wants it: the machine-readable copyright (which holds the licence)
# and the changelog, made from CHANGELOG.md and compressed with gzip -9n (no
# name, no time stamp). The library's package also has the README.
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
    list(APPEND zel2_doc_components tools)
    list(APPEND zel2_doc_packages zel2)
endif()
foreach(component package IN ZIP_LISTS zel2_doc_components zel2_doc_packages)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${debian_folder}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzel2-${PROJECT_VERSION_MAJOR} COMPONENT runtime)
