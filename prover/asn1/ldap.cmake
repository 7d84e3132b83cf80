# LDAP v3 messages, operations, search filters and attributes, and the URL list
# of search-result references; the LDAP client session.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/LDAPCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LDAPMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LDAPAttributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LDAPFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LDAPOperations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/URLList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LDAPSession.cpp)
