# The portable archive: bin/ holds the executable (and, on Windows, the DLLs, Qt's plugins and
# translations that cmake/windows_deploy.cmake adds to the install); share/<name>/ holds the
# shipped data files, which the program finds as its resource directory. The first start
# copies config.json into bin/.
if(UNIX AND NOT APPLE)
    install(FILES resources/linux/${APP_NAME}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES resources/logo_icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
            RENAME ${APP_NAME}.png)
endif()

set(CPACK_PACKAGE_NAME ${APP_NAME})
set(CPACK_PACKAGE_VENDOR "VORNAK")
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
include(CPack)
