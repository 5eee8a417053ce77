list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/manage_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modeless_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quendra_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet_create.cpp)
