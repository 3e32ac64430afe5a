# The Debian package (`./run package`: cpack -G DEB in a release build).
# Layout: the application and the media engine's executables side by side in
# /usr/lib/quorel (the application looks for them beside itself), the command
# /usr/bin/quorel as a link to it, a desktop entry and the icons.
include(GNUInstallDirs)
set(QUOREL_LIBDIR lib/quorel)


# The engine and its tools: the shipped executables from binaires/ when they
# are there, otherwise what this build placed beside the application (our
# engine from src/moteur, links to the system's ffmpeg tools).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/paquet)
set(_depends "")
foreach(_outil quorel-media quorel-ffmpeg quorel-ffprobe)
  string(REPLACE "quorel-" "" _systeme ${_outil})
  if(EXISTS ${PROJECT_SOURCE_DIR}/binaires/${_outil})
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/binaires/${_outil} DESTINATION ${QUOREL_LIBDIR})
  elseif(TARGET ${_outil})
    install(TARGETS ${_outil} RUNTIME DESTINATION ${QUOREL_LIBDIR})
  elseif(QUOREL_SYSTEM_${_systeme})
    # A link to the system's tool, which the package then depends on.
    file(CREATE_LINK ${QUOREL_SYSTEM_${_systeme}}
         ${CMAKE_BINARY_DIR}/paquet/${_outil} SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/paquet/${_outil} DESTINATION ${QUOREL_LIBDIR})
    set(_depends "ffmpeg")
  endif()
endforeach()

if(TARGET quorel)
  install(TARGETS quorel RUNTIME DESTINATION ${QUOREL_LIBDIR})
  file(CREATE_LINK ../lib/quorel/quorel ${CMAKE_BINARY_DIR}/paquet/quorel SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/paquet/quorel DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.quorel.desktop.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_icone "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET _icone 0 _fichier)
  list(GET _icone 1 _taille)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${_fichier}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_taille}/apps
          RENAME app.quorel.desktop.png)
endforeach()

set(CPACK_PACKAGE_NAME quorel)
set(CPACK_PACKAGE_VERSION ${QUOREL_VERSION})
set(CPACK_PACKAGE_VENDOR quorel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorel sur le bureau, avec ses variantes médias")
set(CPACK_PACKAGE_DESCRIPTION
    "L'application Quorel dans sa fenêtre, avec un service média local (Variantes médias) et des mises à jour signées.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorel <bureau@quorel.fr>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}")
# The updater installs new packages through pkexec when not run as root.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
include(CPack)
