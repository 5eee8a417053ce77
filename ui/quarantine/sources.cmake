list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/quarantine_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quarantine_viewer_dlg.cpp)
