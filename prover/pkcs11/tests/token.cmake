# Tests of the software PKCS#11 token. The unit tests drive PKCS11CryptoKi
# instances of their own (disk-token files in scratch folders) and the exported
# function list; the peer tests drive the built library with OpenSC's
# pkcs11-tool and p11-kit and check its results with openssl.
set(TOKEN_TESTS ${CMAKE_CURRENT_LIST_DIR})

orvo_add_test(NAME pkcs11_token_test
  SOURCES ${TOKEN_TESTS}/token_object_test.cpp ${TOKEN_TESTS}/token_session_test.cpp
          ${TOKEN_TESTS}/token_crypto_test.cpp ${TOKEN_TESTS}/token_disk_test.cpp
          ${TOKEN_TESTS}/token_keys_test.cpp
  LIBS proVer OpenSSL::Crypto)

# The attribute tables of the object classes, on the objects themselves.
orvo_add_test(NAME pkcs11_token_field_test
  SOURCES ${TOKEN_TESTS}/token_field_test.cpp
  LIBS proVer OpenSSL::Crypto)

# Keys the token wraps opened by openssl, and the reverse.
orvo_add_test(NAME pkcs11_token_keys_peer_test
  SOURCES ${TOKEN_TESTS}/token_keys_peer_test.cpp
  LIBS proVer OpenSSL::Crypto LABELS peer)

# The built library as an outside client loads it (dlopen and its function
# list), case by case beside SoftHSM2 on the same calls.
orvo_add_test(NAME pkcs11_token_conformance_peer_test
  SOURCES ${TOKEN_TESTS}/token_conformance_peer_test.cpp
  LIBS ${CMAKE_DL_LIBS} LABELS peer TIMEOUT 120)
if(TARGET pkcs11_token_conformance_peer_test)
  target_include_directories(pkcs11_token_conformance_peer_test PRIVATE ${TOKEN_TESTS}/..)
  target_compile_definitions(pkcs11_token_conformance_peer_test PRIVATE TOKEN_MODULE="$<TARGET_FILE:proVer>")
  add_dependencies(pkcs11_token_conformance_peer_test proVer)
endif()

orvo_add_fuzzer(NAME disktoken_fuzzer
  SOURCES ${TOKEN_TESTS}/disktoken_fuzzer.cpp
  LIBS proVer
  CORPUS ${TOKEN_TESTS}/fuzz/disktoken)

# Several processes on one token file: token_actor processes driven through
# pipes by the test, each a program a user has open.
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  add_executable(token_actor ${TOKEN_TESTS}/token_actor.cpp)
  target_link_libraries(token_actor PRIVATE proVer)
  orvo_target_warnings(token_actor)
endif()
orvo_add_test(NAME pkcs11_token_processes_test
  SOURCES ${TOKEN_TESTS}/token_processes_test.cpp
  LIBS proVer OpenSSL::Crypto TIMEOUT 600)
if(TARGET pkcs11_token_processes_test)
  target_compile_definitions(pkcs11_token_processes_test PRIVATE TOKEN_ACTOR="$<TARGET_FILE:token_actor>")
  add_dependencies(pkcs11_token_processes_test token_actor)
endif()

# Peer tests: one CTest test per case of token_peer.sh, each in a fresh scratch
# folder. With the sanitizers on, the outside programs get their runtimes
# preloaded to load the library.
if(ORVO_TESTS AND NOT ORVO_FUZZ)
  add_executable(token_init_tool ${TOKEN_TESTS}/token_init_tool.cpp)
  target_link_libraries(token_init_tool PRIVATE proVer)
  orvo_target_warnings(token_init_tool)
  if(ORVO_SANITIZE)
    set(token_sanitized 1)
  else()
    set(token_sanitized 0)
  endif()
  # Every case is registered: one whose outside program (pkcs11-tool, p11-kit,
  # NSS's certutil) is missing fails and names it.
  set(token_peer_cases info pins objects crypto initsopin lock unblock unblockold beside keys random emptyslot p11kit
      nss)
  foreach(c ${token_peer_cases})
    add_test(NAME pkcs11_token_peer_${c}
      COMMAND bash ${TOKEN_TESTS}/token_peer.sh ${c} $<TARGET_FILE:proVer> $<TARGET_FILE:token_init_tool>
              $<TARGET_FILE:token_actor>)
    set_tests_properties(pkcs11_token_peer_${c} PROPERTIES
      LABELS peer TIMEOUT 120 ENVIRONMENT "TOKEN_SANITIZED=${token_sanitized}")
  endforeach()
endif()

# Beside SoftHSM2, through both function lists (Release build, not part of ctest).
orvo_add_benchmark(NAME token_benchmark
  SOURCES ${TOKEN_TESTS}/token_benchmark.cpp
  LIBS proVer OpenSSL::Crypto ${CMAKE_DL_LIBS})
