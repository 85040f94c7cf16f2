# What cmake --install puts where (GNUInstallDirs), for a host that runs the plug-in and for
# another host that builds against the substitute host's SDK:
#   bin/kovrtc-host                         with its man page and bash completion
#   lib/<arch>/libKOV*.so.0                 the host libraries (.so links for the SDK)
#   lib/<arch>/kovrtc/libKOVRTCP2PImpl.so.0 the plug-in, where the installed kovrtc-host looks
#   include/kovrtc/                         the SDK's public headers (not its internal ones)
#   lib/<arch>/cmake/KOVRTCHostSDK/         find_package(KOVRTCHostSDK): KOVRTC::<piece>
#   lib/systemd/system/                     kovrtc-dht-node.service
#   share/doc/kovrtc/examples/              its settings file and a sample coturn relay
include(CMakePackageConfigHelpers)

# The platform pieces a module or another host uses, and the headers of theirs that are
# their own business.
set(kov_sdk_pieces KOVFoundation KOVObjectModeler KOVRTCInterfaces KOVRTCMessages KOVRTCTrace
  KOVPreferences KOVP2PCore)
set(kov_internal_headers KOVUtf8.h KOVP2PCoreLocalPeer.h)
set(kov_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/kovrtc)
set(kov_sdk_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KOVRTCHostSDK)

install(TARGETS ${kov_sdk_pieces} EXPORT KOVRTCHostSDK
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(piece IN LISTS kov_sdk_pieces)
  get_target_property(dir ${piece} KOV_PIECE_DIR)
  get_target_property(export_header ${piece} KOV_EXPORT_HEADER)
  file(GLOB headers ${dir}/*.h)
  foreach(internal IN LISTS kov_internal_headers)
    list(FILTER headers EXCLUDE REGEX "/${internal}$")
  endforeach()
  install(FILES ${headers} ${export_header} DESTINATION ${kov_include_dir})
endforeach()
install(EXPORT KOVRTCHostSDK NAMESPACE KOVRTC:: FILE KOVRTCHostSDKTargets.cmake
  DESTINATION ${kov_sdk_config_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KOVRTCHostSDKConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KOVRTCHostSDKConfig.cmake INSTALL_DESTINATION ${kov_sdk_config_dir}
  PATH_VARS KOVRTC_PLUGIN_DIR)
# Before 1.0 a minor version may change what a module sees.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KOVRTCHostSDKConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KOVRTCHostSDKConfig.cmake
  ${CMAKE_BINARY_DIR}/KOVRTCHostSDKConfigVersion.cmake DESTINATION ${kov_sdk_config_dir})

# kovrtc-host and what only it uses: the networked core's library (no headers: not SDK).
install(TARGETS KOVP2PNetwork LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS kovrtc-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS KOVRTCP2PImpl LIBRARY DESTINATION ${KOVRTC_PLUGIN_DIR} NAMELINK_SKIP)
install(FILES ${KOVRTC_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/kovrtc-host
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The bootstrap node as a service. Its settings file is the administrator's, never the
# package's: the unit reads it when it exists and binds 0.0.0.0:4222 otherwise. The unit
# names absolute paths, so it is made when it is installed, for the prefix of that install
# (cpack installs under /usr, cmake --install under /usr/local unless told otherwise).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/kovrtc-dht-node.env
  ${PROJECT_SOURCE_DIR}/packaging/coturn/turnserver.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(CODE "
  set(KOV_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/systemd/kovrtc-dht-node.service.in\")
  set(KOV_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(KOV_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/KOVInstallUnit.cmake\")")
