# X.509 certificates, extensions and general names, CRLs, the extension values
# of path checking and CRL download, policies, QC statements and the OCSP
# request and response structures.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/x509/Extension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/GeneralName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/SignedObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/Certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/CertificateList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/AuthorityKeyIdentifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/DistributionPoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/CertificatePolicies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x509/QCStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ocsp/OCSPRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ocsp/OCSPResponse.cpp)
