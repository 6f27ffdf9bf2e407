# The portable archive: bin/ holds the executable (and, on Windows, the DLLs, Qt's plugins and
# translations that cmake/windows_deploy.cmake adds to the install); share/<name>/ holds the
# shipped data files, which the program finds as its resource directory. The first start
# copies config.json into bin/.
if(UNIX AND NOT APPLE)
    install(FILES resources/linux/${APP_NAME}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES resources/logo_icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
            RENAME ${APP_NAME}.png)
    # The smaller hicolor sizes, scaled from the 256 x 256 icon by a tool the build makes with Qt.
    set(KORVEL_ICON_SIZES 16 22 24 32 48 64 128)
    set(_icons_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
    set(_icons)
    foreach(size ${KORVEL_ICON_SIZES})
        list(APPEND _icons ${_icons_dir}/${size}x${size}/apps/${APP_NAME}.png)
    endforeach()
    add_executable(scale_icon resources/linux/scale_icon.cpp)
    target_link_libraries(scale_icon PRIVATE Qt5::Gui)
    set_target_properties(scale_icon PROPERTIES AUTOMOC OFF)
    add_custom_command(OUTPUT ${_icons}
        COMMAND scale_icon ${CMAKE_CURRENT_SOURCE_DIR}/resources/logo_icon.png ${_icons_dir}
                ${APP_NAME} ${KORVEL_ICON_SIZES}
        DEPENDS scale_icon ${CMAKE_CURRENT_SOURCE_DIR}/resources/logo_icon.png
        COMMENT "Scaling the desktop icon to ${KORVEL_ICON_SIZES}" VERBATIM)
    add_custom_target(icons ALL DEPENDS ${_icons})
    install(DIRECTORY ${_icons_dir}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    # The archive's programs without their debug information, as the Debian package's.
    set(CPACK_STRIP_FILES TRUE)
endif()

set(CPACK_PACKAGE_NAME ${APP_NAME})
set(CPACK_PACKAGE_VENDOR "${VENDOR_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration tool for the KORVEL 4-20 mA temperature transmitter")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
    set(CPACK_PACKAGE_FILE_NAME "${APP_NAME}-${PROJECT_VERSION}-win64")
else()
    set(CPACK_PACKAGE_FILE_NAME "${APP_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
endif()
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

if(WIN32)
    # At the top of the folder, in the ZIP and the installed program alike: the quick start (in
    # Windows' line endings), and NOTICE.txt with licenses/, which scripts/build-windows gathers
    # from the sources it builds the libraries from.
    configure_file(resources/windows/QUICKSTART.txt.in ${CMAKE_CURRENT_BINARY_DIR}/QUICKSTART.txt
                   @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QUICKSTART.txt DESTINATION .)
    set(KORVEL_NOTICES_DIR "" CACHE PATH
        "Folder with NOTICE.txt and licenses/ for the Windows package (scripts/build-windows makes it)")
    if(KORVEL_NOTICES_DIR)
        install(DIRECTORY ${KORVEL_NOTICES_DIR}/ DESTINATION .)
        # The installer's licence page: VORNAK's terms, then NOTICE.txt (build-windows writes it).
        set(KORVEL_LICENSE_PAGE "" CACHE FILEPATH "The installer's licence page (default: NOTICE.txt)")
        if(KORVEL_LICENSE_PAGE)
            set(CPACK_RESOURCE_FILE_LICENSE ${KORVEL_LICENSE_PAGE})
        else()
            set(CPACK_RESOURCE_FILE_LICENSE ${KORVEL_NOTICES_DIR}/NOTICE.txt)
        endif()
    else()
        message(WARNING "KORVEL_NOTICES_DIR is not set: the package has no NOTICE.txt nor licenses/")
    endif()

    # The installer (cpack -G NSIS): CPack's NSIS generator with the template in cmake/nsis/,
    # which installs per user without administrator rights by default, or for all users.
    set(CPACK_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake/nsis)
    # The installer's file name (-setup.exe) differs from the ZIP's.
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/nsis/cpack_per_generator.cmake)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "KORVEL Configurator")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${APP_NAME})
    set(CPACK_NSIS_PACKAGE_NAME "KORVEL Transmitter Configurator")
    set(CPACK_NSIS_DISPLAY_NAME "KORVEL Transmitter Configurator")
    set(CPACK_NSIS_MUI_ICON ${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/korvel-configurator.ico)
    set(CPACK_NSIS_MUI_UNIICON ${CMAKE_CURRENT_SOURCE_DIR}/resources/windows/korvel-configurator.ico)
    set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
    set(CPACK_NSIS_CONTACT "${VENDOR_EMAIL}")
    set(CPACK_NSIS_URL_INFO_ABOUT "http://${VENDOR_SITE}")
    # Values of the template of its own (CPack hands every CPACK_ variable to the template).
    # The program is bin\<name>.exe, its shipped data share\<name>\ (as above).
    set(CPACK_KORVEL_SHORTCUT "KORVEL Configurator")
    set(CPACK_KORVEL_PHONE "${VENDOR_PHONE}")
endif()
include(CPack)
