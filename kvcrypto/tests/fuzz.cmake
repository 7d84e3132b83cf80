# The fuzz target of the card library's envelope readers. The library needs Qt,
# which the fuzz configuration does not build: the target takes the reader's own
# sources, which need neither Qt nor the rest of the library.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
set(kvfuzz_dir ${CMAKE_SOURCE_DIR}/kvcrypto)
orvo_add_fuzzer(NAME kvcrypto_envelope_reader_fuzzer
  SOURCES ${kvfuzz_dir}/tests/envelope_reader_fuzzer.cpp ${kvfuzz_dir}/BerReader.cpp ${kvfuzz_dir}/DerBlocks.cpp
  LIBS OpenSSL::Crypto
  CORPUS ${kvfuzz_dir}/tests/fuzz/envelope_reader)
if(TARGET kvcrypto_envelope_reader_fuzzer)
  target_include_directories(kvcrypto_envelope_reader_fuzzer PRIVATE ${kvfuzz_dir})
  # clang warns of var_tlv's va_start after its unsigned char tag (a parameter
  # that undergoes promotion); the function's form is the library's interface.
  set_source_files_properties(${kvfuzz_dir}/DerBlocks.cpp PROPERTIES COMPILE_OPTIONS -Wno-varargs)
endif()
