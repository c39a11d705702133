# Read by cpack when it runs, once per generator. A source package takes its
# files from $ZEL2_SOURCE_TREE when that is set: scripts/package puts the
# tracked files of a checkout there, so that nothing else of the tree ships.
if(CPACK_INSTALLED_DIRECTORIES AND DEFINED ENV{ZEL2_SOURCE_TREE})
    set(CPACK_INSTALLED_DIRECTORIES "$ENV{ZEL2_SOURCE_TREE};/")
endif()
