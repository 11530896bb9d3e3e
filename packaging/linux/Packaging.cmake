# The Debian package: install rules for the programs and the files a Linux desktop expects, and
# CPack's DEB generator over them. `cmake --build build --target package` (or cpack in build/)
# writes build/corvell_<version>_amd64.deb from the build that is already there.

include(GNUInstallDirs)
set(CORVELL_APP_ID com.corvell.Corvell)
set(_pkg ${CMAKE_SOURCE_DIR}/packaging/linux)
set(_out ${CMAKE_BINARY_DIR}/package-data)

# Resolve every symbol at start, so the relocation tables can be read-only (costs nothing
# measurable at start-up).
target_link_options(corvell PRIVATE -Wl,-z,relro,-z,now)
target_link_options(corvell-scan PRIVATE -Wl,-z,relro,-z,now)

install(TARGETS corvell corvell-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS corvell-smart-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/corvell)
install(FILES ${_pkg}/${CORVELL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/${CORVELL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/com.corvell.corvell.policy DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${_pkg}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvell)

# The icon theme's usual sizes, drawn from the program's own icon.
set(CORVELL_ICON_SIZES 16 24 32 48 64 128 256)
add_executable(corvell-icons ${CMAKE_SOURCE_DIR}/src/tools/corvell_icons.cpp)
target_link_libraries(corvell-icons PRIVATE Qt6::Gui)
set(_icons)
foreach(size ${CORVELL_ICON_SIZES})
  list(APPEND _icons ${_out}/icons/${size}x${size}/apps/${CORVELL_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${_icons}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:corvell-icons> ${CMAKE_SOURCE_DIR}/assets/tray_icon.ico ${_out}/icons
          ${CORVELL_APP_ID} ${CORVELL_ICON_SIZES}
  DEPENDS corvell-icons ${CMAKE_SOURCE_DIR}/assets/tray_icon.ico
  COMMENT "Drawing the theme icons")

# Man pages and the changelog, compressed as Debian wants them (no name or time stamp inside).
set(_compressed)
foreach(file corvell.1 corvell-scan.1 changelog)
  add_custom_command(
    OUTPUT ${_out}/${file}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND gzip -9n -c ${_pkg}/${file} > ${_out}/${file}.gz
    DEPENDS ${_pkg}/${file}
    VERBATIM)
  list(APPEND _compressed ${_out}/${file}.gz)
endforeach()
# The third-party notices (what is built into the programs, its version and where its source is)
# from this machine's Debian packages, for Settings > About; the licence texts are in copyright.
add_custom_command(
  OUTPUT ${_out}/licenses/NOTICE.txt ${_out}/licenses/components.tsv
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/third-party-notices.sh debian ${_out}/licenses
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/third-party-notices.sh ${CMAKE_SOURCE_DIR}/src/core/base/version.h
  COMMENT "Writing the third-party notices"
  VERBATIM)
add_custom_target(corvell_package_data ALL
  DEPENDS ${_icons} ${_compressed} ${_out}/licenses/NOTICE.txt ${_out}/licenses/components.tsv)

install(DIRECTORY ${_out}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${_out}/corvell.1.gz ${_out}/corvell-scan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvell)
install(FILES ${_out}/licenses/NOTICE.txt ${_out}/licenses/components.tsv
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvell/licenses)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Corvell <support@corvell.com>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.corvell.com/)
# Depends from the libraries' own shlibs files (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded as a plugin, so no shlibs entry names it: the drive history is an SQLite file.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
# SMART data comes from smartctl; pkexec lets a normal user read it through the helper. The
# program runs without either (drives are then listed without SMART figures).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "smartmontools, pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive and battery health monitor")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvell rates the health of every drive from its SMART data (smartctl or the
NVMe health log), benchmarks internal SSDs, rates the battery's wear and shows
the verdict in a small window in the notification area. It keeps a history of
every drive and alerts when one gets worse.
.
A helper started through pkexec reads the SMART data of one whole disk for
users who are not root. The package also holds corvell-scan, a console scan
for support staff.")
include(CPack)
