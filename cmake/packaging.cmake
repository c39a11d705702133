# Release packages with CPack: a Windows zip of the whole install, per
# bitness, and the source archive (package_source). scripts/package makes the
# release artefacts itself, reproducibly: the zips from the install (the
# debug files in a zip apart), the source archive from the tracked files of
# the tree, and the Debian packages with dpkg-buildpackage and
# packaging/debian (libzel2-0, libzel2host0, libzel2-dev, zel2-sim, zel2).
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
    # The Debian packages are built the Debian way, from the source archive
    # with packaging/debian (scripts/package); cpack makes a plain archive of
    # the install.
    set(CPACK_GENERATOR TXZ)
endif()

include(CPack)
