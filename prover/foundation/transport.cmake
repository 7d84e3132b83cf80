# Logging, locks, sockets with SOCKS5, client session, HTTP client, MIME reader,
# XML documents and the bit-stream compressors.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Mutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Logger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Compressor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LZW.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HTTP.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XMLFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XMLStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MIME.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NameXML.cpp
)
