// LDAP envelope, operations, attributes and URL lists: the exact encodings of
// RFC 4511, round trips of every operation, and malformed input.
#include <climits>
#include <functional>
#include <vector>

#include "LDAPOperations.h"
#include "LdapTestUtil.h"

using namespace ldaptest;

namespace {

// Encodes op in an envelope. Null controls leave the whole field out. Callers may pass
// temporaries, since the message is encoded before this returns.
Bytes messageBytes(int id, const LDAPOperation& op, const Controls* controls = nullptr) {
  LDAPMessage m;
  m.setMessageId(static_cast<unsigned int>(id));
  m.setProtocolOp(&op);
  m.setControls(controls);
  return encode(m);
}

// ---- exact encodings ----

struct Vec {
  const char* name;
  // Builds and encodes on each call, so the objects behind a row exist only while it runs.
  std::function<Bytes()> make;
  const char* expected;
};

// Each row fixes the bytes of one object, and rows that set few members also pin down the defaults
// of a new one. Changing a default in a constructor therefore fails here even if encoder and
// decoder still agree.
TEST(LdapMessages, EncodingsMatchRfc4511) {
  const std::vector<Vec> cases = {
      {"unbind in message 1", [] { return messageBytes(1, UnbindRequest()); }, "30 05 02 01 01 42 00"},
      {"bind response 0 in message 1", [] { return messageBytes(1, BindResponse()); },
       "30 0C 02 01 01 61 07 0A 01 00 04 00 04 00"},
      {"anonymous v3 simple bind",
       [] {
         BindRequest r;
         r.setVersion(3);
         r.setSimple("");
         return encode(r);
       },
       "60 07 02 01 03 04 00 80 00"},
      {"fresh bind is version 2",
       [] {
         // No version is set here, so the third content byte shows the default 2. A version 3
         // client must call setVersion itself.
         BindRequest r;
         r.setSimple("");
         return encode(r);
       },
       "60 07 02 01 02 04 00 80 00"},
      {"search o=x present objectclass",
       [] {
         // Only the base and the filter are set. The rest shows the defaults: scope 2 (whole
         // subtree), aliases never followed, no limits, typesOnly false and an empty attribute
         // list. The length 23 is 20 bytes up to the filter, 13 for it and 2 for the list, 35 in
         // all.
         SearchRequest s;
         s.setBaseObject("o=x");
         Filter f;
         f.setOper(Filter::PRESENT);
         f.setAttrDescription("objectclass");
         s.setFilter(&f);
         return encode(s);
       },
       "63 23 04 03 6F 3D 78 0A 01 02 0A 01 00 02 01 00 02 01 00 01 01 00"
       " 87 0B 6F 62 6A 65 63 74 63 6C 61 73 73 30 00"},
      {"unbind", [] { return encode(UnbindRequest()); }, "42 00"},
      {"abandon 5",
       [] {
         // The number stands directly under the operation's tag, without an INTEGER header of its
         // own.
         AbandonRequest a;
         a.setMessageID(5);
         return encode(a);
       },
       "50 01 05"},
      {"abandon 300",
       [] {
         // 300 is 1 * 256 + 44, so the content takes the two bytes 01 2C.
         AbandonRequest a;
         a.setMessageID(300);
         return encode(a);
       },
       "50 02 01 2C"},
      {"delete cn=a",
       [] {
         // The entry name is the whole content of the operation; no OCTET STRING header is
         // written, and without a name the content is empty.
         DelRequest d;
         d.setEntry("cn=a");
         return encode(d);
       },
       "4A 04 63 6E 3D 61"},
      {"delete without entry", [] { return encode(DelRequest()); }, "4A 00"},
      {"modify DN version 2",
       [] {
         // Version 2 leaves out the deleteOldRDN flag. The version itself is not written, so a
         // reader can tell it only from which fields are there.
         ModifyDNRequest r;
         r.setVersion(2);
         r.setEntry("cn=a");
         r.setNewRDN("cn=b");
         return encode(r);
       },
       "6C 0C 04 04 63 6E 3D 61 04 04 63 6E 3D 62"},
      {"modify DN version 3 with new superior",
       [] {
         // Here the version is the default 3, and the flag is written as FF because deleting the
         // old RDN is the default.
         ModifyDNRequest r;
         r.setEntry("cn=a");
         r.setNewRDN("cn=b");
         r.setNewSuperior("o=y");
         return encode(r);
       },
       "6C 14 04 04 63 6E 3D 61 04 04 63 6E 3D 62 01 01 FF 80 03 6F 3D 79"},
      {"bind response with server credentials",
       [] {
         // The credentials follow the three result fields under the tag 87: 3 + 2 + 2 + 3 bytes
         // give the length 0A.
         BindResponse r;
         const unsigned char aa = 0xAA;
         r.setServerSaslCreds(&aa, 1);
         return encode(r);
       },
       "61 0A 0A 01 00 04 00 04 00 87 01 AA"},
      {"extended response with name 1.2",
       [] {
         ExtendedResponse r;
         r.setResponseName("1.2");
         return encode(r);
       },
       "78 0C 0A 01 00 04 00 04 00 8A 03 31 2E 32"},
      {"control with criticality 1",
       [] {
         // The byte is written as it was set, so 1 goes out as 01 and not as FF.
         Control c;
         c.setControlType("1.2");
         c.setCriticality(1);
         return encode(c);
       },
       "30 08 04 03 31 2E 32 01 01 01"},
      {"control with criticality 0 and a value",
       [] {
         // Criticality 0 is the default and is left out, so the value follows the type directly.
         Control c;
         c.setControlType("1.2");
         c.setControlValue("v");
         return encode(c);
       },
       "30 08 04 03 31 2E 32 04 01 76"},
      {"compare uses the SEQUENCE form of the assertion",
       [] {
         // The same assertion stands under A3 in an equality filter; here it keeps its own tag 30.
         CompareRequest c;
         c.setEntry("cn=a");
         AttrValueAssertion a;
         a.setAttributeDesc("cn");
         a.setAssertionValue("abc");
         c.setAva(&a);
         return encode(c);
       },
       "6E 11 04 04 63 6E 3D 61 30 09 04 02 63 6E 04 03 61 62 63"},
      {"result with a referral",
       [] {
         // Result code 10 means referral. The URLs stand under A3, behind the two empty texts.
         SearchResultDone d;
         d.setResultCode(10);
         Referral r("ldap://h/");
         d.setReferral(&r);
         return encode(d);
       },
       "65 14 0A 01 0A 04 00 04 00 A3 0B 04 09 6C 64 61 70 3A 2F 2F 68 2F"},
      {"search result reference",
       [] {
         // The URLs stand directly under the tag 73, with no list header between.
         SearchResultReference r("ldap://a/");
         r.addLDAPUrl("ldap://b/");
         return encode(r);
       },
       "73 16 04 09 6C 64 61 70 3A 2F 2F 61 2F 04 09 6C 64 61 70 3A 2F 2F 62 2F"},
      {"extended request with value",
       [] {
         ExtendedRequest r;
         r.setRequestName("1.3");
         r.setRequestValue("x");
         return encode(r);
       },
       "77 08 80 03 31 2E 33 81 01 78"},
      {"SASL bind",
       [] {
         // Without credentials the A3 element holds the mechanism name alone, which EXTERNAL
         // allows.
         BindRequest r;
         r.setVersion(3);
         SaslCredentials s;
         s.setMechanism("EXTERNAL");
         r.setSasl(&s);
         return encode(r);
       },
       "60 11 02 01 03 04 00 A3 0A 04 08 45 58 54 45 52 4E 41 4C"},
      {"modify replace",
       [] {
         // Operation 2 is replace. getModification gives the request's own list, so adding to it
         // changes m without setting the list again.
         ModifyRequest m;
         m.setObject("cn=a");
         Operation op;
         op.setOperation(2);
         AttrTypeAndValues mod;
         mod.setType("sn");
         AttrValueSet vals("x");
         mod.setVals(&vals);
         op.setModification(&mod);
         m.getModification()->addOperation(&op);
         return encode(m);
       },
       "66 18 04 04 63 6E 3D 61 30 10 30 0E 0A 01 02 30 09 04 02 73 6E 31 03 04 01 78"},
      {"message with controls",
       [] {
         // The tag A0 takes the place of the list's SEQUENCE tag; each control inside keeps its
         // 30.
         Control c;
         c.setControlType("1.2");
         Controls cs(&c);
         return messageBytes(2, UnbindRequest(), &cs);
       },
       "30 0E 02 01 02 42 00 A0 07 30 05 04 03 31 2E 32"},
      {"attribute selection no attributes",
       [] {
         // noAttrs adds the name "1.1", by which a client asks for entries without attributes. An
         // empty list, as in the next row, asks for all user attributes instead.
         AttrDescrList l;
         l.noAttrs();
         return encode(l);
       },
       "30 05 04 03 31 2E 31"},
      {"empty attribute selection", [] { return encode(AttrDescrList()); }, "30 00"},
      {"partial attribute cn a b",
       [] {
         PartialAttribute a;
         a.setType("cn");
         a.addAttrValue("a");
         a.addAttrValue("b");
         return encode(a);
       },
       "30 0C 04 02 63 6E 31 06 04 01 61 04 01 62"},
      {"value set written in insertion order",
       [] {
         // DER would sort the members of a SET. This encoder does not, so "b" stays before "a".
         AttrValueSet s("b");
         s.addAttrValue("a");
         return encode(s);
       },
       "31 06 04 01 62 04 01 61"},
      {"url list", [] {
         URLList l("ab");
         l.addURL("cd");
         return encode(l);
       },
       "30 08 04 02 61 62 04 02 63 64"},
  };
  for (const Vec& c : cases) {
    Bytes got = c.make();
    EXPECT_EQ(hex(unhex(c.expected)), hex(got)) << c.name;
  }
}

// A result whose own fields and the bind credentials together cross a length
// boundary: the header must be sized for both.
TEST(LdapMessages, ResponseHeaderCoversTrailingFields) {
  // The three result fields take 3 + 2 + 120 = 125 bytes, which alone would fit a one-byte length.
  // The credentials add 12, making 137, so the header must be 61 81 89.
  BindResponse r;
  r.setErrorMessage(std::string(118, 'e').c_str());
  unsigned char creds[10] = {0};
  r.setServerSaslCreds(creds, sizeof creds);
  Bytes b = encode(r);  // checks the length agreement
  ASSERT_GE(b.size(), 3u);
  EXPECT_EQ(0x81, b[1]) << hex(b);
  BindResponse back;
  ASSERT_TRUE(decode(back, b));
  // All ten bytes are zero, so the length must come from the element and not from a search for a
  // terminator.
  EXPECT_EQ(10u, back.getSaslCredsLen());

  // The extended response has the same sizes: 125 bytes of result and 12 for the value.
  ExtendedResponse e;
  e.setErrorMessage(std::string(118, 'e').c_str());
  e.setResponseValue("0123456789");
  Bytes eb = encode(e);
  ExtendedResponse eback;
  ASSERT_TRUE(decode(eback, eb));
  EXPECT_EQ(10u, eback.getResponseValueLen());
}

// ---- round trips of every operation ----

std::vector<std::pair<const char*, LDAPOperation*>> sampleOperations() {
  // One object of every operation, with values that reach less common paths. The caller owns the
  // raw pointers and deletes them.
  std::vector<std::pair<const char*, LDAPOperation*>> ops;
  auto* bind = new BindRequest();
  bind->setVersion(3);
  bind->setName("cn=admin,c=IT");
  bind->setSimple("secret");
  ops.push_back({"BindRequest", bind});
  auto* bindResp = new BindResponse();
  bindResp->setResultCode(49);
  bindResp->setErrorMessage("invalid credentials");
  ops.push_back({"BindResponse", bindResp});
  ops.push_back({"UnbindRequest", new UnbindRequest()});
  auto* search = new SearchRequest();
  search->setBaseObject("c=IT");
  search->setScope(SearchRequest::SINGLE_LEVEL);
  search->setDerefAliases(SearchRequest::DEREF_ALWAYS);
  search->setSizeLimit(1000);
  // A negative limit checks that the INTEGER keeps its sign.
  search->setTimeLimit(-1);
  search->setTypesOnly(0xFF);
  // These filters and the assertion are local while the search request outlives this function, so
  // the setters must store copies.
  Filter eq;
  eq.setOper(Filter::EQUALITY);
  AttrValueAssertion ava;
  ava.setAttributeDesc("cn");
  ava.setAssertionValue("x");
  eq.setAttrValueAssertion(&ava);
  Filter f;
  f.setOper(Filter::OR);
  f.addFilter(&eq);
  search->setFilter(&f);
  AttrDescrList attrs("cn");
  attrs.addBinaryAttrDescr("certificateRevocationList");
  search->setAttributes(&attrs);
  ops.push_back({"SearchRequest", search});
  auto* entry = new SearchResultEntry();
  entry->setObjectName("cn=x,c=IT");
  PartialAttributeList pal;
  pal.addPartialAttribute("cn", "x");
  // The value contains a zero byte, so it is added with an explicit length; as text it would end
  // early.
  const unsigned char bin[] = {0x30, 0x00, 0xFF};
  pal.addPartialAttribute("cACertificate;binary", bin, sizeof bin);
  entry->setAttributes(&pal);
  ops.push_back({"SearchResultEntry", entry});
  auto* done = new SearchResultDone();
  done->setResultCode(32);
  done->setMatchedDN("c=IT");
  ops.push_back({"SearchResultDone", done});
  auto* mod = new ModifyRequest();
  mod->setObject("cn=x,c=IT");
  Operation op;
  op.setOperation(1);
  AttrTypeAndValues atv;
  atv.setType("description");
  AttrValueSet vs("old");
  atv.setVals(&vs);
  op.setModification(&atv);
  // The list belongs to the request, so adding to it is enough; the loose operation goes away with
  // this function.
  mod->getModification()->addOperation(&op);
  ops.push_back({"ModifyRequest", mod});
  ops.push_back({"ModifyResponse", new ModifyResponse()});
  auto* addReq = new AddRequest();
  addReq->setEntry("cn=y,c=IT");
  // The attribute list of the search entry is used again; both operations keep their own copy.
  addReq->setAttributes(&pal);
  ops.push_back({"AddRequest", addReq});
  ops.push_back({"AddResponse", new AddResponse()});
  auto* del = new DelRequest();
  del->setEntry("cn=y,c=IT");
  ops.push_back({"DelRequest", del});
  ops.push_back({"DelResponse", new DelResponse()});
  auto* mdn = new ModifyDNRequest();
  mdn->setEntry("cn=y,c=IT");
  mdn->setNewRDN("cn=z");
  // Differs from the default FF, so a decoder that ignores the flag fails the round trip.
  mdn->setDeleteOldRDN(0);
  mdn->setNewSuperior("o=x,c=IT");
  ops.push_back({"ModifyDNRequest", mdn});
  ops.push_back({"ModifyDNResponse", new ModifyDNResponse()});
  auto* cmp = new CompareRequest();
  cmp->setEntry("cn=x,c=IT");
  cmp->setAva(&ava);
  ops.push_back({"CompareRequest", cmp});
  auto* cmpResp = new CompareResponse();
  cmpResp->setResultCode(6);
  ops.push_back({"CompareResponse", cmpResp});
  auto* ab = new AbandonRequest();
  // One byte reaches down to -128 only, so -129 needs the two bytes FF 7F and tests both the sign
  // and the length.
  ab->setMessageID(-129);
  ops.push_back({"AbandonRequest", ab});
  ops.push_back({"SearchResultReference", new SearchResultReference("ldap://other/c=IT")});
  auto* ext = new ExtendedRequest();
  ext->setRequestName("1.3.6.1.4.1.1466.20037");
  ops.push_back({"ExtendedRequest", ext});
  auto* extResp = new ExtendedResponse();
  extResp->setResponseName("1.3.6.1.4.1.4203.1.11.3");
  extResp->setResponseValue("dn:");
  ops.push_back({"ExtendedResponse", extResp});
  return ops;
}

// Sends each sample operation through encoding, decoding and cloning, once without and once with
// controls. Comparing encodings covers the fields without naming them one by one.
TEST(LdapMessages, EveryOperationRoundTripsInAMessage) {
  auto ops = sampleOperations();
  // Guards the sample list: an operation lost from it would otherwise go untested without notice.
  ASSERT_EQ(20u, ops.size());
  for (auto& [name, op] : ops) {
    Control c;
    c.setControlType("1.2.840.113556.1.4.319");
    c.setCriticality(0xFF);
    c.setControlValue("\x30\x05\x02\x01\x05\x04\x00");
    Controls cs(&c);
    for (const Controls* withControls : {static_cast<const Controls*>(nullptr), static_cast<const Controls*>(&cs)}) {
      Bytes first = messageBytes(7, *op, withControls);
      LDAPMessage back;
      unsigned int pos = 0;
      ASSERT_TRUE(decode(back, first, &pos)) << name << ": " << hex(first);
      // The decoder must use up the message and nothing more.
      EXPECT_EQ(first.size(), pos) << name;
      EXPECT_EQ(7, back.getMessageId());
      ASSERT_NE(nullptr, back._getProtocolOp()) << name;
      EXPECT_EQ(op->getType(), back._getProtocolOp()->getType()) << name;
      // Only the controls make a message version 3 here: a bind with version 3 or a rename with a
      // new superior does not count by itself.
      EXPECT_EQ(withControls != nullptr, back.isVersion3()) << name;
      EXPECT_EQ(hex(first), hex(encode(back))) << name;
      std::unique_ptr<LDAPMessage> copy(back.clone());
      EXPECT_EQ(hex(first), hex(encode(*copy))) << name;
    }
    delete op;
  }
}

TEST(LdapMessages, DecodedFieldsAreThere) {
  // A search result entry as slapd sends it, with two values of a binary attribute.
  SearchResultEntry e;
  e.setObjectName("cn=CA,c=IT");
  PartialAttributeList l;
  // Values given under the same spelling join one attribute. The upper-case spelling opens a
  // second one, because names are compared here with regard to case; hence two attributes, the
  // first with two values.
  l.addPartialAttribute("cACertificate;binary", "one");
  l.addPartialAttribute("cACertificate;binary", "two");
  l.addPartialAttribute("CACERTIFICATE;binary", "three");
  e.setAttributes(&l);
  SearchResultEntry back;
  ASSERT_TRUE(decode(back, encode(e)));
  EXPECT_EQ("cn=CA,c=IT", take(back.getObjectName()));
  // The getters without an underscore give copies the caller frees, unlike the underscore ones
  // used elsewhere in these tests.
  std::unique_ptr<PartialAttributeList> attrs(back.getAttributes());
  ASSERT_EQ(2, attrs->getCount());
  std::unique_ptr<PartialAttribute> a(attrs->getPartialAttribute(0));
  EXPECT_TRUE(a->isBinary());
  std::unique_ptr<AttrValueSet> vals(a->getVals());
  ASSERT_EQ(2, vals->getCount());
  std::unique_ptr<AttrValue> v(vals->getAttrValue(1));
  EXPECT_EQ("74 77 6F", hex(takeBytes(v->getValue(), v->getLen())));
  // An index past the end gives null.
  EXPECT_EQ(nullptr, attrs->getPartialAttribute(2));

  BindResponse br;
  // Empty texts decode as "" and not as null, which is kept for fields that are absent.
  ASSERT_TRUE(decode(br, unhex("61 07 0A 01 00 04 00 04 00")));
  EXPECT_EQ("", take(br.getMatchedDN()));
  EXPECT_EQ("", take(br.getErrorMessage()));

  ModifyDNRequest m2;
  // With no flag in the input the request is taken as version 2; the next one has the flag and
  // becomes version 3, even though the flag is false.
  ASSERT_TRUE(decode(m2, unhex("6C 0C 04 04 63 6E 3D 61 04 04 63 6E 3D 62")));
  EXPECT_EQ(2, m2.getVersion());
  ModifyDNRequest m3;
  ASSERT_TRUE(decode(m3, unhex("6C 14 04 04 63 6E 3D 61 04 04 63 6E 3D 62 01 01 00 80 03 6F 3D 79")));
  EXPECT_EQ(3, m3.getVersion());
  EXPECT_EQ(0, m3.getDeleteOldRDN());
  EXPECT_EQ("o=y", take(m3.getNewSuperior()));

  AuthChoice ac;
  // The choice is the tag byte as read, and the value is the content without a header.
  ASSERT_TRUE(decode(ac, unhex("81 02 41 42")));
  EXPECT_EQ(0x81, ac.getChoice());
  EXPECT_EQ("41 42", hex(takeBytes(ac.getValue(), ac.getValueLen())));

  ExtendedResponse er;
  // The name is present but the value is not, so its getter gives null.
  ASSERT_TRUE(decode(er, unhex("78 0C 0A 01 00 04 00 04 00 8A 03 31 2E 32")));
  EXPECT_EQ("1.2", take(er.getResponseName()));
  EXPECT_EQ(nullptr, er.getResponseValue());

  Control c;
  // With only a type in the input, criticality falls back to 0 and the value to null with length
  // 0.
  ASSERT_TRUE(decode(c, unhex("30 05 04 03 31 2E 32")));
  EXPECT_EQ(0, c.getCriticality());
  EXPECT_EQ(nullptr, c.getControlValue());
  EXPECT_EQ(0u, c.getControlValueLen());

  AttrValue av;
  // A NULL element is accepted in place of an OCTET STRING and read as an absent value.
  ASSERT_TRUE(decode(av, unhex("05 00")));
  EXPECT_EQ(nullptr, av.getValue());
  EXPECT_EQ(0u, av.getLen());
}

// A server may send an attribute with very many values: each decodes, and the
// list grows in linear time (a value set of 200000 empty values is 400 KB).
TEST(LdapMessages, LargeValueSetsDecodeWhole) {
  // Writes a DER element of any size. The loop counts the length bytes: 400000 is 06 1A 80, so the
  // length field becomes 83 06 1A 80. Below 80 the count is not used, so empty content gives 00.
  auto tlv = [](unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    size_t n = content.size();
    int bytes = 0;
    for (size_t v = n; v > 0; v >>= 8) ++bytes;
    if (n < 0x80) {
      out.push_back(static_cast<unsigned char>(n));
    } else {
      out.push_back(static_cast<unsigned char>(0x80 | bytes));
      for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(n >> (8 * k)));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  // 1024 and 1025 lie on either side of a power of two, and 200000 makes quadratic growth
  // noticeable.
  for (int count : {1, 1024, 1025, 200000}) {
    Bytes values;
    for (int i = 0; i < count; ++i) values.insert(values.end(), {0x04, 0x00});
    Bytes attr = unhex("04 06 6D 65 6D 62 65 72");  // "member"
    Bytes set = tlv(0x31, values);
    attr.insert(attr.end(), set.begin(), set.end());
    Bytes entry = unhex("04 04 63 6E 3D 78");  // "cn=x"
    // The inner header is the attribute with its type and values, the outer one the list of
    // attributes.
    Bytes list = tlv(0x30, tlv(0x30, attr));
    entry.insert(entry.end(), list.begin(), list.end());
    Bytes wire = tlv(0x64, entry);
    SearchResultEntry e;
    ASSERT_TRUE(decode(e, wire)) << count << " values";
    // The borrowed pointer avoids copying 200000 values just to count them.
    const PartialAttribute* a = e._getAttributes()->_getPartialAttribute(0);
    ASSERT_NE(nullptr, a) << count << " values";
    EXPECT_EQ(count, a->_getVals()->getCount()) << count << " values";
    // The buffers are compared inside EXPECT_TRUE so that a failure does not print hundreds of
    // kilobytes.
    EXPECT_TRUE(encode(e) == wire) << count << " values";
  }
}

// Controls after any operation are read (RFC 4511 section 4.1.11), also after
// a bind response, whose optional credentials end with the response itself.
TEST(LdapMessages, ControlsAfterAnyOperation) {
  Control c;
  c.setControlType("1.2");
  Controls cs(&c);
  SearchResultEntry e;
  e.setObjectName("cn=a");
  PartialAttributeList empty;
  e.setAttributes(&empty);
  // Here the controls come where the optional credentials would; the decoder must see that the
  // response has ended and leave A0 to the message.
  BindResponse br;
  SearchResultReference ref("ldap://x/");
  // The element type is spelled out because the pointers have three different types, from which
  // none can be deduced.
  for (const LDAPOperation* op : std::vector<const LDAPOperation*>{&e, &br, &ref}) {
    Bytes b = messageBytes(3, *op, &cs);
    LDAPMessage m;
    ASSERT_TRUE(decode(m, b)) << hex(b);
    std::unique_ptr<Controls> got(m.getControls());
    ASSERT_NE(nullptr, got) << hex(b);
    std::unique_ptr<Control> first(got->getControl(0));
    EXPECT_EQ("1.2", take(first->getControlType()));
    EXPECT_EQ(nullptr, got->getControl(5));
  }
}

// Messages may arrive back to back. Decoding the first must stop at its own end, so that the
// second can be read from the same buffer without moving the position.
TEST(LdapMessages, TwoMessagesInOneBuffer) {
  Bytes a = messageBytes(1, BindResponse());
  Bytes b = messageBytes(2, SearchResultDone());
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  Buffer buf;
  buf.fromByteArray(both.data(), static_cast<unsigned int>(both.size()));
  LDAPMessage m1, m2;
  ASSERT_TRUE(m1.unwrapASN1(&buf));
  EXPECT_EQ(a.size(), buf.getReadPos());
  ASSERT_TRUE(m2.unwrapASN1(&buf));
  EXPECT_EQ(2, m2.getMessageId());
  EXPECT_EQ(0x65, m2._getProtocolOp()->getType());
}

TEST(LdapMessages, HeaderPeeks) {
  struct Case {
    const char* bytes;
    // The size of the whole message less the 10 bytes taken as already received. For 30 82 01 00
    // it is 4 + 256 - 10 = 250; for 30 05 it is 2 + 5 - 10 = -3, so more than one message is
    // there.
    int remaining;
    // The content length without the header. The last two rows show the limits: a sum too large
    // for int is capped at INT_MAX, while five length bytes give INT_MIN and the length 0.
    unsigned int len;
  } cases[] = {
      {"30 82 01 00", 250, 256},
      {"30 05", -3, 5},
      {"30 0A", 2, 10},
      {"30 84 FF FF FF FF", INT_MAX, 0xFFFFFFFFu},
      {"30 85 01 02 03 04 05", INT_MIN, 0},
  };
  for (const Case& c : cases) {
    Bytes in = unhex(c.bytes);
    Buffer b;
    b.fromByteArray(in.data(), static_cast<unsigned int>(in.size()));
    EXPECT_EQ(c.remaining, LDAPMessage::remainingBytes(&b, 10)) << c.bytes;
    EXPECT_EQ(c.len, LDAPMessage::peekLen(&b)) << c.bytes;
    // Peeking must leave the read position alone, since the same bytes are decoded later.
    EXPECT_EQ(0u, b.getReadPos()) << c.bytes;
  }
}

TEST(LdapMessages, TaggedReadersCompareOnlyWhereTheyShould) {
  // The bytes end with the call, so this works only because the buffer keeps its own copy of them.
  auto fromHex = [](Buffer& b, const char* text) {
    Bytes in = unhex(text);
    b.fromByteArray(in.data(), static_cast<unsigned int>(in.size()));
  };
  Controls cs;
  Buffer cb;
  fromHex(cb, "30 07 30 05 04 03 31 2E 32");
  EXPECT_TRUE(cs.unwrapASN1(0xA0, &cb)) << "the tag of Controls is not compared";
  EXPECT_EQ(1, cs.getCount());
  SearchResultDone d;
  Buffer db;
  // 61 is the tag of a bind response. Result types share one layout, so without this comparison it
  // would pass for a search result.
  fromHex(db, "61 07 0A 01 00 04 00 04 00");
  EXPECT_FALSE(d.unwrapASN1(0x65, &db));
  URLList l;
  // A URL list is read under the tag the caller names, as the search result reference needs; the
  // plain 30 form is refused below.
  Bytes tagged = unhex("73 08 04 02 61 62 04 02 63 64");
  Buffer b;
  b.fromByteArray(tagged.data(), static_cast<unsigned int>(tagged.size()));
  ASSERT_TRUE(l.unwrapASN1(0x73, &b));
  EXPECT_EQ(2, l.getCount());
  EXPECT_EQ("cd", take(l.getURL(1)));
  URLList l2;
  Bytes untagged = unhex("30 08 04 02 61 62 04 02 63 64");
  Buffer b2;
  b2.fromByteArray(untagged.data(), static_cast<unsigned int>(untagged.size()));
  EXPECT_FALSE(l2.unwrapASN1(0x73, &b2));
}

TEST(LdapMessages, MemberConventions) {
  SearchResultDone r;
  r.setMatchedDN(nullptr);
  EXPECT_EQ("", take(r.getMatchedDN())) << "null stores the empty text";
  BindRequest br;
  br.setName(nullptr);
  EXPECT_EQ("", take(br.getName()));

  ModifyRequest m;
  // This getter has no underscore and yet gives the list itself, so the caller must not free it.
  OperationList* own = m.getModification();
  ASSERT_NE(nullptr, own) << "a new request holds an empty list";
  EXPECT_EQ(0, own->getCount());
  EXPECT_EQ(own, m.getModification()) << "the request's own list, not a copy";
  OperationList given;
  m.setModification(&given);
  EXPECT_NE(&given, m.getModification()) << "a list set is stored as a copy";
  m.setModification(nullptr);
  ASSERT_NE(nullptr, m.getModification()) << "null stores a new empty list";
  EXPECT_EQ(0, m.getModification()->getCount());

  Control c;
  c.setControlValue("abc");
  // The cast picks the text overload. Setting null must also reset the length left by "abc".
  c.setControlValue(static_cast<const char*>(nullptr));
  EXPECT_EQ(nullptr, c.getControlValue());
  EXPECT_EQ(0u, c.getControlValueLen()) << "an absent value has no length";

  AttrDescrList l;
  // getAttrDescr gives the name without the binary option, but isPresent compares the full name
  // with it, ignoring case. That is why the bare name is not found below.
  l.addBinaryAttrDescr("certificateRevocationList");
  l.addAttrDescr("modifyTimestamp");
  EXPECT_TRUE(l.isBinary(0));
  EXPECT_FALSE(l.isBinary(1));
  EXPECT_FALSE(l.isBinary(7));
  EXPECT_EQ("certificateRevocationList", take(l.getAttrDescr(0)));
  EXPECT_TRUE(l.isPresent("MODIFYTIMESTAMP"));
  EXPECT_TRUE(l.isPresent("certificaterevocationlist;BINARY"));
  EXPECT_FALSE(l.isPresent("certificateRevocationList"));
  // Deleting leaves an empty slot: the count stays 2 and later entries keep their index. The
  // encoding of the copy leaves the slot out and holds just the 15 letters of "modifyTimestamp".
  l.delAttrDescr(0);
  EXPECT_EQ(2, l.getCount());
  EXPECT_EQ(nullptr, l.getAttrDescr(0));
  EXPECT_FALSE(l.isBinary(0));
  std::unique_ptr<AttrDescrList> copy(l.clone());
  EXPECT_EQ(hex(unhex("30 11 04 0F 6D 6F 64 69 66 79 54 69 6D 65 73 74 61 6D 70")), hex(encode(*copy)));

  PartialAttributeList pal;
  pal.addPartialAttribute("cn", "a");
  pal.addPartialAttribute("cn", "b");
  pal.addPartialAttribute("CN", "c");
  ASSERT_EQ(2, pal.getCount());
  EXPECT_EQ(2, pal._getPartialAttribute(0)->_getVals()->getCount());

  // The caller's objects stay its own.
  AttrValueSet set;
  AttrValue v;
  v.setValue("x");
  set.addAttrValue(&v);
  // Changing v after adding it must not reach the set, which still holds "x".
  v.setValue("y");
  std::unique_ptr<AttrValue> got(set.getAttrValue(0));
  EXPECT_EQ("78", hex(takeBytes(got->getValue(), got->getLen())));

  URLList urls;
  // addURL trims spaces at both ends. A text of spaces is kept as an empty URL, while null is
  // ignored, so two entries remain.
  urls.addURL("  ldap://h/c=IT  ");
  urls.addURL("   ");
  urls.addURL(nullptr);
  ASSERT_EQ(2, urls.getCount());
  EXPECT_EQ("ldap://h/c=IT", take(urls.getURL(0)));
  EXPECT_EQ("", take(urls.getURL(1)));
  // Unlike addURL, the constructor stores null as an entry, which is written as a NULL element.
  URLList withNull(static_cast<const char*>(nullptr));
  EXPECT_EQ("30 02 05 00", hex(encode(withNull)));
  std::unique_ptr<URLList> nullCopy(withNull.clone());
  EXPECT_EQ(nullptr, nullCopy->getURL(0));

  // An operation with no modification set still writes both parts: 05 00 for the missing type and
  // 31 00 for the empty value set.
  Operation op;
  op.setOperation(2);
  Bytes ob = encode(op);
  EXPECT_EQ("30 09 0A 01 02 30 04 05 00 31 00", hex(ob));
}

// ---- malformed input ----

struct Bad {
  const char* name;
  const char* bytes;
};

// Most rows are well formed up to one point. Where lengths are the subject, the bytes may exist in
// the buffer and still lie outside the enclosing element: in "operation runs past the message" the
// message ends right behind the header 61 07.
TEST(LdapMessages, MalformedMessagesAreRefused) {
  const Bad cases[] = {
      {"intermediate response has no class", "30 05 02 01 01 79 00"},
      {"LDAPv2 tag", "30 05 02 01 01 40 00"},
      {"unbind with content", "30 06 02 01 01 42 01 00"},
      {"not a SEQUENCE", "31 05 02 01 01 42 00"},
      {"indefinite length", "30 80 02 01 01 42 00 00 00"},
      {"length beyond the bytes", "30 06 02 01 01 42 00"},
      {"overlong length", "30 84 FF FF FF F0 02 01 01 42 00"},
      {"five length bytes", "30 85 00 00 00 00 05 02 01 01 42 00"},
      {"message ID too long", "30 09 02 05 01 02 03 04 05 42 00"},
      {"message ID not an INTEGER", "30 05 04 01 01 42 00"},
      {"empty", ""},
      {"operation runs past the message", "30 05 02 01 01 61 07 0A 01 00 04 00 04 00"},
      {"bind response with a wrong trailing field", "30 0F 02 01 01 61 0A 0A 01 00 04 00 04 00 88 01 AA"},
      {"result code not ENUMERATED", "30 0C 02 01 01 65 07 02 01 00 04 00 04 00"},
      {"result text of overlong length", "30 0C 02 01 01 65 07 0A 01 00 04 7F 04 00"},
      {"entry attribute set is a SEQUENCE",
       "30 16 02 01 01 64 11 04 01 78 30 0C 30 0A 04 02 63 6E 30 04 04 02 61 62"},
      {"filter tag 0xA7", "30 1A 02 01 01 63 15 04 00 0A 01 00 0A 01 00 02 01 00 02 01 00 01 01 00 A7 00 30 00"},
      {"controls not a list", "30 0A 02 01 01 42 00 A0 03 04 01 00"},
      {"control without type", "30 09 02 01 01 42 00 A0 02 30 00"},
      {"abandon ID of five bytes", "30 0A 02 01 01 50 05 01 02 03 04 05"},
      {"reference URL of wrong tag", "30 09 02 01 01 73 04 02 02 61 62"},
      {"SASL credentials under wrong tag",
       "30 12 02 01 01 60 0D 02 01 03 04 00 A3 06 30 04 04 02 61 62"},
  };
  for (const Bad& c : cases) {
    LDAPMessage m;
    EXPECT_FALSE(decode(m, unhex(c.bytes))) << c.name << ": " << c.bytes;
  }
  AttrValueSet s;
  EXPECT_FALSE(decode(s, unhex("30 03 04 01 61"))) << "a value set needs a SET header";
  // A failed decode does not clear the object, so callers must check the result before they use
  // what it holds.
  AttrValueSet partly;
  EXPECT_FALSE(decode(partly, unhex("31 09 04 01 61 04 01 62 02 01 00")));
  EXPECT_EQ(2, partly.getCount()) << "the values read before the bad one stay";
  UnbindRequest u;
  EXPECT_FALSE(decode(u, unhex("42 01 00")));
}

// Every prefix of a valid message is refused, and no byte flip makes a decoder
// read outside the input or crash.
TEST(LdapMessages, TruncationsAndCorruptionsFailCleanly) {
  auto ops = sampleOperations();
  for (auto& [name, op] : ops) {
    Control c;
    c.setControlType("1.2");
    c.setControlValue("v");
    Controls cs(&c);
    // The number 300 takes two bytes, so some of the cuts also fall inside the message ID.
    Bytes whole = messageBytes(300, *op, &cs);
    // Starts with no bytes at all and stops one short of the whole message, which would be valid.
    for (size_t n = 0; n < whole.size(); ++n) {
      Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
      LDAPMessage m;
      EXPECT_FALSE(decode(m, cut)) << name << " cut to " << n << " bytes: " << hex(cut);
    }
    for (size_t i = 0; i < whole.size(); ++i) {
      // The values are picked for their meaning in BER: 00 and 7F are the smallest and largest
      // short lengths, 80 is the indefinite one, 84 announces four length bytes, and 05 and 30 are
      // the NULL and SEQUENCE tags.
      for (unsigned char v : {0x00, 0x05, 0x30, 0x7F, 0x80, 0x84, 0xFF}) {
        Bytes bent = whole;
        // One byte is changed at a time in a fresh copy, so the rest of the message stays valid
        // and the decoder gets as far as that byte.
        bent[i] = v;
        LDAPMessage m;
        decode(m, bent);  // any result, no fault
      }
    }
    delete op;
  }
}

}  // namespace
