# Verification engine and library API: result codes and texts, the report,
# the document verifier with its input dispatch, and the free-function API.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ResultCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report/Report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DocVerifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProVer.cpp)
