# Byte buffer and BER/DER codec, Base64, the pointer vector and object identifiers.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Vector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OID.cpp)
