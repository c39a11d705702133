# Release packages with CPack (scripts/package makes them all):
#  - Linux: Debian packages, one per install component: libzel2-0 (the shared
#    library), libzel2host0 (the host-side layer, libzel2host.so.0),
#    libzel2-dev (the headers, libzel2.so and libzel2host.so, CMake and
#    pkg-config files, the transport's link-time stand-in) and zel2 (the
#    command-line tool, its man page, the simulator and the tracer);
#  - Windows: one zip of the whole install, per bitness (scripts/package makes
#    its zips from the install itself, the debug files in a zip apart);
#  - the source archive (package_source), the tracked files of the tree
#    (scripts/package packs it itself, reproducibly).
set(CPACK_PACKAGE_NAME zel2)
set(CPACK_PACKAGE_VENDOR "the zel2 developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

# ---- Source archive ------------------------------------------------------------------
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME zel2-${PROJECT_VERSION})
# scripts/package hands CPack the tracked files of a checkout (see
# cpack_options.cmake); otherwise the tree, without build trees, the repository
# and editor or tool leftovers.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)
set(CPACK_SOURCE_IGNORE_FILES
    "/build/" "/\\\\.git/" "/\\\\.git$" "/\\\\.venv/" "/__pycache__/" "\\\\.pyc$" "/\\\\.cache/"
    "/CMakeUserPresets\\\\.json$" "~$" "\\\\.swp$" "/zel2-sim/")

if(WIN32)
    # ---- Windows: the install as a zip ------------------------------------------------
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    if(ZEL2_STDCALL_DECORATED)
        set(bitness x86)
    else()
        set(bitness x64)
    endif()
    set(CPACK_PACKAGE_FILE_NAME zel2-${PROJECT_VERSION}-windows-${bitness})
    # Every component in the one archive; the install strips the binaries itself.
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
    set(CPACK_STRIP_FILES OFF)
else()
    # ---- Debian packages ----------------------------------------------------------------
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL runtime host development tools)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL2_PACKAGE_CONTACT}")
    # ZEL2_PACKAGE_CONTACT: cmake/debian/install.cmake, which also names it in the changelog.
    set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
    # Multi-Arch, which CPack does not write, is added by scripts/package
    # (finish_debs in scripts/lib/release.sh).
    set(CPACK_STRIP_FILES ON)
    # Each package's description starts with its own summary line; CPack adds
    # the common summary only when it differs from its default.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzel2-0)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${PROJECT_DESCRIPTION}
zel2 is the library a host application loads to work with a numerical
controller: variables, tool data, PLC ladder variables, services, and
part-program transfers. It needs the transport library libtravex.so, which
comes with the machine and is not packaged here.")
    set(CPACK_DEBIAN_HOST_PACKAGE_NAME libzel2host${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_HOST_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "libzel2-${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_HOST_DESCRIPTION "${PROJECT_DESCRIPTION} (safe file transfers)
zel2host is the layer over the zel2 library that a host calls for file
transfers: it backs up the controller's copy of a program before a download,
reads the program back to verify it, and settles a failed or stopped download
by what it reads back, restoring or deleting only on evidence. Uploads go
through a private part file. The command-line tool and the bindings use it.")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzel2-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
        "libzel2-${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libzel2host${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${PROJECT_DESCRIPTION} (development files)
The headers zel2.h and zel2host.h, the links to libzel2.so and libzel2host.so,
the CMake package (find_package(zel2): zel2::zel2 and zel2::zel2host) and the
pkg-config files zel2.pc and zel2host.pc. A host links without the transport:
the linker checks libzel2.so's needs against a stand-in for libtravex.so in a
private folder, which is never loaded.")
    set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zel2)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
        "libzel2-${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libzel2host${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
    set(CPACK_DEBIAN_TOOLS_DESCRIPTION "${PROJECT_DESCRIPTION} (command-line tool)
The zel2 tool makes the library's calls from the command line: identification,
PLC and NC commands, directory, delete, memory, blocks, downloads and uploads.
With it come the controller simulator and the tracing transport, each a
libtravex.so in a private folder: zel2 --sim uses the simulator.")

    # Dependencies from the binaries' needs, and a shlibs file for each
    # library (libzel2.so.0, libzel2host.so.0).
    # The transport comes with the machine: its stand-in in the build tree lets
    # the scan resolve libtravex.so as a private library, for which it asks no
    # package.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/cmake/travex-link ${PROJECT_BINARY_DIR})
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

    # Each library's control files beside its shlibs file: its symbols, each
    # with the version that brought it (dpkg-gensymbols checks the list
    # against the library, scripts/package), and a trigger for ldconfig in
    # place of maintainer scripts. CPack writes a postinst and a postrm that
    # call ldconfig unless this list names both; named here and never made,
    # they keep it from doing so (the package checks look for no scripts).
    set(debian_library_components RUNTIME HOST)
    set(debian_library_packages ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} ${CPACK_DEBIAN_HOST_PACKAGE_NAME})
    foreach(component package IN ZIP_LISTS debian_library_components debian_library_packages)
        string(TOLOWER ${component} folder)
        set(debian_control ${PROJECT_BINARY_DIR}/debian/control-${folder})
        configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/${package}.symbols ${debian_control}/symbols COPYONLY)
        configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/triggers ${debian_control}/triggers COPYONLY)
        set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA
            ${debian_control}/symbols ${debian_control}/triggers ${debian_control}/postinst ${debian_control}/postrm)
    endforeach()
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
