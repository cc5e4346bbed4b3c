# Packages of the installed program: `cpack -G DEB` (Debian and its derivatives) and `cpack -G TGZ`.
# A package installs into the prefix the build was configured with (configure with
# -DCMAKE_INSTALL_PREFIX=/usr for a .deb): the example projects name their files by that prefix.
set(CPACK_PACKAGE_NAME brevanto)
set(CPACK_PACKAGE_VENDOR "The Brevanto authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Brevanto authors <${BRV_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail merge: one personalised e-mail to every contact of a list")
set(CPACK_PACKAGE_DESCRIPTION
    "Brevanto picks a record source (SQL Server, an Access database, an Excel
sheet, a text/CSV file or an XML recordset file), maps its columns to the
recipient, the sender, first and last name and five free fields, merges them
into a subject and a text and/or HTML body, and sends one message per record
through an SMTP server, with a test send, progress, activity logs and a journal
that never sends a record twice. brevanto-cli runs the same mailings without a
window.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY brevanto)
# The packages land in the build folder wherever cpack is started.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BRV_WEB_PAGE})
# The libraries the installed programs link come from dpkg-shlibdeps; the tests are not installed,
# so nothing of theirs is looked at. Unseen by it: QtKeychain opens libsecret while running, and
# the SVG icons and logo are drawn by Qt's SVG plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, libqt6svg6")
# The ODBC driver of SQL Server sources; a secret service that keeps the key of stored passwords
# (without one the key lies in a file readable only by its user).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
