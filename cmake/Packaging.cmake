# Installing and packaging: `cmake --install` puts the programs, their manual pages and the
# README in the usual places (GNUInstallDirs); CPack makes a Debian package on Linux and a ZIP
# for Windows, each with the licence.

if(WIN32)
  # A ZIP to unpack anywhere: the programs beside their README and licence.
  install(TARGETS vestrel vestrel-decode vestrel-capture vestrel-hub RUNTIME DESTINATION .)
  # Wireshark's global Lua plugins and extcap folders are beside wireshark.exe: the user
  # copies civ.lua to plugins and vestrel-capture.exe to extcap (the README says how).
  install(FILES README.md LICENSE DESTINATION .)
  install(DIRECTORY docs DESTINATION .)
  if(TARGET civ_lua)
    install(FILES ${VESTREL_CIV_LUA} DESTINATION .)
  endif()
  # Wireshark's CI-V profile (colouring rules, columns), for the user's profiles folder.
  install(FILES wireshark/profile/colorfilters wireshark/profile/preferences wireshark/profile/recent
          DESTINATION wireshark-profile/CI-V)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "vestrel-${PROJECT_VERSION}-windows-x86_64")
else()
  install(TARGETS vestrel vestrel-decode vestrel-sim vestrel-capture vestrel-hub
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # vestrel-decode's modules for --serve and --mqtt, where the program looks for them.
  if(VESTREL_DECODE_MODULES)
    install(TARGETS ${VESTREL_DECODE_MODULES} LIBRARY DESTINATION ${VESTREL_MODULE_DIR})
  endif()
  # Wireshark's global Lua plugin folder and its extcap folder (tshark -G folders), where
  # every Wireshark user finds the dissector and the CI-V interfaces without configuring.
  install(FILES ${VESTREL_CIV_LUA} DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins)
  # A global configuration profile, CI-V, that every user can choose in Wireshark: the
  # dissector's colouring rules for jams, NG and warnings, and columns of the bus's bytes and
  # the answers' times.
  install(FILES wireshark/profile/colorfilters wireshark/profile/preferences wireshark/profile/recent
          DESTINATION ${CMAKE_INSTALL_DATADIR}/wireshark/profiles/CI-V)
  install(CODE "
    set(extcap \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/wireshark/extcap\")
    file(MAKE_DIRECTORY \"\${extcap}\")
    file(RELATIVE_PATH target \"/${CMAKE_INSTALL_LIBDIR}/wireshark/extcap\" \"/${CMAKE_INSTALL_BINDIR}/vestrel-capture\")
    file(CREATE_LINK \"\${target}\" \"\${extcap}/vestrel-capture\" SYMBOLIC)")
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DOCDIR})  # the README's links lead there
  # Debian keeps the licence in the copyright file, and manual pages and changelogs gzipped.
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(compressed)
  foreach(source man/vestrel.1 man/vestrel-decode.1 man/vestrel-sim.1 man/vestrel-capture.1
                 man/vestrel-hub.1 man/vestrel-station.8 packaging/debian/changelog)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
      COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/${source} > ${output}
      DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${output})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  set(pages ${compressed})
  list(FILTER pages INCLUDE REGEX "\\.1\\.gz$")
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/compressed/vestrel-station.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  install(FILES ${CMAKE_BINARY_DIR}/compressed/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The station's service: a systemd template unit, one instance per port, running the
  # wrapper that reads the settings. Where the unit and the settings go follows the prefix of
  # the install itself (cmake --install --prefix DIR): Debian's /lib/systemd/system and
  # /etc/vestrel for /usr, DIR/lib/systemd/system and DIR/etc/vestrel for any other DIR (for
  # its administrator to link), where the wrapper looks for them; and the unit names the
  # programs where they went.
  # The unit of this build tree, for the tests: the programs under the configured prefix.
  set(VESTREL_STATION_WRAPPER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vestrel/vestrel-station)
  set(VESTREL_RELEASE_PORT ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vestrel/vestrel-release-port)
  configure_file(packaging/station/vestrel-station@.service
                 ${CMAKE_BINARY_DIR}/station/vestrel-station@.service @ONLY)
  install(PROGRAMS packaging/station/vestrel-station DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vestrel)
  install(TARGETS vestrel-release-port RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vestrel)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(vestrel_root \"\")
    else()
      set(vestrel_root \"\${CMAKE_INSTALL_PREFIX}\")
    endif()
    set(vestrel_units \"\${vestrel_root}/lib/systemd/system\")
    set(VESTREL_STATION_WRAPPER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/vestrel/vestrel-station\")
    set(VESTREL_RELEASE_PORT \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/vestrel/vestrel-release-port\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/station/vestrel-station@.service\"
                   \"${CMAKE_BINARY_DIR}/station/installed/vestrel-station@.service\" @ONLY)
    file(INSTALL DESTINATION \"\${vestrel_units}\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/station/installed/vestrel-station@.service\")
    file(INSTALL DESTINATION \"\${vestrel_root}/etc/vestrel\" TYPE FILE
         FILES \"${CMAKE_SOURCE_DIR}/packaging/station/station.conf\")")

  set(CPACK_GENERATOR DEB)
  # The settings are the administrator's (a conffile); the maintainer scripts make the
  # service's user and tell systemd of the unit, as debhelper would.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles
      ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
      ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)  # postinst; dpkg-shlibdeps adds the libraries
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from dpkg-shlibdeps
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESTREL_PACKAGE_MAINTAINER}")
  # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Vestrel opens a serial port for its own exclusive use, never transmits,\n"
      "and prints every byte it receives as two hex digits, one line per CI-V\n"
      "message, until a key is pressed: it shows what logging programs,\n"
      "amplifiers and radios really say to each other on the bus.\n"
      ".\n"
      "vestrel-decode says what each frame of a listing means (frequencies,\n"
      "modes, levels, replies, collisions, unanswered requests), as text or as\n"
      "JSON Lines; vestrel-sim plays a CI-V bus on a pseudo-terminal;\n"
      "vestrel-capture records the bus as pcapng with each byte's time, and\n"
      "with the CI-V dissector it brings, Wireshark lists the serial ports\n"
      "as interfaces and shows every frame's meaning. vestrel-hub shares one\n"
      "radio's port among the station's programs, each answer to its asker.\n"
      ".\n"
      "The service vestrel-station@PORT publishes the radios' frequency, mode\n"
      "and PTT from a port's bus to an MQTT broker and to N1MM's RadioInfo.")
endif()

set(CPACK_PACKAGE_NAME vestrel)
set(CPACK_PACKAGE_VENDOR "the Vestrel developers")
set(CPACK_PACKAGE_CONTACT "${VESTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console monitor for the Icom CI-V bus")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)
