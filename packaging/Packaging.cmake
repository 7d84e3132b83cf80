# Installed files beside the programs and libraries (the ATR table, desktop
# entries, file types, package documents) and the Debian package made by
# `cpack -G DEB` (scripts/package.sh).

configure_file(${CMAKE_CURRENT_LIST_DIR}/atr.ini.in ${CMAKE_BINARY_DIR}/packaging/atr.ini @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/atr.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/orvoKV)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/signdesk.desktop ${CMAKE_CURRENT_LIST_DIR}/cardmenu.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvokv-mime.xml RENAME orvokv.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# The system's default settings, copied into each user's own settings file on
# first use. The system CA list is not shipped: it is empty until an
# administrator fills it with `orvo-calist --system`.
configure_file(${CMAKE_CURRENT_LIST_DIR}/signdesk.ini.in ${CMAKE_BINARY_DIR}/packaging/signdesk.ini @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/signdesk.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/orvoKV)

# The public headers of the three libraries under one folder of their own, and
# a pkg-config file each (proVer, kvcrypto, qzpdfsign).
install(FILES ${CMAKE_SOURCE_DIR}/prover/verifier/ProVer.h ${CMAKE_SOURCE_DIR}/kvcrypto/kvcrypto.h
  ${CMAKE_SOURCE_DIR}/prover/pkcs11/Pkcs11Types.h ${CMAKE_SOURCE_DIR}/qzpadeslib/include/qzpdfsign.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvoKV COMPONENT dev)
foreach(pc proVer kvcrypto qzpdfsign)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_BINARY_DIR}/packaging/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

set(ORVO_PACKAGE_NAME orvokv)

# The terms of use the launcher shows on its first start, in the documents folder
# it reads them from (written in the Windows-1252 code page, as it expects).
string(FIND "${ORVO_DOCUMENTS_DIR}" "${CMAKE_INSTALL_PREFIX}/" documents_at)
if(documents_at EQUAL 0)
  file(RELATIVE_PATH documents_destination "${CMAKE_INSTALL_PREFIX}" "${ORVO_DOCUMENTS_DIR}")
else()
  set(documents_destination "${ORVO_DOCUMENTS_DIR}")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/Contratto_Licenza_software.html DESTINATION ${documents_destination})
# lintian flags that code page (national-encoding); the launcher's reader needs it.
string(REGEX REPLACE "^/+" "" documents_in_package "${ORVO_DOCUMENTS_DIR}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/lintian-overrides
  "# The launcher reads the terms one byte a character and looks for the heading\n"
  "# with the Windows-1252 apostrophe (0x92): the file stays in that code page.\n"
  "${ORVO_PACKAGE_NAME}: national-encoding [${documents_in_package}/Contratto_Licenza_software.html]\n")
install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian-overrides RENAME ${ORVO_PACKAGE_NAME}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# Debian wants the package's change log compressed, reproducibly.
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ORVO_PACKAGE_RELEASE 1)
file(WRITE ${changelog}
  "${ORVO_PACKAGE_NAME} (${PROJECT_VERSION}-${ORVO_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- orvoKV developers <orvokv@orvo.invalid>  ${changelog_date}\n")
execute_process(COMMAND gzip -9nf ${changelog})

# The packages: the programs (orvokv), one per library named after its SONAME,
# and the development files (headers, unversioned links). Each has its own
# copyright and change log.
set(orvo_packages programs orvokv prover libprover1 kvcrypto libkvcrypto1 qzpdfsign libqzpdfsign1
  dev liborvokv-dev)
while(orvo_packages)
  list(POP_FRONT orvo_packages component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endwhile()

# The manual pages of the programs, compressed as Debian wants them.
file(GLOB orvo_man_pages ${CMAKE_CURRENT_LIST_DIR}/man/*.1)
foreach(page ${orvo_man_pages})
  get_filename_component(name ${page} NAME)
  configure_file(${page} ${CMAKE_BINARY_DIR}/packaging/man/${name} COPYONLY)
  execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/man/${name})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The demo's helper: adds a CA to a CA list and verifies a file through
# libproVer's API. Built on request by scripts/run.sh; never installed.
add_executable(orvo-demo EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/scripts/demo/orvo-demo.cpp)
target_link_libraries(orvo-demo PRIVATE proVer)
orvo_target_warnings(orvo-demo)

set(CPACK_PACKAGE_NAME ${ORVO_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "orvoKV developers")
set(CPACK_PACKAGE_CONTACT "orvoKV developers <orvokv@orvo.invalid>")
# Each package's description starts with its own synopsis line (no common summary).
set(orvo_synopsis "qualified electronic signatures with smart cards and USB tokens")
set(CPACK_PACKAGE_DESCRIPTION
  "orvoKV signs files as CAdES envelopes and PDFs as PAdES with Italian smart\n"
  "cards and USB tokens, adds and checks RFC 3161 time stamps (.tsr, .m7m, .tsd,\n"
  "CAdES-T) and verifies signed files against a trusted CA list with CRL and\n"
  "OCSP. Small programs change the card's PIN and PUK, unblock the PIN, list its\n"
  "certificates, encrypt backups and write a self-diagnostics report.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "${orvo_synopsis}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs prover kvcrypto qzpdfsign dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROVER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_KVCRYPTO_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_QZPDFSIGN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvo.invalid/orvoKV")
set(CPACK_DEBIAN_PROVER_DESCRIPTION "orvoKV PKI toolkit and signature verifier library
libproVer: certificates, CMS and time stamps, the software PKCS#11 token
and the verifier of signed files against a trusted CA list with CRL and OCSP.")
set(CPACK_DEBIAN_KVCRYPTO_DESCRIPTION "orvoKV smart-card signing library
libkvcrypto: CAdES signatures, counter-signatures and time stamps with the
certificates and keys of Italian smart cards and USB tokens.")
set(CPACK_DEBIAN_QZPDFSIGN_DESCRIPTION "orvoKV PAdES writer library
libqzpdfsign: adds PAdES signature fields and signatures to PDF files.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "orvoKV libraries - development files
Headers (in /usr/include/orvoKV), pkg-config files and unversioned
shared-library links of libproVer, libkvcrypto and libqzpdfsign.")
# Dependencies come from the libraries the programs and libraries link; the
# suite's own libraries are found in the build tree and named by component.
# The programs also need Qt's Italian catalogue, which every program loads at start.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/prover ${CMAKE_BINARY_DIR}/kvcrypto
  ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_PROGRAMS_DEPENDS prover kvcrypto qzpdfsign)
set(CPACK_COMPONENT_KVCRYPTO_DEPENDS prover)
set(CPACK_COMPONENT_DEV_DEPENDS prover kvcrypto qzpdfsign)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# Run-time helpers found by name, not linked: the PC/SC daemon, the cards'
# module named in the ATR table, xdg-open.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS "pcscd, opensc-pkcs11, xdg-utils")
# The libraries' folder is the dynamic linker's: its cache is refreshed by trigger.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
foreach(component PROVER KVCRYPTO QZPDFSIGN)
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVO_PACKAGE_RELEASE})
include(CPack)
