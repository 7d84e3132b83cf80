# Installed files beside the programs and libraries (the ATR table, desktop
# entries, file types, package documents) and the Debian package made by
# `cpack -G DEB` (scripts/package.sh).

configure_file(${CMAKE_CURRENT_LIST_DIR}/atr.ini.in ${CMAKE_BINARY_DIR}/packaging/atr.ini @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/atr.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/orvoKV)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/signdesk.desktop ${CMAKE_CURRENT_LIST_DIR}/cardmenu.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvokv-mime.xml RENAME orvokv.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# The terms of use the launcher shows on its first start, in the documents folder
# it reads them from (written in the Windows-1252 code page, as it expects).
string(FIND "${ORVO_DOCUMENTS_DIR}" "${CMAKE_INSTALL_PREFIX}/" documents_at)
if(documents_at EQUAL 0)
  file(RELATIVE_PATH documents_destination "${CMAKE_INSTALL_PREFIX}" "${ORVO_DOCUMENTS_DIR}")
else()
  set(documents_destination "${ORVO_DOCUMENTS_DIR}")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/Contratto_Licenza_software.html DESTINATION ${documents_destination})

set(ORVO_PACKAGE_NAME orvokv)
set(ORVO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ORVO_PACKAGE_NAME})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${ORVO_DOC_DIR})
# Debian wants the package's change log compressed, reproducibly.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ORVO_PACKAGE_RELEASE 1)
file(WRITE ${changelog}
  "${ORVO_PACKAGE_NAME} (${PROJECT_VERSION}-${ORVO_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- orvoKV developers <orvokv@orvo.invalid>  ${changelog_date}\n")
execute_process(COMMAND gzip -9nf ${changelog})
install(FILES ${changelog}.gz DESTINATION ${ORVO_DOC_DIR})

# The demo's helper: adds a CA to a CA list and verifies a file through
# libproVer's API. Built on request by scripts/run.sh; never installed.
add_executable(orvo-demo EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/scripts/demo/orvo-demo.cpp)
target_link_libraries(orvo-demo PRIVATE proVer)
orvo_target_warnings(orvo-demo)

set(CPACK_PACKAGE_NAME ${ORVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "orvoKV developers")
set(CPACK_PACKAGE_CONTACT "orvoKV developers <orvokv@orvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "qualified electronic signatures with smart cards and USB tokens")
set(CPACK_PACKAGE_DESCRIPTION
  "orvoKV signs files as CAdES envelopes and PDFs as PAdES with Italian smart\n"
  "cards and USB tokens, adds and checks RFC 3161 time stamps (.tsr, .m7m, .tsd,\n"
  "CAdES-T) and verifies signed files against a trusted CA list with CRL and\n"
  "OCSP. Small programs change the card's PIN and PUK, unblock the PIN, list its\n"
  "certificates, encrypt backups and write a self-diagnostics report.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvo.invalid/orvoKV")
# Dependencies come from the libraries the programs and libraries link, and Qt's
# Italian catalogue, which every program loads at start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# Run-time helpers found by name, not linked: the PC/SC daemon, the cards'
# module named in the ATR table, xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pcscd, opensc-pkcs11, xdg-utils")
# The libraries' folder is the dynamic linker's: its cache is refreshed by trigger.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVO_PACKAGE_RELEASE})
include(CPack)
