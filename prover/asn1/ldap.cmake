# LDAP v3 messages, operations, search filters and attributes, and the URL list
# of search-result references; the LDAP client session.
list(APPEND PROVER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ldap/LDAPCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ldap/LDAPMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ldap/LDAPAttributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ldap/LDAPFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ldap/LDAPOperations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ldap/URLList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ldap/LDAPSession.cpp)
