# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE, set in cmake/packaging.cmake):
# the installer is korvel-configurator-<version>-win64-setup.exe, beside the ZIP of the same name,
# and installs the folder's content (the ZIP's top folder is the ZIP's alone).
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
