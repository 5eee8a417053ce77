list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/about_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_scan_options_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/option_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_hub_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_options_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_options_dlg.cpp)
