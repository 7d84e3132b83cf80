# Signer and time-stamp verification: the date rules at their boundaries.
orvo_add_test(NAME signer_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signer_rules_test.cpp
  LIBS proVer)

# The signer and time-stamp verdicts beside openssl's on envelopes and stamps
# that openssl makes from the shared test PKI, with the forms Python writes
# over them and a back-dated branch stamped under faketime
# (make-signer-fixtures.sh).
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  set(SIGNER_FIXTURES ${CMAKE_BINARY_DIR}/signer-fixtures)
  set(signer_fixture_script ${CMAKE_CURRENT_LIST_DIR}/make-signer-fixtures.sh)
  add_custom_command(
    OUTPUT ${SIGNER_FIXTURES}/.stamp
    COMMAND bash ${signer_fixture_script} ${ORVO_TEST_PKI} ${SIGNER_FIXTURES}
    DEPENDS ${signer_fixture_script} ${CMAKE_CURRENT_LIST_DIR}/fixture-common.sh ${ORVO_TEST_PKI}/.stamp
    COMMENT "Making the signer test fixtures"
    VERBATIM)
  add_custom_target(signer_fixtures ALL DEPENDS ${SIGNER_FIXTURES}/.stamp)
  # Envelopes in the forms other programs write: BER lengths, EC and RSA-PSS
  # signers, a time-stamping certificate as signer (make-interop-fixtures.sh).
  set(INTEROP_FIXTURES ${CMAKE_BINARY_DIR}/interop-fixtures)
  set(interop_fixture_script ${CMAKE_CURRENT_LIST_DIR}/make-interop-fixtures.sh)
  add_custom_command(
    OUTPUT ${INTEROP_FIXTURES}/.stamp
    COMMAND bash ${interop_fixture_script} ${ORVO_TEST_PKI} ${INTEROP_FIXTURES}
    DEPENDS ${interop_fixture_script} ${CMAKE_CURRENT_LIST_DIR}/fixture-common.sh ${ORVO_TEST_PKI}/.stamp
    COMMENT "Making the interoperability test fixtures"
    VERBATIM)
  add_custom_target(interop_fixtures ALL DEPENDS ${INTEROP_FIXTURES}/.stamp)
endif()
orvo_add_test(NAME signer_peer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signer_peer_test.cpp
  LIBS proVer
  LABELS peer)
if(TARGET signer_peer_test)
  add_dependencies(signer_peer_test signer_fixtures interop_fixtures)
  target_compile_definitions(signer_peer_test PRIVATE SIGNER_FIXTURES_DIR="${SIGNER_FIXTURES}"
                                                      INTEROP_FIXTURES_DIR="${INTEROP_FIXTURES}")
endif()

orvo_add_fuzzer(NAME signer_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signer_fuzzer.cpp
  LIBS proVer
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/signer)

# Countersignatures nested to the limit on countersigners, from chains that
# make-countersignature-chains.sh writes at test time, verified in a worker
# thread with a small stack beside the script's own check of each level.
orvo_add_test(NAME signer_countersignature_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signer_countersignature_test.cpp
  LIBS proVer
  LABELS peer
  TIMEOUT 600)
if(TARGET signer_countersignature_test)
  target_compile_definitions(signer_countersignature_test PRIVATE
    CHAIN_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/make-countersignature-chains.sh")
endif()
