# Tests of the product as a person installs and runs it: the service unit, the Debian
# package in a throw-away root, and the README's examples started all at once. They test
# what ships, so the sanitizer presets leave them out (KOVRTC_PRODUCT_TESTS OFF).
option(KOVRTC_PRODUCT_TESTS "Test the unit, the Debian package and the README's examples" ON)
if(NOT KOVRTC_PRODUCT_TESTS)
  return()
endif()
set(kov_product_tests ${PROJECT_SOURCE_DIR}/packaging/tests)

# The unit as installed, but running the build tree's kovrtc-host.
set(KOV_INSTALLED_HOST "$<TARGET_FILE:kovrtc-host>")
set(KOV_DHT_NODE_ENV /etc/default/kovrtc-dht-node)
set(KOV_EXAMPLES_DIR ${CMAKE_INSTALL_FULL_DOCDIR}/examples)
configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/kovrtc-dht-node.service.in
  ${CMAKE_BINARY_DIR}/product-tests/kovrtc-dht-node.service.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/product-tests/kovrtc-dht-node.service
  INPUT ${CMAKE_BINARY_DIR}/product-tests/kovrtc-dht-node.service.in)
add_test(NAME product.unit_check COMMAND bash ${kov_product_tests}/UnitCheck.sh
  ${CMAKE_BINARY_DIR}/product-tests/kovrtc-dht-node.service)
set_tests_properties(product.unit_check PROPERTIES SKIP_RETURN_CODE 77)

add_test(NAME product.debian_package COMMAND bash ${kov_product_tests}/DebianPackageTest.sh
  ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
set_tests_properties(product.debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)

# Builds in a directory of its own (scripts/run-host.sh's lock and configuration from
# scratch), a few compilers at a time beside the other tests.
add_test(NAME product.readme_examples_at_once
  COMMAND bash ${kov_product_tests}/ReadmeExamplesAtOnce.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(product.readme_examples_at_once PROPERTIES SKIP_RETURN_CODE 77
  TIMEOUT 900 ENVIRONMENT CMAKE_BUILD_PARALLEL_LEVEL=4)
