list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/list_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/malware_list_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/malware_list_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_cursor.cpp)
