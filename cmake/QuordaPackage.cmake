# The installable image library: its targets and the layers under it, public headers under
# include/quorda, a CMake package (find_package(Quorda) -> Quorda::Quorda) and a pkg-config
# file. The order tool (net, gif, app) is not part of it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORDA_VERSION 1.0.0)
# Folders of the package, lowest layer first, and the targets they build.
set(QUORDA_PACKAGE_DIRS core platform/gdi platform/widgets platform/imagelib
                        imaging/storage imaging/colour imaging/ruler imaging/layers
                        imaging/views)
set(QUORDA_PACKAGE_TARGETS)
foreach(candidate plix_core plix_gdi plix_widgets plix_imagelib
                  quorda_storage quorda_colour quorda_ruler quorda_layers quorda_views)
    if(TARGET ${candidate})
        list(APPEND QUORDA_PACKAGE_TARGETS ${candidate})
    endif()
endforeach()

# One target that brings the whole library.
add_library(quorda INTERFACE)
target_link_libraries(quorda INTERFACE ${QUORDA_PACKAGE_TARGETS})
set_target_properties(quorda PROPERTIES EXPORT_NAME Quorda)
add_library(Quorda::Quorda ALIAS quorda)

install(TARGETS quorda ${QUORDA_PACKAGE_TARGETS} EXPORT QuordaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir IN LISTS QUORDA_PACKAGE_DIRS)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
        # Private headers (*_p.h) stay in the source tree.
        install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
                DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorda/${dir}
                FILES_MATCHING PATTERN "*.h" PATTERN "*_p.h" EXCLUDE)
    endif()
endforeach()

# The Designer plugin goes where Debian's Qt Designer looks for plugins when the prefix is /usr;
# with another prefix, QT_PLUGIN_PATH=<prefix>/${CMAKE_INSTALL_LIBDIR}/qt6/plugins finds it.
if(TARGET quorda_designer)
    install(TARGETS quorda_designer LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qt6/plugins/designer)
endif()

set(QUORDA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorda)
install(EXPORT QuordaTargets NAMESPACE Quorda:: DESTINATION ${QUORDA_CMAKE_DIR})
# The imaging layer reads TIFF strips through libtiff when it was found at build time.
get_target_property(imagelib_links plix_imagelib LINK_LIBRARIES)
if("TIFF::TIFF" IN_LIST imagelib_links)
    set(QUORDA_NEEDS_TIFF ON)
else()
    set(QUORDA_NEEDS_TIFF OFF)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/QuordaConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuordaConfig.cmake
                              INSTALL_DESTINATION ${QUORDA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuordaConfigVersion.cmake
                                 VERSION ${QUORDA_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuordaConfig.cmake ${PROJECT_BINARY_DIR}/QuordaConfigVersion.cmake
        DESTINATION ${QUORDA_CMAKE_DIR})

# pkg-config: libraries highest layer first, as a static link wants them.
set(QUORDA_PC_LIBS)
list(REVERSE QUORDA_PACKAGE_TARGETS)
foreach(target IN LISTS QUORDA_PACKAGE_TARGETS)
    string(APPEND QUORDA_PC_LIBS " -l${target}")
endforeach()
list(REVERSE QUORDA_PACKAGE_TARGETS)
set(QUORDA_PC_REQUIRES "Qt6Widgets Qt6Gui Qt6Core zlib libpng")
if(QUORDA_NEEDS_TIFF)
    string(APPEND QUORDA_PC_REQUIRES " libtiff-4")
endif()
# Deflate streams go through libdeflate when it was found at build time.
if(LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
    string(APPEND QUORDA_PC_REQUIRES " libdeflate")
endif()
# From the folder of the .pc file back up to the prefix, one ".." a path component.
string(REGEX REPLACE "[^/]+" ".." QUORDA_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/quorda.pc.in ${PROJECT_BINARY_DIR}/quorda.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorda.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
