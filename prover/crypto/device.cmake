# The crypto device over a PKCS#11 function list: the function-list wrapper and its
# vocabulary, the device (session, caches, algorithm selection, digest/sign/verify,
# ciphers, private-key export and import), the digesting buffer, and the PKCS#8
# structures it moves keys in.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CryptoKi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PKCS11Vocabulary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CryptoDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CryptoDeviceSign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CryptoDeviceCipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CryptoDeviceObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecureBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../asn1/x509/PrivateKeyInfo.cpp)
