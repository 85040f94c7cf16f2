# LAN discovery for the networked core: the DNS-SD source (part of KOVP2PNetwork) talks to
# avahi-daemon through the Avahi client library; its peer program and the LAN tests, which
# run peers in network namespaces of their own (root only; skipped otherwise).
find_package(PkgConfig REQUIRED)
pkg_check_modules(AVAHI_CLIENT REQUIRED IMPORTED_TARGET avahi-client)
target_link_libraries(KOVP2PNetwork PRIVATE PkgConfig::AVAHI_CLIENT)

add_executable(kovp2p-dnssd-peer ${CMAKE_CURRENT_LIST_DIR}/tests/peer/DnsSdPeer.cpp)
target_link_libraries(kovp2p-dnssd-peer PRIVATE KOVP2PNetwork)

# kovrtc-host processes (and the peer program where the test needs settings kovrtc-host has
# not) in network namespaces joined by a bridge of the test's own, each with its D-Bus bus
# and avahi-daemon, all torn down by the test (tests/lan/kovlan.py says how). Root only:
# exit 77 (skipped) otherwise.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME KOVP2PNetwork.dnssd_lan
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/tests/lan/dnssd_lan_test.py
          --host $<TARGET_FILE:kovrtc-host> --peer $<TARGET_FILE:kovp2p-dnssd-peer>)
set_tests_properties(KOVP2PNetwork.dnssd_lan PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT_MODIFICATION
    "TSAN_OPTIONS=string_append::suppressions=${CMAKE_CURRENT_LIST_DIR}/tests/lan/tsan-libdbus.supp")
