# The Debian package, from the build tree: cpack -G DEB. One package, kovrtc, with all that
# KOVInstall.cmake installs; its dependencies are computed by dpkg-shlibdeps from the
# libraries the programs use. Its scripts reload systemd when it runs, stop the bootstrap
# node before a removal, and refresh the loader's cache.
set(CPACK_PACKAGE_NAME kovrtc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "peer-to-peer RTC plug-in KOVRTCP2PImpl, its substitute host and kovrtc-host")
set(CPACK_PACKAGE_DESCRIPTION
  "KOVRTCP2PImpl is a plug-in that carries presence, buddy lists and messages between peers
over mutually authenticated TLS 1.3, finding them on the LAN (DNS-SD) and beyond it (a
distributed hash table). kovrtc-host loads it and drives it from a prompt or a script; it
also runs a group's DHT bootstrap node, as the service kovrtc-dht-node. The host SDK's
headers and CMake package let another host build against the same libraries.")
set(CPACK_PACKAGE_CONTACT "kovrtc developers <kovrtc@localhost.invalid>")
# A Debian package installs under /usr, whatever prefix cmake --install uses.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The host libraries the programs need are in the package itself, found in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/KOVCollaborationInfra/KOVRTCP2PImpl.m/host)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
  ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
