# Signer and time-stamp verification: certificate records of envelopes and
# tokens, the SHA-1 and retention date rules, CMS and PKCS#7 signers and
# RFC 3161 time stamps.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/signer/CertInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signer/DateRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signer/SignerVerification.cpp)
