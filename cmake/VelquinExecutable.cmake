# velquin_add_executable(NAME [IMAGE file] [OUTPUT_DIRECTORY dir])
# The tool with a firmware image embedded as resource BIN/136. Without IMAGE the
# executable carries no image (used to test a start-up without one). On Windows it is a
# GUI-subsystem program with the manifest and the version resource of app/velquin.rc, and
# with the native dialog and its resources where that is built.
function(velquin_add_executable name)
  cmake_parse_arguments(E "" "IMAGE;OUTPUT_DIRECTORY" "" ${ARGN})
  add_executable(${name} ${CMAKE_SOURCE_DIR}/app/main.cpp)
  target_link_libraries(${name} PRIVATE velquin_app)
  if(WIN32)
    set(rc ${CMAKE_SOURCE_DIR}/app/velquin.rc)
    if(DEFINED E_IMAGE)
      # The image joins app/velquin.rc in one resource script: the linker cannot merge a
      # second resource section that holds an empty resource, and drops it unsaid.
      get_filename_component(VELQUIN_RESOURCE_FILE "${E_IMAGE}" ABSOLUTE)
      set(image_rc ${CMAKE_BINARY_DIR}/generated/${name}_image.rc)
      configure_file(${CMAKE_SOURCE_DIR}/firmware/image.rc.in ${image_rc} @ONLY)
      set(rc ${CMAKE_BINARY_DIR}/generated/${name}.rc)
      file(CONFIGURE OUTPUT ${rc} CONTENT "#include \"app/velquin.rc\"\n#include \"@image_rc@\"\n" @ONLY)
      set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
        "${VELQUIN_RESOURCE_FILE};${CMAKE_SOURCE_DIR}/app/velquin.rc;${CMAKE_SOURCE_DIR}/app/velquin.manifest")
    endif()
    target_sources(${name} PRIVATE ${rc})
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  else()
    # The dialog module (ui/dialog_module.h) carries no reader or platform code of its own:
    # it binds to the executable's. So the executable holds the whole reader and platform
    # libraries, also the parts that only the dialog calls (the worker, the termination hold),
    # and exports exactly the symbols that the module takes from it (DialogModuleExports.cmake).
    set(exports ${CMAKE_BINARY_DIR}/generated/velquin_dialog_exports.list)
    if(NOT TARGET velquin_dialog_exports)
      add_custom_command(
        OUTPUT ${exports}
        COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:velquin_dialog>
                -DOUTPUT=${exports} -P ${CMAKE_SOURCE_DIR}/cmake/DialogModuleExports.cmake
        DEPENDS velquin_dialog ${CMAKE_SOURCE_DIR}/cmake/DialogModuleExports.cmake
        COMMENT "Listing the symbols the dialog module takes from the executable"
        VERBATIM)
      add_custom_target(velquin_dialog_exports DEPENDS ${exports})
    endif()
    add_dependencies(${name} velquin_dialog_exports)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports})
    target_link_options(${name} PRIVATE
      "LINKER:--whole-archive,$<TARGET_FILE:velquin_reader>,$<TARGET_FILE:velquin_platform>,--no-whole-archive"
      "LINKER:--dynamic-list=${exports}")
  endif()
  if(TARGET velquin_win32_dialog)
    # The dialog's code comes with velquin_app; its templates, string and icon with
    # app/velquin.rc.
    target_compile_definitions(${name} PRIVATE VELQUIN_WITH_WIN32_DIALOG=1)
    get_target_property(dialog_resources velquin_win32_dialog VELQUIN_RESOURCE_FILES)
    set_property(SOURCE ${rc} TARGET_DIRECTORY ${name} APPEND PROPERTY OBJECT_DEPENDS
      ${dialog_resources})
  endif()
  if(DEFINED E_IMAGE AND NOT WIN32)
    velquin_embed_resources(${name} ${E_IMAGE})
  endif()
  if(DEFINED E_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${E_OUTPUT_DIRECTORY})
  endif()
  # The executable finds its companions in its own directory, never through build paths.
  set_target_properties(${name} PROPERTIES SKIP_BUILD_RPATH ON)
endfunction()
