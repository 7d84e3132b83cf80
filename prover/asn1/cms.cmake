# CMS and PKCS#7 contents, signer infos, certificate and revocation sets,
# PKCS#6 extended certificates, attribute certificates, ESS signing-certificate
# attributes, RFC 3161 time-stamp messages and RFC 5544 time-stamped data.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ContentInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CertificateSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExtendedCertificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AttributeCertificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AttributeCertificateV1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DigestedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EncryptedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimeStampedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimeStampReq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimeStampResp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TSTInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SigningCertificate.cpp)
