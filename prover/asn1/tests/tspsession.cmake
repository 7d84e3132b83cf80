# The RFC 3161 TCP client against scripted peers and, with the label `peer`, a
# Python server answering with `openssl ts -reply` (tests/peers/tsp_tcp_server.py).
orvo_add_test(NAME tsp_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsp_session_test.cpp
  LIBS proVer OpenSSL::Crypto
  TIMEOUT 120
  LABELS peer)
