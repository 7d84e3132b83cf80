# The output writer every library of the suite uses for its final files, and
# the reader of input files given by path.
list(APPEND PROVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/AtomicFile.cpp ${CMAKE_CURRENT_LIST_DIR}/FileRead.cpp)
