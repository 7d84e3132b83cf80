/*
 * Walks a name's RDNs and their attributes in stored order and emits one XML element for each
 * attribute; the Name method only forwards to the free function. The list, RDNs and attributes
 * stay owned by the name, while the type and value texts are new copies released at the end of
 * each pass.
 */
#include "NameXML.h"

#include <cstring>

#include "Name.h"
#include "XMLFile.h"

void getXMLRepresentation(const Name* name, const char* const* oids, const char* const* keys, int n,
                          XMLFile* xml) {
  if (!name || !xml) return;
  RelativeDistinguishedNameList* list = name->_getRDNSequence();
  if (!list) return;
  for (int i = 0; i < list->getCount(); ++i) {
    RelativeDistinguishedName* rdn = list->_getRelativeDistinguishedName(i);
    for (int j = 0; rdn && j < rdn->getCount(); ++j) {
      AttributeTypeAndValue* a = rdn->_getAttributeTypeAndValue(j);
      if (!a) continue;
      char* type = a->getType();
      char* value = a->getUTF8String();
      int k = -1;
      for (int t = 0; type && oids && t < n; ++t)
        if (oids[t] && strcmp(oids[t], type) == 0) {
          k = t;
          break;
        }
      // A matching type whose key entry is null still falls to the oid form, so the attribute is
      // not dropped.
      if (k >= 0 && keys && keys[k]) {
        xml->insertTag(keys[k], value ? value : "");
      } else {
        xml->openTag("oid");
        xml->setTagAttribute("value", type ? type : "");  // a dotted OID: ASCII
        if (value) xml->setTagValue(value);
        xml->closeTag();
      }
      delete[] type;
      delete[] value;
    }
  }
}

void Name::getXMLRepresentation(const char* const* oids, const char* const* keys, int n,
                                XMLFile* xml) const {
  ::getXMLRepresentation(this, oids, keys, n, xml);
}
