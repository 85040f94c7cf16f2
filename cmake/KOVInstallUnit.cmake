# Run by cmake --install (and cpack): writes kovrtc-dht-node.service for the prefix being
# installed to, from KOV_UNIT_TEMPLATE, into lib/systemd/system of that prefix. The settings
# file lives in the prefix's configuration directory: /etc for /usr, PREFIX/etc otherwise.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir /etc)
else()
  set(sysconfdir ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(KOV_INSTALLED_HOST ${CMAKE_INSTALL_PREFIX}/${KOV_BINDIR}/kovrtc-host)
set(KOV_EXAMPLES_DIR ${CMAKE_INSTALL_PREFIX}/${KOV_DOCDIR}/examples)
set(KOV_DHT_NODE_ENV ${sysconfdir}/default/kovrtc-dht-node)
set(unit $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/kovrtc-dht-node.service)
message(STATUS "Installing: ${unit}")
configure_file(${KOV_UNIT_TEMPLATE} ${unit} @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${unit})
