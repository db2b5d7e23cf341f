# Desktop integration and the Debian package.
#
# `cmake --install` puts next to the executable what a desktop needs to list and start
# it: the desktop entry, the AppStream metainfo and the icon theme files (the SVG, and
# PNGs rendered from it for desktops that do not draw SVG icons), and the manual page,
# copyright and changelog. `cpack -G DEB` (or the `package` target) turns the same
# install tree into a .deb.

include(GNUInstallDirs)

set(LUMORA_APP_ID "com.lumora.folder_uploader")
set(LUMORA_DESKTOP_FILE "${PROJECT_SOURCE_DIR}/data/lumora-folder-uploader.desktop")
set(LUMORA_METAINFO_FILE "${PROJECT_SOURCE_DIR}/data/${LUMORA_APP_ID}.metainfo.xml")
set(LUMORA_ICON_SVG "${PROJECT_SOURCE_DIR}/assets/app_icon.svg")
set(LUMORA_ICON_SIZES 16 24 32 48 64 128 256)

# The PNG icons are rendered at build time with Qt's own SVG renderer, so they can never
# drift from assets/app_icon.svg and no generated images live in the repository.
if(NOT TARGET lumora-render-icon)
  add_executable(lumora-render-icon EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/ui/render_icon.cpp)
  target_link_libraries(lumora-render-icon PRIVATE Qt6::Gui Qt6::Svg)
  lumora_target_defaults(lumora-render-icon)
endif()

# The renderer runs on Qt's offscreen platform, which wants a private runtime folder.
set(icon_runtime_dir "${CMAKE_BINARY_DIR}/icons/runtime")
file(MAKE_DIRECTORY "${icon_runtime_dir}")
file(CHMOD "${icon_runtime_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(icon_outputs)
set(icon_commands)
foreach(size IN LISTS LUMORA_ICON_SIZES)
  set(dir "${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps")
  set(png "${dir}/lumora-folder-uploader.png")
  list(APPEND icon_outputs "${png}")
  list(APPEND icon_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "XDG_RUNTIME_DIR=${icon_runtime_dir}"
            ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:lumora-render-icon> "${LUMORA_ICON_SVG}" "${png}" ${size})
endforeach()
list(JOIN LUMORA_ICON_SIZES ", " icon_sizes_text)
add_custom_command(
  OUTPUT ${icon_outputs}
  ${icon_commands}
  DEPENDS lumora-render-icon "${LUMORA_ICON_SVG}"
  COMMENT "Rendering the application icon (${icon_sizes_text} px)"
  VERBATIM)
add_custom_target(lumora-icons ALL DEPENDS ${icon_outputs})

install(FILES "${LUMORA_DESKTOP_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${LUMORA_METAINFO_FILE}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${LUMORA_ICON_SVG}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME lumora-folder-uploader.svg)
foreach(size IN LISTS LUMORA_ICON_SIZES)
  install(FILES "${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/lumora-folder-uploader.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

# --- Manual page, copyright and changelog ------------------------------------------------
# The version lives in project() alone; the metainfo's newest release and the Debian
# changelog's newest entry must name it, and the manual page takes its date from the
# metainfo's release.
set(LUMORA_DEBIAN_RELEASE 1)
set(LUMORA_DEBIAN_CHANGELOG "${PROJECT_SOURCE_DIR}/packaging/debian/changelog")
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
file(READ "${LUMORA_METAINFO_FILE}" metainfo_text)
if(NOT metainfo_text MATCHES "<releases>[ \t\r\n]*<release version=\"${version_pattern}\" date=\"([0-9]+-[0-9]+-[0-9]+)\"")
  message(FATAL_ERROR "The first <release> of ${LUMORA_METAINFO_FILE} must be version ${PROJECT_VERSION} "
                      "(project() in CMakeLists.txt), with its date")
endif()
set(LUMORA_RELEASE_DATE "${CMAKE_MATCH_1}")
file(STRINGS "${LUMORA_DEBIAN_CHANGELOG}" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^lumora-folder-uploader \\(${version_pattern}-${LUMORA_DEBIAN_RELEASE}\\) ")
  message(FATAL_ERROR "The first entry of ${LUMORA_DEBIAN_CHANGELOG} must be version "
                      "${PROJECT_VERSION}-${LUMORA_DEBIAN_RELEASE}, got: ${changelog_head}")
endif()

# Debian wants both compressed with gzip -9n (no name, no time stamp: the same bytes on
# every build).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(doc_dir "${CMAKE_BINARY_DIR}/docs")
configure_file("${PROJECT_SOURCE_DIR}/docs/lumora-folder-uploader.1.in" "${doc_dir}/lumora-folder-uploader.1" @ONLY)
add_custom_command(
  OUTPUT "${doc_dir}/gz/lumora-folder-uploader.1.gz" "${doc_dir}/gz/changelog.Debian.gz"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${doc_dir}/gz"
  COMMAND ${CMAKE_COMMAND} -E copy "${doc_dir}/lumora-folder-uploader.1" "${doc_dir}/gz/lumora-folder-uploader.1"
  COMMAND ${CMAKE_COMMAND} -E copy "${LUMORA_DEBIAN_CHANGELOG}" "${doc_dir}/gz/changelog.Debian"
  COMMAND ${GZIP_PROGRAM} -9nf "${doc_dir}/gz/lumora-folder-uploader.1" "${doc_dir}/gz/changelog.Debian"
  DEPENDS "${doc_dir}/lumora-folder-uploader.1" "${LUMORA_DEBIAN_CHANGELOG}"
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(lumora-docs ALL
  DEPENDS "${doc_dir}/gz/lumora-folder-uploader.1.gz" "${doc_dir}/gz/changelog.Debian.gz")

install(FILES "${doc_dir}/gz/lumora-folder-uploader.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
set(LUMORA_PACKAGE_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/lumora-folder-uploader")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${doc_dir}/gz/changelog.Debian.gz"
        DESTINATION "${LUMORA_PACKAGE_DOC_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME lumora-folder-uploader)

# --- Debian package -------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "lumora-folder-uploader")
set(CPACK_PACKAGE_VENDOR "Lumora")
set(CPACK_PACKAGE_CONTACT "Lumora <support@lumora.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upload new photos and videos from a folder to a Lumora event")
# The extended description as Debian policy wants it: lines under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Watches a folder and uploads every new photo and video, once it has stopped\n\
changing, to an event (and optional album) of a Lumora account. Failed uploads\n\
are retried automatically. The API key is kept in the desktop's keyring\n\
through the Secret Service.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMORA_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Libraries the executable links come from dpkg-shlibdeps. The rest is loaded at run
# time without being linked: libsecret (QtKeychain opens it; without it every keyring
# call fails), Qt's German standard texts, the MIME table QMimeDatabase reads, and the
# CA certificates that HTTPS to the service is checked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, qt6-translations-l10n, shared-mime-info, ca-certificates, libqt6sql6-sqlite")
# A Secret Service provider: any will do (KWallet and KeePassXC serve it too).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
# Native Wayland windows; without it the X11 plugin runs through Xwayland.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")

include(CPack)

if(LUMORA_BUILD_TESTS)
  add_subdirectory(packaging)
endif()
