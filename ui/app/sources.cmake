list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/my_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quen_ui.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_event_manager.cpp)
