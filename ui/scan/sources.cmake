list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/progress_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scan_progress_dlg.cpp)
