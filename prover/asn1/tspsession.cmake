# RFC 3161 time-stamp client over TCP (the socket framing of RFC 3161, 3.3).
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tsp/TSPSession.cpp)
