# CMS and PKCS#7 contents, signer infos, certificate and revocation sets,
# PKCS#6 extended certificates, attribute certificates, ESS signing-certificate
# attributes, RFC 3161 time-stamp messages and RFC 5544 time-stamped data.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cms/ContentInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cms/SignedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cms/CertificateSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/ExtendedCertificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/AttributeCertificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/AttributeCertificateV1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cms/DigestedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cms/EncryptedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsp/TimeStampedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsp/TimeStampReq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsp/TimeStampResp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tsp/TSTInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cms/SigningCertificate.cpp)
