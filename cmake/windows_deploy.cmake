# Deployment of the Windows build, done by the install step itself so that CPack packs it:
# beside the executables in bin/ the DLLs they load (Qt, libmodbus, the compiler's runtime),
# Qt's platform plugin and Windows style, Qt's own pt/es translations in bin/translations and
# a qt.conf that makes bin/ Qt's prefix (so that Qt finds that folder on any machine).
#
# MinGW (cross or native): the DLLs are found by reading the import tables with objdump.
# MSVC: windeployqt does the same job (the vcpkg path in README; not tried here).

set(QT_BIN_DIR "")
get_target_property(_qtcore_dll Qt5::Core IMPORTED_LOCATION_RELEASE)
if(NOT _qtcore_dll)
    get_target_property(_qtcore_dll Qt5::Core LOCATION)
endif()
get_filename_component(QT_BIN_DIR "${_qtcore_dll}" DIRECTORY)

# Qt's translations that match the program's languages (pt, es; English needs none): only
# qtbase's, the one catalogue the window loads (MainWindow::load_qt_texts).
set(QT_TRANSLATIONS_SOURCE "" CACHE PATH "Folder with Qt's .qm files (qtbase_es.qm ...)")
if(NOT QT_TRANSLATIONS_SOURCE)
    foreach(_dir "${QT_BIN_DIR}/../translations" "${QT_BIN_DIR}/../translations/qt5" /usr/share/qt5/translations)
        if(EXISTS "${_dir}/qtbase_es.qm")
            get_filename_component(QT_TRANSLATIONS_SOURCE "${_dir}" ABSOLUTE)
            break()
        endif()
    endforeach()
endif()
set(QT_TRANSLATION_FILES qtbase_pt_BR.qm qtbase_es.qm)

# Plugins the program loads at run time.
set(_plugins "")
foreach(_plugin Qt5::QWindowsIntegrationPlugin Qt5::QWindowsVistaStylePlugin)
    if(TARGET ${_plugin})
        list(APPEND _plugins ${_plugin})
    endif()
endforeach()
if(NOT TARGET Qt5::QWindowsIntegrationPlugin)
    message(FATAL_ERROR "Qt has no windows platform plugin (Qt5::QWindowsIntegrationPlugin)")
