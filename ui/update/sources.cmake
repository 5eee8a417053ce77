list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/update_now_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_now_texts.cpp)
