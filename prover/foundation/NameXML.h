// Writing a distinguished name into an XML document under construction: one
// element per attribute, named by the caller's table of attribute types (dotted
// OIDs and element names, n entries), or an element "oid" whose attribute
// "value" holds the dotted OID for a type not in the table. Values in UTF-8.
#pragma once

class Name;
class XMLFile;

void getXMLRepresentation(const Name* name, const char* const* oids, const char* const* keys, int n,
                          XMLFile* xml);
