# ASN.1 value types: big integers, times, text strings, distinguished names,
# algorithm identifiers and attributes.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BigInteger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X500Time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ISO10646.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DirectoryString.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AlgorithmIdentifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Attribute.cpp)
