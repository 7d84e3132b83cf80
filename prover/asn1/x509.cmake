# X.509 certificates, extensions and general names, CRLs, the extension values
# of path checking and CRL download, policies, QC statements and the OCSP
# request and response structures.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Extension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GeneralName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignedObject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CertificateList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AuthorityKeyIdentifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DistributionPoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CertificatePolicies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QCStatement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OCSPRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OCSPResponse.cpp)
