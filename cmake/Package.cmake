# The Debian package, built with `cpack -G DEB` in the build folder from the
# same install rules. It refuses to install over an installation of
# scripts/install.sh that keeps its state in the same folder. Its
# configuration script registers the components and, on a first
# installation, runs the installer's custom actions (later, it starts the
# default instance's service unless that is disabled); it keeps the
# instances and their learned data in the state folder, linked from the
# install folder. Removing it stops the services, purging it removes the
# state and the instance folders.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vl)
set(CPACK_PACKAGE_VERSION 1.1.0)
set(CPACK_PACKAGE_CONTACT "vl developers <vl@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "learning web-application firewall with its management console")
set(CPACK_PACKAGE_DESCRIPTION "A reverse proxy in front of one web server that learns from every page it relays
what a browser may send next and refuses requests that break it; with a browser
administration console and a desktop management console.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${VL_PACKAGE_PREFIX})
set(CPACK_INSTALL_PREFIX ${VL_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
# Staged with DESTDIR, so the install step registers nothing on the machine
# that builds the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, xdg-utils, unrtf")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/installer/debian/preinst
    ${CMAKE_BINARY_DIR}/installer/debian/postinst
    ${CMAKE_BINARY_DIR}/installer/debian/prerm
    ${CMAKE_BINARY_DIR}/installer/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
