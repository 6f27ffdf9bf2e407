# The Debian package (scripts/build-deb): what Debian asks of a package beside the programs
# (manual pages, AppStream metainfo, copyright, changelog) and the control fields.
#
# packaging.cmake has already written CPack's configuration when this file is read, so the DEB
# settings go into a file of their own that cpack reads at package time:
#   cpack -G DEB -D CPACK_PROJECT_CONFIG_FILE=<build>/CPackDebConfig.cmake
if(NOT UNIX OR APPLE)
    return()
endif()

set(_deb_src ${CMAKE_CURRENT_SOURCE_DIR}/resources/linux)
set(_deb_out ${CMAKE_CURRENT_BINARY_DIR}/deb)
set(_deb_doc ${CMAKE_INSTALL_DATADIR}/doc/${APP_NAME})
set(KORVEL_METAINFO_ID example.vornak.korvel_configurator)

# The package's version is the changelog's, as dpkg takes it; its upstream part must be the
# project's, checked when the package is made so that a build is never stopped by it.
file(STRINGS ${_deb_src}/changelog _deb_top LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_deb_src}/changelog)
if(_deb_top MATCHES "^${APP_NAME} \\(([^)-]+)-([^)]+)\\)")
    set(KORVEL_DEB_UPSTREAM ${CMAKE_MATCH_1})
    set(KORVEL_DEB_REVISION ${CMAKE_MATCH_2})
else()
    set(KORVEL_DEB_UPSTREAM "")
    set(KORVEL_DEB_REVISION "")
endif()

# Compressed as Debian's tools do it (-n: no name or time in the header, so rebuilds agree).
find_program(KORVEL_GZIP gzip)
function(_deb_gzip source target)
    execute_process(COMMAND ${KORVEL_GZIP} -9nc ${source} OUTPUT_FILE ${target}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${source}: ${rc}")
    endif()
endfunction()
file(MAKE_DIRECTORY ${_deb_out})
foreach(page korvel-configurator korvel-cli)
    configure_file(${_deb_src}/${page}.1 ${_deb_out}/${page}.1 @ONLY)
    _deb_gzip(${_deb_out}/${page}.1 ${_deb_out}/${page}.1.gz)
endforeach()
_deb_gzip(${_deb_src}/changelog ${_deb_out}/changelog.Debian.gz)

# In every Linux package, the archive too.
install(FILES ${_deb_out}/korvel-configurator.1.gz ${_deb_out}/korvel-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_deb_src}/${KORVEL_METAINFO_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_deb_src}/copyright DESTINATION ${_deb_doc})
# Debian's own: only the DEB generator installs this component (see below).
install(FILES ${_deb_out}/changelog.Debian.gz ${_deb_src}/README.Debian
        DESTINATION ${_deb_doc} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${_deb_src}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${APP_NAME} COMPONENT debian EXCLUDE_FROM_ALL)

# config.json is the package's configuration file in /etc (a conffile): the administrator edits
# it, and dpkg keeps the edit on upgrade. The programs read it there (app/paths.cpp). The maintainer
# scripts carry an edit of the file in /usr/share, where 1.0.0-1 had it, over to /etc.
set(KORVEL_DEB_CONFFILE /etc/${APP_NAME}/config.json)
file(WRITE ${_deb_out}/conffiles "${KORVEL_DEB_CONFFILE}\n")
foreach(script preinst postinst postrm)
    configure_file(${_deb_src}/${script} ${_deb_out}/${script} @ONLY)
endforeach()

# Run by cpack on the staged files. config.json goes from the resource directory to /etc. Plain
# strip (CPACK_STRIP_FILES) keeps the .comment and .note sections, which dh_strip removes and
# lintian asks to remove.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/CPackDebStage.cmake @ONLY CONTENT [=[
set(_staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(MAKE_DIRECTORY "${_staged}/etc/@APP_NAME@")
file(RENAME "${_staged}/usr/share/@APP_NAME@/config.json" "${_staged}@KORVEL_DEB_CONFFILE@")
file(GLOB _programs "${_staged}/usr/bin/*")
foreach(program IN LISTS _programs)
    execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note
                            "${program}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "strip ${program}: ${rc}")
    endif()
endforeach()
]=])

file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/CPackDebConfig.cmake @ONLY CONTENT [=[
if(CPACK_GENERATOR STREQUAL "DEB")
    if(NOT "@KORVEL_DEB_UPSTREAM@" STREQUAL "@PROJECT_VERSION@")
        message(FATAL_ERROR "resources/linux/changelog's top entry is version "
                "'@KORVEL_DEB_UPSTREAM@-@KORVEL_DEB_REVISION@', the project's is @PROJECT_VERSION@: "
                "add an entry for @PROJECT_VERSION@")
    endif()
    # Every install rule, and the Debian-only files besides.
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "@CMAKE_BINARY_DIR@;@PROJECT_NAME@;ALL;/;@CMAKE_BINARY_DIR@;@PROJECT_NAME@;debian;/")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_NAME @APP_NAME@)
    set(CPACK_DEBIAN_PACKAGE_VERSION @KORVEL_DEB_UPSTREAM@)
    # cpack -D KORVEL_DEB_VERSION_SUFFIX=+x1 makes a later version of the same build, which
    # scripts/build-deb --check upgrades to.
    set(CPACK_DEBIAN_PACKAGE_RELEASE "@KORVEL_DEB_REVISION@${KORVEL_DEB_VERSION_SUFFIX}")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "@VENDOR_NAME@ <@VENDOR_EMAIL@>")
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://@VENDOR_SITE@")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
        "@_deb_out@/conffiles;@_deb_out@/preinst;@_deb_out@/postinst;@_deb_out@/postrm")
    # The Qt and libmodbus packages the binaries link, as dpkg-shlibdeps finds them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The history of saves is a SQLite file through Qt SQL's driver, a plugin dpkg-shlibdeps
    # cannot see; a plant's shared history on PostgreSQL needs the other driver.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt5sql5-sqlite)
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS libqt5sql5-psql)
    # Qt's own texts (dialog buttons) in Portuguese and Spanish, which the window loads.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qttranslations5-l10n)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
    set(CPACK_STRIP_FILES TRUE)
    set(CPACK_PRE_BUILD_SCRIPTS @CMAKE_CURRENT_BINARY_DIR@/CPackDebStage.cmake)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"KORVEL Transmitter Configurator finds VORNAK's KORVEL 4-20 mA temperature
transmitter on a serial line (an RS-485 adapter) or behind an Ethernet
gateway (Modbus TCP, or RTU over TCP), reads its sensor type, its range and
the temperature over Modbus, and writes a new sensor type and range, reading
them back to confirm what the transmitter holds. Every save is kept on
record. A line monitor shows every frame, and a live view draws the
temperature as a trend. The texts are in Portuguese, English and Spanish.

The package holds the window program korvel-configurator and the command-line
tool korvel-cli, which does the same from scripts and configures a batch of
transmitters from a plan file with a report.

Serial ports belong to the group dialout: add each operator to it
(sudo adduser OPERATOR dialout) and log in again, or the port cannot be
opened. README.Debian says more.")
endif()
]=])
