list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/progress_text.cpp)