endif()
install(FILES $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
if(TARGET Qt5::QWindowsVistaStylePlugin)
    install(FILES $<TARGET_FILE:Qt5::QWindowsVistaStylePlugin> DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
endif()

if(QT_TRANSLATIONS_SOURCE)
    foreach(_qm ${QT_TRANSLATION_FILES})
        if(EXISTS "${QT_TRANSLATIONS_SOURCE}/${_qm}")
            install(FILES "${QT_TRANSLATIONS_SOURCE}/${_qm}" DESTINATION ${CMAKE_INSTALL_BINDIR}/translations)
        else()
            message(WARNING "Qt translation ${_qm} not in ${QT_TRANSLATIONS_SOURCE}")
        endif()
    endforeach()
else()
    message(WARNING "Qt's translations not found (QT_TRANSLATIONS_SOURCE): the package has none")
endif()

# Qt reads qt.conf beside the executable; relative paths are taken from that folder.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/qt.conf "[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qt.conf DESTINATION ${CMAKE_INSTALL_BINDIR})

if(MINGW)
    # Folders where the DLLs may be found: Qt's, libmodbus's, the runtime's, the prefixes'.
    set(_dirs "${QT_BIN_DIR}" ${MINGW_RUNTIME_DIRS})
    foreach(_prefix ${CMAKE_PREFIX_PATH} ${WINDOWS_DEPS_PREFIXES} ${LIBMODBUS_PREFIX})
        list(APPEND _dirs "${_prefix}/bin")
    endforeach()
    if(NOT CMAKE_CROSSCOMPILING)
        # A native MinGW: the compiler's own folder holds the runtime DLLs.
        get_filename_component(_cc_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
        list(APPEND _dirs "${_cc_dir}")
    endif()
    list(REMOVE_DUPLICATES _dirs)
    find_program(DEPLOY_OBJDUMP NAMES ${CMAKE_OBJDUMP} objdump REQUIRED)
    install(CODE "
        cmake_policy(PUSH)
        cmake_policy(VERSION 3.16)
        set(DEPLOY_OBJDUMP \"${DEPLOY_OBJDUMP}\")
        set(DEPLOY_STRIP \"${CMAKE_STRIP}\")
        set(DEPLOY_DIRS \"${_dirs}\")
        set(DEPLOY_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        include(\"${CMAKE_CURRENT_LIST_DIR}/windows_deploy_dlls.cmake\")
        cmake_policy(POP)
    ")
else()
    # vcpkg keeps windeployqt (port qt5-tools) among its tools, not beside the DLLs.
    find_program(WINDEPLOYQT windeployqt HINTS "${QT_BIN_DIR}" "${QT_BIN_DIR}/../tools/qt5/bin" REQUIRED)
    install(CODE "
        file(GLOB _exes \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/*.exe\")
        foreach(_exe \${_exes})
            execute_process(COMMAND \"${WINDEPLOYQT}\" --release --no-translations
                                    --no-opengl-sw --no-system-d3d-compiler \"\${_exe}\"
                            RESULT_VARIABLE _rc)
            if(NOT _rc EQUAL 0)
                message(FATAL_ERROR \"windeployqt failed for \${_exe}\")
            endif()
        endforeach()
    ")
    # libmodbus from vcpkg is a DLL beside Qt's; the C++ runtime comes with the system's
    # redistributable, which InstallRequiredSystemLibraries adds.
    if(TARGET modbus)
        install(FILES $<TARGET_FILE:modbus> DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
    include(InstallRequiredSystemLibraries)
endif()

# Authenticode signatures (scripts/build-windows --sign): both executables, signed in the install
# step after the stripping above, so that the ZIP and the installer pack signed files; the
# installer and its uninstaller as makensis writes them (the template's !finalize and
# !uninstfinalize, handed the command through CPACK_KORVEL_SIGN). scripts/sign-windows runs
# osslsigncode and reads the certificate's password from KORVEL_SIGN_PASSWORD at build time:
# neither the cache nor CPack's files hold it.
set(KORVEL_SIGN_CERT "" CACHE FILEPATH "Authenticode certificate (.pfx) to sign the programs and the installer with")
set(KORVEL_SIGN_TIMESTAMP "" CACHE STRING "RFC 3161 timestamp server for the signatures (empty: none)")
if(KORVEL_SIGN_CERT)
    get_filename_component(_sign_script "${CMAKE_CURRENT_LIST_DIR}/../scripts/sign-windows" ABSOLUTE)
    set(_sign_args --cert "${KORVEL_SIGN_CERT}" --cache "${CMAKE_BINARY_DIR}/signed"
        --name "KORVEL Transmitter Configurator" --url "https://${VENDOR_SITE}")
    if(KORVEL_SIGN_TIMESTAMP)
        list(APPEND _sign_args --timestamp "${KORVEL_SIGN_TIMESTAMP}")
    endif()
    # One command of the build's own, so that the install step and makensis hand over a path
    # alone (CPack would split a command line with its arguments).
    set(KORVEL_SIGN_COMMAND "${CMAKE_BINARY_DIR}/sign-windows")
    set(_line "exec '${_sign_script}'")
    foreach(_arg ${_sign_args})
        string(APPEND _line " '${_arg}'")
    endforeach()
    file(WRITE "${KORVEL_SIGN_COMMAND}"
        "#!/bin/sh\n# Written by cmake/windows_deploy.cmake: scripts/sign-windows with this build's certificate.\n${_line} \"$@\"\n")
    file(CHMOD "${KORVEL_SIGN_COMMAND}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
    install(CODE "
        execute_process(COMMAND \"${KORVEL_SIGN_COMMAND}\"
                                \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${APP_NAME}.exe\"
                                \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/korvel-cli.exe\"
                        RESULT_VARIABLE _rc)
        if(NOT _rc EQUAL 0)
            message(FATAL_ERROR \"signing the executables failed\")
        endif()
    ")
    set(CPACK_KORVEL_SIGN "${KORVEL_SIGN_COMMAND}")
endif()
