# Reaching peers behind NATs: a TCP port mapped on the router (NAT-PMP through libnatpmp,
# UPnP IGD through libminiupnpc), ICE over libnice in reliable mode as a KOVP2PByteStream,
# and their tests: unit tests on loopback, and a simulated internet in network namespaces
# (tests/nat/, root only: exit 77, skipped, otherwise).
find_package(PkgConfig REQUIRED)
pkg_check_modules(NICE REQUIRED IMPORTED_TARGET nice)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
find_library(NATPMP_LIBRARY natpmp REQUIRED)
find_path(NATPMP_INCLUDE_DIR natpmp.h REQUIRED)

set(NAT ${CMAKE_CURRENT_LIST_DIR})
kov_host_piece(NAME KOVP2PNat DIR ${NAT} DEPS KOVRTCTrace Threads::Threads)
# The byte-stream seam (Transport/KOVP2PByteStream.h) and standalone Asio, as the core has them.
target_include_directories(KOVP2PNat PUBLIC ${NAT}/..)
target_compile_definitions(KOVP2PNat PUBLIC ${KOV_ASIO_DEFINITIONS})
target_include_directories(KOVP2PNat PRIVATE ${NATPMP_INCLUDE_DIR})
target_link_libraries(KOVP2PNat PRIVATE PkgConfig::NICE PkgConfig::MINIUPNPC ${NATPMP_LIBRARY})
# The unit tests drive libnice's loop and OpenSSL's TLS directly.
target_link_libraries(KOVP2PNat_tests PRIVATE PkgConfig::NICE OpenSSL::SSL OpenSSL::Crypto)

# One host's side of the namespace tests and benchmarks (tests/peer/KOVP2PNatPeer.cpp says how).
add_executable(kovp2p-nat-peer ${NAT}/tests/peer/KOVP2PNatPeer.cpp)
target_link_libraries(kovp2p-nat-peer PRIVATE KOVP2PNat OpenSSL::SSL OpenSSL::Crypto)

# The simulated internet (tests/nat/kovnat.py): routers with nftables masquerade, coturn,
# miniupnpd, two hosts running kovp2p-nat-peer. Root only: exit 77 (skipped) otherwise.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME KOVP2PNat.nat_internet
  COMMAND Python3::Interpreter ${NAT}/tests/nat/nat_test.py --peer $<TARGET_FILE:kovp2p-nat-peer>)
set_tests_properties(KOVP2PNat.nat_internet PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
