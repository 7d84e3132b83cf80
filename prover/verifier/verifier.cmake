# Verification engine and library API: result codes and texts, the report,
# the trust store (CA list, CRL cache, OCSP, certificate paths), the document
# verifier with its input dispatch, and the free-function API.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report/Report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trust/CACache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trust/CRLCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trust/OCSPChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trust/CertVerifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DocVerifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProVer.cpp)

# Remote verification client (certificate status from the verification server).
list(APPEND PROVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote/ServerInterface.cpp)
