# Every third-party library is found here once and comes in as an imported target, so its
# headers are system includes and its macros raise no warnings under -Werror.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Widgets Svg PrintSupport Test)
find_package(Qt6 6.4 REQUIRED COMPONENTS WebEngineWidgets)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL 3 REQUIRED) # TLS of the SMTP connections
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED) # the checksum of the send journal's marks
find_package(ODBC REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(gmime REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(libmdb REQUIRED IMPORTED_TARGET libmdb)
pkg_check_modules(freexl REQUIRED IMPORTED_TARGET freexl)
find_package(QuaZip-Qt6 REQUIRED) # the zip container of .xlsx and .ods workbooks

find_path(CSV_INCLUDE_DIR csv.h REQUIRED)
find_library(CSV_LIBRARY csv REQUIRED)
add_library(brv_libcsv INTERFACE IMPORTED)
target_include_directories(brv_libcsv SYSTEM INTERFACE ${CSV_INCLUDE_DIR})
target_link_libraries(brv_libcsv INTERFACE ${CSV_LIBRARY})

find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
add_library(brv_expected INTERFACE IMPORTED)
target_include_directories(brv_expected SYSTEM INTERFACE ${TL_EXPECTED_INCLUDE_DIR})

if(BRV_TESTS)
    find_package(GTest REQUIRED)
endif()
