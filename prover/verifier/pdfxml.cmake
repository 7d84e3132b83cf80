# The verifier's PDF reader and the PDF and XML signature checks.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pdf/PDFFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdf/PDFSignature.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml/XMLReference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml/XMLSignature.cpp)
