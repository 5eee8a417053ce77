list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/html_escaped_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/malware_notification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/malware_notifier_wnd.cpp)
