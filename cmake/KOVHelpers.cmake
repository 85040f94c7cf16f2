# kov_host_piece(NAME <target> DIR <folder> [LAYERS <sub-folders...>] [DEPS <targets...>])
# One shared library per platform piece: public headers and sources live in DIR and in each
# of its LAYERS sub-folders (included from DIR, as "Layer/Header.h"), the export header is
# generated as <target>_export.h, tests in DIR/tests and in each <layer>/tests form one
# executable. The library carries the project's version, its SONAME the major number;
# KOV_PIECE_DIR and KOV_EXPORT_HEADER tell the installation (KOVInstall.cmake) where its
# headers are.
function(kov_host_piece)
  cmake_parse_arguments(P "" "NAME;DIR" "LAYERS;DEPS" ${ARGN})
  set(folders ${P_DIR})
  foreach(layer ${P_LAYERS})
    list(APPEND folders ${P_DIR}/${layer})
  endforeach()
  set(source_patterns)
  set(test_patterns)
  foreach(folder ${folders})
    list(APPEND source_patterns ${folder}/*.cpp)
    list(APPEND test_patterns ${folder}/tests/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${source_patterns})
  add_library(${P_NAME} SHARED ${sources})
  string(TOUPPER ${P_NAME} upper)
  generate_export_header(${P_NAME} BASE_NAME ${upper}
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/exports/${P_NAME}_export.h)
  target_include_directories(${P_NAME} PUBLIC $<BUILD_INTERFACE:${P_DIR}>
    $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/exports>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kovrtc>)
  set_target_properties(${P_NAME} PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR} KOV_PIECE_DIR ${P_DIR}
    KOV_EXPORT_HEADER ${CMAKE_CURRENT_BINARY_DIR}/exports/${P_NAME}_export.h)
  target_link_libraries(${P_NAME} PUBLIC ${P_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${test_patterns})
  if(tests)
    add_executable(${P_NAME}_tests ${tests})
    target_link_libraries(${P_NAME}_tests PRIVATE ${P_NAME} GTest::gmock GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${P_NAME}_tests DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
