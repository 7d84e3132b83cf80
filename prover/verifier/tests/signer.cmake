# Signer and time-stamp verification: the date rules at their boundaries.
orvo_add_test(NAME test_signer_rules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_signer_rules.cpp
  LIBS proVer)
