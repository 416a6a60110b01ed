# The upgrade dialog's behaviour, its description and where its windows are placed, free of
# any toolkit: a library that the Qt dialog (ui/) and the native Windows one (ui/win32/) link,
# tested on its own with a recording view. It names the reader's classes but links none of
# them: the dialog module takes those from the executable.
add_library(velquin_dialog_behaviour STATIC
  ${CMAKE_CURRENT_LIST_DIR}/centre_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_description.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/velquin_dlg_behaviour.cpp
)
target_include_directories(velquin_dialog_behaviour PUBLIC ${CMAKE_SOURCE_DIR})

if(BUILD_TESTING)
  velquin_add_test(dialog_behaviour_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/velquin_dlg_behaviour_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/centre_window_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/dialog_description_test.cpp
    LIBS velquin_dialog_behaviour velquin_reader velquin_sim velquin_firmware
    LABELS tsan)
  # The native template cannot read the description; its test holds the two together.
  target_compile_definitions(dialog_behaviour_test PRIVATE
    VELQUIN_DIALOG_RC="${CMAKE_CURRENT_LIST_DIR}/win32/velquin_dialog.rc")
endif()
