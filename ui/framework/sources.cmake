list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bold_static.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_routines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/property_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qn_dlg_base.cpp)
