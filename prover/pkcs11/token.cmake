# The software PKCS#11 token: object model, slots, sessions and login, object
# management, cryptographic operations, key management, disk-token files and the
# module entry.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11Object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11CryptoKi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11DiskToken.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11CryptoKiObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11CryptoKiCrypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11CryptoKiKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11FunctionList.cpp)
