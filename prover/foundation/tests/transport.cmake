# Tests of the logging, locks, sockets, session, HTTP, MIME, XML and LZW code.
orvo_add_test(NAME transport_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME logger_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/logger_test.cpp LIBS proVer TIMEOUT 60)
orvo_add_test(NAME lzw_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lzw_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME http_url_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_url_test.cpp LIBS proVer TIMEOUT 60)
orvo_add_test(NAME http_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_test.cpp LIBS proVer LABELS peer TIMEOUT 120)
orvo_add_test(NAME socks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/socks_test.cpp LIBS proVer LABELS peer TIMEOUT 60)
orvo_add_test(NAME xml_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME xml_stream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_stream_test.cpp LIBS proVer TIMEOUT 120)
orvo_add_test(NAME mime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mime_test.cpp LIBS proVer TIMEOUT 60)
foreach(f http_response xml_frame xml_stream mime lzw)
  orvo_add_fuzzer(NAME ${f}_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${f}_fuzzer.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/${f}
    LIBS proVer)
endforeach()
orvo_add_benchmark(NAME transport_benchmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_benchmark.cpp LIBS proVer)
