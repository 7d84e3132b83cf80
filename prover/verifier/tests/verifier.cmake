# Tests of the verifier frame: result texts, the report and its layout (with a
# RELAX NG schema checked by xmllint), the API's calling order, and the input
# dispatch over envelopes and containers that openssl and the fixture script
# make from the shared test PKI (make-verifier-fixtures.sh).
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  set(VERIFIER_FIXTURES ${CMAKE_BINARY_DIR}/verifier-fixtures)
  set(verifier_fixture_script ${CMAKE_CURRENT_LIST_DIR}/make-verifier-fixtures.sh)
  add_custom_command(
    OUTPUT ${VERIFIER_FIXTURES}/.stamp
    COMMAND bash ${verifier_fixture_script} ${ORVO_TEST_PKI} ${VERIFIER_FIXTURES}
    DEPENDS ${verifier_fixture_script} ${CMAKE_CURRENT_LIST_DIR}/fixture-common.sh ${ORVO_TEST_PKI}/.stamp
    COMMENT "Making the verifier test fixtures"
    VERBATIM)
  add_custom_target(verifier_fixtures ALL DEPENDS ${VERIFIER_FIXTURES}/.stamp)
endif()

function(verifier_test name)
  orvo_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp
    LIBS proVer OpenSSL::Crypto
    ${ARGN})
  if(TARGET ${name})
    add_dependencies(${name} verifier_fixtures)
    target_compile_definitions(${name} PRIVATE
      VERIFIER_FIXTURES_DIR="${VERIFIER_FIXTURES}"
      VERIFIER_SCHEMA="${CMAKE_CURRENT_LIST_DIR}/proVer.rng")
  endif()
endfunction()

verifier_test(verifier_report_test)
verifier_test(verifier_dispatch_test)
verifier_test(verifier_api_test)
# The .tsd with the real checks beside openssl ts, and in bounded memory.
verifier_test(tsd_verification_test)

# Files as other programs write them and crafted shapes at the verifier's
# limits, beside openssl's verdicts (make-crafted-inputs.sh makes the shapes).
verifier_test(verifier_inputs_test LABELS peer TIMEOUT 300)
if(TARGET verifier_inputs_test)
  target_compile_definitions(verifier_inputs_test PRIVATE
    CRAFTED_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make-crafted-inputs.sh")
endif()

# Signatures and hashes over the bytes received and lengths held to their
# containers: envelopes changed in one place (make-flip-inputs.sh), every
# truncation and a few hundred flips, beside openssl's verdicts.
verifier_test(verifier_signed_bytes_test LABELS peer TIMEOUT 600)
if(TARGET verifier_signed_bytes_test)
  target_compile_definitions(verifier_signed_bytes_test PRIVATE
    FLIP_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make-flip-inputs.sh")
endif()

# The trust store: CA list, CRL cache and retrieval, certificate paths, OCSP.
verifier_test(trust_store_test)
orvo_add_test(NAME trust_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trust_peer_test.cpp
  LIBS proVer OpenSSL::Crypto
  LABELS peer
  TIMEOUT 300)

orvo_add_fuzzer(NAME verifier_dispatch_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/dispatch)

foreach(target calist crlcache httpdate)
  orvo_add_fuzzer(NAME trust_${target}_fuzzer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/trust_fuzzer.cpp
    LIBS proVer
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/${target})
endforeach()
if(TARGET trust_calist_fuzzer)
  target_compile_definitions(trust_calist_fuzzer PRIVATE TRUST_FUZZ=1)
  target_compile_definitions(trust_crlcache_fuzzer PRIVATE TRUST_FUZZ=2)
  target_compile_definitions(trust_httpdate_fuzzer PRIVATE TRUST_FUZZ=3)
endif()

orvo_add_benchmark(NAME verifier_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/verifier_benchmark.cpp
  LIBS proVer)
if(TARGET verifier_benchmark)
  target_compile_definitions(verifier_benchmark PRIVATE ORVO_BENCH_PKI_DIR="${ORVO_TEST_PKI}"
    ORVO_BENCH_CRAFTED_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make-crafted-inputs.sh"
    ORVO_BENCH_CHAIN_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make-countersignature-chains.sh")
  if(TARGET orvo_test_pki)
    add_dependencies(verifier_benchmark orvo_test_pki)
  endif()
endif()

orvo_add_benchmark(NAME trust_benchmark
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trust_benchmark.cpp
  LIBS proVer)
if(TARGET trust_benchmark)
  target_compile_definitions(trust_benchmark PRIVATE ORVO_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ORVO_BENCH_PKI_DIR="${ORVO_TEST_PKI}"
    ORVO_BENCH_CRAFTED_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make-crafted-inputs.sh")
endif()

# Containers written by the card library (its target is defined after this one).
if(ORVO_TESTS AND NOT ORVO_FUZZ AND EXISTS ${CMAKE_SOURCE_DIR}/kvcrypto/CMakeLists.txt)
  verifier_test(verifier_containers_test)
  if(TARGET verifier_containers_test)
    target_link_libraries(verifier_containers_test PRIVATE kvcrypto)
  endif()
  verifier_test(m7m_verification_test)
  if(TARGET m7m_verification_test)
    target_link_libraries(m7m_verification_test PRIVATE kvcrypto)
  endif()
endif()

# A large .m7m written by the card library's writer (its target is defined
# after this one), beside openssl decoding and verifying the same envelope.
if(EXISTS ${CMAKE_SOURCE_DIR}/kvcrypto/CMakeLists.txt)
  orvo_add_benchmark(NAME m7m_benchmark
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/m7m_benchmark.cpp
    LIBS proVer)
  if(TARGET m7m_benchmark)
    target_link_libraries(m7m_benchmark PRIVATE kvcrypto)
    target_compile_definitions(m7m_benchmark PRIVATE ORVO_BENCH_PKI_DIR="${ORVO_TEST_PKI}")
    if(TARGET orvo_test_pki)
      add_dependencies(m7m_benchmark orvo_test_pki)
    endif()
  endif()
endif()
