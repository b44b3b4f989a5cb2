# Installs the libraries, the public headers, a CMake package (Lattica::lattica, which links
# the layers below it: Lattica::text, binary, xpath, nodes, values, platform), lattica.pc and the
# licence. Included by the top CMakeLists.
include(CMakePackageConfigHelpers)

set(LATTICA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lattica)

foreach(library IN LISTS LATTICA_LIBRARIES)
    string(REGEX REPLACE "^lattica_" "" export_name ${library})
    set_target_properties(${library} PROPERTIES EXPORT_NAME ${export_name})
    if(BUILD_SHARED_LIBS)
        set_target_properties(${library} PROPERTIES
            VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
endforeach()

install(TARGETS ${LATTICA_LIBRARIES} EXPORT LatticaTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Public headers only (LATTICA_PUBLIC_HEADERS and the generated version header): the class
# headers under nodes/, text/ and binary/ and the message table are internal.
foreach(header IN LISTS LATTICA_PUBLIC_HEADERS)
    get_filename_component(header_dir ${header} DIRECTORY)
    install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir})
endforeach()
install(FILES ${LATTICA_GENERATED_INCLUDE_DIR}/lattica/Version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lattica)

install(EXPORT LatticaTargets NAMESPACE Lattica:: DESTINATION ${LATTICA_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LatticaConfig.cmake.in
    ${PROJECT_BINARY_DIR}/LatticaConfig.cmake
    INSTALL_DESTINATION ${LATTICA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LatticaConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LatticaConfig.cmake
              ${PROJECT_BINARY_DIR}/LatticaConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/LatticaResources.cmake
        DESTINATION ${LATTICA_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place (${pcfiledir}), so the file is
# right wherever `cmake --install --prefix` puts the package, and after the tree is moved.
set(LATTICA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${LATTICA_PC_DIR}")
    set(LATTICA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    # The way up from <prefix>/<libdir>/pkgconfig: "../.." for lib, "../../.." for lib/<arch>.
    file(RELATIVE_PATH LATTICA_PC_UP "/prefix/${LATTICA_PC_DIR}" "/prefix")
    string(REGEX REPLACE "/$" "" LATTICA_PC_UP "${LATTICA_PC_UP}")
    set(LATTICA_PC_PREFIX "\${pcfiledir}/${LATTICA_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(LATTICA_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(LATTICA_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/lattica.pc.in ${PROJECT_BINARY_DIR}/lattica.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lattica.pc DESTINATION ${LATTICA_PC_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lattica)
