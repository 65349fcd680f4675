# The resources that every Windows program carries: the program's icon (written at build
# time by the app_ico target of src/ui/paint) and its version.
#   vx_windows_resources(TARGET RC_FILE [EXTRA_FILES_THE_RC_READS...])
# RC_FILE defines VX_FILE_DESCRIPTION, VX_INTERNAL_NAME and VX_ORIGINAL_FILENAME and includes
# platform/win32/ProgramResources.rc.
set(VX_APP_ICO ${PROJECT_BINARY_DIR}/icons/vxprog.ico)

# The version's four parts (a missing part counts as 0).
foreach(part MAJOR MINOR PATCH TWEAK)
  set(vx_rc_version_${part} "${PROJECT_VERSION_${part}}")
  if(vx_rc_version_${part} STREQUAL "")
    set(vx_rc_version_${part} 0)
  endif()
endforeach()
set(vx_rc_version "${vx_rc_version_MAJOR}.${vx_rc_version_MINOR}.${vx_rc_version_PATCH}.${vx_rc_version_TWEAK}")

function(vx_windows_resources target rc)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES
    COMPILE_DEFINITIONS "VX_VERSION_MAJOR=${vx_rc_version_MAJOR};VX_VERSION_MINOR=${vx_rc_version_MINOR};VX_VERSION_PATCH=${vx_rc_version_PATCH};VX_VERSION_TWEAK=${vx_rc_version_TWEAK};VX_VERSION_DOTTED=${vx_rc_version}"
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/src/platform/win32/ProgramResources.rc;${VX_APP_ICO};${ARGN}")
  # The resource compiler finds the shared part under src and the icon file on these paths.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/icons)
  add_dependencies(${target} app_ico)
endfunction()
