list(APPEND QNZ_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/alert_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quarantine_alerts.cpp)
