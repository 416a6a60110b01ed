# The upgrade dialog's behaviour and where its windows are placed, free of any toolkit:
# compiled into the Qt dialog (ui/) and into the native Windows one (ui/win32/), and tested on
# its own with a recording view.
set(VELQUIN_DIALOG_BEHAVIOUR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/centre_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/velquin_dlg_behaviour.cpp
)

if(BUILD_TESTING)
  velquin_add_test(dialog_behaviour_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/velquin_dlg_behaviour_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/centre_window_test.cpp
      ${VELQUIN_DIALOG_BEHAVIOUR_SOURCES}
    LIBS velquin_reader velquin_sim velquin_firmware
    LABELS tsan)
  target_include_directories(dialog_behaviour_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()
