# The output writer every library of the suite uses for its final files.
list(APPEND PROVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/AtomicFile.cpp)
