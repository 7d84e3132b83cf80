# The library's own crypto primitives: keys, digest/signature/public-key values,
# digests, block ciphers, the RSA engine, MACs and the password-based schemes.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DigestCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MessageDigest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DESKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RC2Key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RSAPublicKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RSAPrivateKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DigestInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Signature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Cipher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DES.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RC2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HMAC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MAC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PBE.cpp)
