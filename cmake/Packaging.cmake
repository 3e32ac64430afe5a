# The Debian package (`./run package`: cpack -G DEB in a release build).
# Layout: the application and the media engine's executables side by side in
# /usr/lib/quorel (the application looks for them beside itself), the command
# /usr/bin/quorel as a link to it, a desktop entry and the icons.
include(GNUInstallDirs)
set(QUOREL_LIBDIR lib/quorel)
# Where the package puts its tree; links inside it are relative to it.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)


# The engine and its tools: the executables given in binaires/ when they are
# there, otherwise what this build makes or finds: our engine quorel-media
# from src/moteur, and links to the system's ffmpeg tools (relative, inside
# the package's tree), on which the package then depends. What was packed is
# written to paquet/contenu.txt, which `./run package` prints.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/paquet)
set(_depends "")
set(_contenu "")
foreach(_outil quorel-media quorel-ffmpeg quorel-ffprobe)
  string(REPLACE "quorel-" "" _systeme ${_outil})
  if(EXISTS ${PROJECT_SOURCE_DIR}/binaires/${_outil})
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/binaires/${_outil} DESTINATION ${QUOREL_LIBDIR})
    string(APPEND _contenu "${_outil}: binaires/${_outil}, given\n")
  elseif(TARGET ${_outil})
    install(TARGETS ${_outil} RUNTIME DESTINATION ${QUOREL_LIBDIR})
    string(APPEND _contenu "${_outil}: built from src/moteur\n")
  elseif(QUOREL_SYSTEM_${_systeme})
    file(RELATIVE_PATH _cible ${CPACK_PACKAGING_INSTALL_PREFIX}/${QUOREL_LIBDIR} ${QUOREL_SYSTEM_${_systeme}})
    file(CREATE_LINK ${_cible} ${CMAKE_BINARY_DIR}/paquet/${_outil} SYMBOLIC)
    install(FILES ${CMAKE_BINARY_DIR}/paquet/${_outil} DESTINATION ${QUOREL_LIBDIR})
    set(_depends "ffmpeg")
    string(APPEND _contenu "${_outil}: link to ${QUOREL_SYSTEM_${_systeme}} (package ffmpeg)\n")
  else()
    message(FATAL_ERROR "No ${_outil} to package: put it in binaires/ or install ${_systeme}")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/paquet/contenu.txt "${_contenu}")

if(TARGET quorel)
  install(TARGETS quorel RUNTIME DESTINATION ${QUOREL_LIBDIR})
  file(CREATE_LINK ../lib/quorel/quorel ${CMAKE_BINARY_DIR}/paquet/quorel SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/paquet/quorel DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.quorel.desktop.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The root step of updates: our helper, and the polkit action under which
# pkexec runs it (its exec.path annotation names the installed helper).
if(TARGET installer-mise-a-jour)
  install(TARGETS installer-mise-a-jour RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quorel)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.quorel.desktop.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

# Software centres read the metainfo file; its release is this version, dated
# by the packaging changelog, whose first entry must be this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _entetes REGEX "^quorel \\(")
list(GET _entetes 0 _entete)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _signatures REGEX "^ -- ")
list(GET _signatures 0 _signature)
if(NOT _entete MATCHES "^quorel \\(${QUOREL_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${_entete}\", not version ${QUOREL_VERSION}")
endif()
if(NOT _signature MATCHES ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: no date in \"${_signature}\"")
endif()
set(_j ${CMAKE_MATCH_1})
set(_annee ${CMAKE_MATCH_3})
set(_mois Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _mois ${CMAKE_MATCH_2} _m)
math(EXPR _m "${_m} + 1")
if(_m LESS 10)
  set(_m "0${_m}")
endif()
if(_j LESS 10)
  set(_j "0${_j}")
endif()
set(QUOREL_DATE_VERSION "${_annee}-${_m}-${_j}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/app.quorel.desktop.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/paquet/app.quorel.desktop.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/paquet/app.quorel.desktop.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The copyright file and the changelog, compressed as Debian wants it (gzip
# -9, no name nor time stamp, so the package is the same at every build).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/paquet/changelog.gz RESULT_VARIABLE _r)
if(NOT _r EQUAL 0)
  message(FATAL_ERROR "gzip of packaging/changelog failed")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/paquet/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The command's manual page, compressed the same way.
configure_file(${PROJECT_SOURCE_DIR}/packaging/quorel.1.in ${CMAKE_BINARY_DIR}/paquet/quorel.1 @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/paquet/quorel.1
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/paquet/quorel.1.gz RESULT_VARIABLE _r)
if(NOT _r EQUAL 0)
  message(FATAL_ERROR "gzip of the manual page failed")
endif()
install(FILES ${CMAKE_BINARY_DIR}/paquet/quorel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
# The summary must not start with the package's name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "application de bureau de Quorel, avec ses variantes médias")
set(CPACK_PACKAGE_DESCRIPTION
    "L'application Quorel dans sa fenêtre, avec un service média local (Variantes\nmédias) qui fait de vos photos et vidéos des exports aux tailles voulues, et\ndes mises à jour signées.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorel <bureau@quorel.fr>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web engine plays media through GStreamer, whose plugins it loads at run
# time (no shared-library dependency says so): H.264 needs libav, and the
# text tracks of videos (WebVTT) the "bad" set.
list(APPEND _depends gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
     gstreamer1.0-libav)
# The page's text fields are spell-checked in French: WebKit asks enchant,
# whose hunspell back end reads Debian's French dictionary.
list(APPEND _depends hunspell-fr)
list(JOIN _depends ", " _depends)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_depends}")
# The updater installs new packages through pkexec when not run as root.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
include(CPack)
