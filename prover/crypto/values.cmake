# Algorithm parameter objects and the random source.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AlgorithmParameter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RandomGenerator.cpp)
