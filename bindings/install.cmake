# The bindings a Windows host takes from the zip: the Pascal units and the VBA module, under bindings/. Included
# by the top-level install rules of a Windows build (the zip holds every component).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/pascal/zel2.pas ${CMAKE_CURRENT_LIST_DIR}/pascal/zel2link.pas
    DESTINATION bindings/pascal COMPONENT development)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vba/zel2.bas DESTINATION bindings/vba COMPONENT development)
