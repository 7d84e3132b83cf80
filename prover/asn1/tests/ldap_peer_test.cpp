// The LDAP classes against a real directory: a private slapd on loopback
// (tests/peers/slapd-peer.sh) receives the messages we encode over an
// LDAPSession, its replies must decode, our filters must select what ldapsearch
// selects with the same filter text, and binary values must equal the bytes
// ldapsearch writes.
#include <strings.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "Buffer.h"
#include "LDAPOperations.h"
#include "LDAPSession.h"
#include "LdapTestUtil.h"
#include "ldap_filter_builders.h"

using namespace ldaptest;
using orvotest::pki;
using orvotest::readFile;
using orvotest::run;
using orvotest::sourceDir;
using orvotest::TempDir;

namespace {

// The environment variable wins, then the compile-time directory if one is defined, and
// sourceDir() is asked only when both gave an empty string.
std::string peerScript() {
  std::string dir = orvotest::env("ORVO_SOURCE_DIR");
#ifdef LDAP_TEST_SOURCE_DIR
  if (dir.empty()) dir = LDAP_TEST_SOURCE_DIR;
#endif
  if (dir.empty()) dir = sourceDir();
  return dir + "/tests/peers/slapd-peer.sh";
}

class LdapSlapd : public ::testing::Test {
 public:
  // One slapd serves the whole suite, so a test that changes the directory changes it for the
  // tests that run after it. The start script has to print the port as the first thing in its
  // output. Text that is not a number there leaves port_ at 0, which counts as a failed start.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::string cmd = "bash '" + peerScript() + "' start '" + dir_->path() + "/slapd' '" +
                      pki() + "'";
    orvotest::CommandResult r = run(cmd, true);
    std::istringstream in(r.output);
    in >> port_;
    if (r.status != 0 || port_ == 0) {
      startError_ = "slapd did not start: " + r.output;
      // The script can print a port and still exit with an error. Clearing the port makes 0 the
      // single sign of failure that SetUp() has to test.
      port_ = 0;
    }
  }
  // The stop command needs the path under dir_, so it runs before dir_ is deleted.
  static void TearDownTestSuite() {
    run("bash '" + peerScript() + "' stop '" + dir_->path() + "/slapd'");
    delete dir_;
    dir_ = nullptr;
  }
  // A fatal failure in SetUp() keeps googletest from running the test body, so a missing slapd is
  // reported with the script's output and not as a row of connection errors.
  void SetUp() override { ASSERT_NE(0, port_) << startError_; }

  static std::string slapdDir() { return dir_->path() + "/slapd"; }
  static std::string url() { return "ldap://127.0.0.1:" + std::to_string(port_); }

  // ldapsearch's own answer: the DNs it prints, in its order.
  static std::vector<std::string> ldapsearchDNs(const std::string& base, const std::string& filter) {
    // The attribute "1.1" asks for no attributes, and ldif-wrap=no keeps a long DN on one line so
    // that the loop below sees it whole. Base and filter are put between single quotes for the
    // shell, so neither may contain one.
    orvotest::CommandResult r =
        run("ldapsearch -x -LLL -o ldif-wrap=no -H " + url() + " -b '" + base + "' '" + filter + "' 1.1", true);
    EXPECT_EQ(0, r.status) << r.output;
    std::vector<std::string> dns;
    std::istringstream in(r.output);
    std::string line;
    // "dn: c=IT" yields "c=IT". A DN that LDIF has to write in base64 starts with "dn:: " and is
    // passed over, so the test data should keep to plain ASCII names.
    while (std::getline(in, line))
      if (line.rfind("dn: ", 0) == 0) dns.push_back(line.substr(4));
    return dns;
  }

  // googletest makes a new fixture object for each test, so what the tests share has to be static.
  static TempDir* dir_;
  static int port_;
  static std::string startError_;
};

TempDir* LdapSlapd::dir_ = nullptr;
int LdapSlapd::port_ = 0;
std::string LdapSlapd::startError_;

// One connection with its own message IDs.
class Client {
 public:
  explicit Client(int port) : session_("127.0.0.1", static_cast<unsigned short>(port)) {
    // The timeout is set before the session is opened. The constructor cannot report a failure
    // itself, so the result is kept for connected(), which a test should check before sending.
    session_.setTimeout(20);
    connected_ = session_.initSession();
  }
  ~Client() { session_.closeSession(); }
  bool connected() const { return connected_; }

  bool send(const LDAPOperation& op, const Controls* controls = nullptr) {
    LDAPMessage m;
    // The ID moves on even when sending fails, so lastId() names the latest message tried: the
    // first one gets 1, and lastId() is then 1 while nextId_ is 2.
    m.setMessageId(static_cast<unsigned int>(nextId_++));
    m.setProtocolOp(&op);
    m.setControls(controls);
    return session_.sendLDAPMessage(&m);
  }
  // The caller owns the message. A null pointer means that none was received, so test it before
  // use.
  std::unique_ptr<LDAPMessage> receive() { return std::unique_ptr<LDAPMessage>(session_.receiveLDAPMessage()); }
  int lastId() const { return nextId_ - 1; }

  // Sends a request and returns the result code of its single response (-1 when
  // none arrives or it has another tag).
  int call(const LDAPOperation& op, unsigned char responseTag, std::unique_ptr<LDAPMessage>* reply = nullptr) {
    if (!send(op)) return -1;
    // Just one message is read, so no earlier response may still be waiting on the connection: its
    // ID would not match and the call would give -1.
    std::unique_ptr<LDAPMessage> m = receive();
    if (!m || m->getMessageId() != lastId() || !m->_getProtocolOp() ||
        m->_getProtocolOp()->getType() != responseTag)
      return -1;
    // The tag check above is what makes this cast valid, so responseTag must belong to a response
    // class derived from LDAPResult. On the -1 paths *reply is left as it was.
    int code = static_cast<const LDAPResult*>(m->_getProtocolOp())->getResultCode();
    if (reply) *reply = std::move(m);
    return code;
  }

  int bind(const char* dn, const char* password) {
    BindRequest b;
    b.setVersion(3);
    b.setName(dn);
    b.setSimple(password);
    // 0x61 is the BindResponse tag: application class, constructed (0x60), plus number 1. The
    // other response tags in the tests are built the same way, for example 0x69 for AddResponse,
    // number 9.
    return call(b, 0x61);
  }

  struct SearchResult {
    std::vector<std::unique_ptr<SearchResultEntry>> entries;
    std::vector<std::string> references;
    // Stays -1 until the closing SearchResultDone has been read, so entries together with -1 mean
    // that the search broke off part way.
    int code = -1;
    std::unique_ptr<Controls> doneControls;
  };

  SearchResult search(const char* base, unsigned char scope, const Filter& filter, const AttrDescrList& attrs,
                      const Controls* controls = nullptr) {
    SearchRequest s;
    s.setBaseObject(base);
    s.setScope(scope);
    s.setFilter(&filter);
    s.setAttributes(&attrs);
    SearchResult r;
    if (!send(s, controls)) return r;
    // A search is answered by any number of entries (0x64) and references (0x73), then one done
    // message (0x65). Leaving before that last message would let the rest be taken for the reply
    // to the next request.
    for (;;) {
      std::unique_ptr<LDAPMessage> m = receive();
      if (!m || !m->_getProtocolOp()) return r;
      EXPECT_EQ(lastId(), m->getMessageId());
      const LDAPOperation* op = m->_getProtocolOp();
      if (op->getType() == 0x64) {
        // The message is destroyed at the end of this pass, so the entry is cloned to outlive it.
        r.entries.emplace_back(static_cast<SearchResultEntry*>(op->clone()));
      } else if (op->getType() == 0x73) {
        const auto* ref = static_cast<const SearchResultReference*>(op);
        for (int i = 0; i < ref->getCount(); ++i) r.references.push_back(take(ref->getLDAPUrl(i)));
      } else if (op->getType() == 0x65) {
        r.code = static_cast<const SearchResultDone*>(op)->getResultCode();
        // The result takes ownership of these controls, because the message goes away on return.
        r.doneControls.reset(m->getControls());
        return r;
      } else {
        ADD_FAILURE() << "unexpected operation 0x" << std::hex << int(op->getType());
        return r;
      }
    }
  }

 private:
  LDAPSession session_;
  bool connected_ = false;
  // Starts at 1 because LDAP reserves message ID 0 for unsolicited notifications from the server.
  int nextId_ = 1;
};

std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> dnsOf(const Client::SearchResult& r) {
  std::vector<std::string> dns;
  for (const auto& e : r.entries) dns.push_back(take(e->getObjectName()));
  return dns;
}

// Makes lists comparable whatever order the server used: {"b", "a"} becomes "a\nb\n". Duplicates
// stay, so an entry returned twice still shows up as a difference. The vector is taken by value so
// that sorting leaves the caller's list alone.
std::string joined(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

// ---- filter builders ----

std::unique_ptr<Filter> eq(const char* attr, const char* value) {
  return std::unique_ptr<Filter>(compare(Filter::EQUALITY, attr, value));
}

std::unique_ptr<Filter> presentF(const char* attr) { return std::unique_ptr<Filter>(present(attr)); }

// A null initial or final leaves that piece out: a null initial, {"a", "i"} and a null final give
// (cn=*a*i*).
std::unique_ptr<Filter> sub(const char* attr, const char* initial, std::vector<const char*> any, const char* final) {
  return std::unique_ptr<Filter>(substrings(attr, initial, std::move(any), final));
}

// The operands remain owned by the parameter and are freed when the call is over, while the
// returned filter is still to be used. notF() treats its inner filter the same way.
std::unique_ptr<Filter> group(unsigned char op, std::vector<std::unique_ptr<Filter>> operands) {
  std::unique_ptr<Filter> f(new Filter());
  f->setOper(op);
  for (auto& o : operands) f->addFilter(o.get());
  return f;
}

std::unique_ptr<Filter> notF(std::unique_ptr<Filter> inner) {
  std::unique_ptr<Filter> f(new Filter());
  f->setOper(Filter::NOT);
  f->setFilter(inner.get());
  return f;
}

// A braced initializer list would have to copy its elements, which unique_ptr forbids, so the
// arguments are moved in one by one. They keep their order, which the comparison with the filter
// text depends on.
template <class... T>
std::vector<std::unique_ptr<Filter>> list(T... f) {
  std::vector<std::unique_ptr<Filter>> v;
  (v.push_back(std::move(f)), ...);
  return v;
}

// ---- tests ----

TEST_F(LdapSlapd, AnonymousBindSearchUnbind) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(0, c.bind("", ""));
  AttrDescrList attrs;
  attrs.noAttrs();
  // The temporary filter lives until the end of this full expression, so it is still there while
  // search() sends the request and reads the replies.
  Client::SearchResult r = c.search("c=IT", SearchRequest::BASE_OBJECT, *presentF("objectclass"), attrs);
  EXPECT_EQ(0, r.code);
  ASSERT_EQ(1u, r.entries.size());
  EXPECT_EQ("c=IT", take(r.entries[0]->getObjectName()));
  ASSERT_TRUE(c.send(UnbindRequest()));
  EXPECT_EQ(nullptr, c.receive()) << "slapd closes the connection after an unbind";
}

TEST_F(LdapSlapd, WrongPasswordIsRefusedWithADiagnostic) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  BindRequest b;
  b.setVersion(3);
  b.setName("cn=admin,c=IT");
  b.setSimple("wrong");
  std::unique_ptr<LDAPMessage> reply;
  // Getting 49 also shows that the reply decoded with the right message ID and tag, since call()
  // gives -1 otherwise.
  EXPECT_EQ(49, c.call(b, 0x61, &reply));  // invalidCredentials
}

TEST_F(LdapSlapd, FiltersSelectWhatLdapsearchSelects) {
  // Cases hold a function and not a filter, because a vector filled from a braced list copies its
  // elements and a unique_ptr cannot be copied. The text serves twice: as the expected toRFC4515()
  // output and as the filter handed to ldapsearch.
  struct Case {
    std::function<std::unique_ptr<Filter>()> make;
    const char* text;
  };
  const std::vector<Case> cases = {
      {[] { return eq("objectClass", "person"); }, "(objectClass=person)"},
      {[] { return eq("cn", "mario rossi"); }, "(cn=mario rossi)"},
      {[] { return sub("cn", "Mar", {}, nullptr); }, "(cn=Mar*)"},
      {[] { return sub("cn", nullptr, {}, "Rossi"); }, "(cn=*Rossi)"},
      {[] { return sub("cn", nullptr, {"a", "i"}, nullptr); }, "(cn=*a*i*)"},
      {[] { return sub("cn", "M", {"a"}, "i"); }, "(cn=M*a*i)"},
      {[] { return presentF("description"); }, "(description=*)"},
      {[] { return presentF("cACertificate;binary"); }, "(cACertificate;binary=*)"},
      {[] { return group(Filter::AND, list(eq("objectClass", "person"), presentF("description"))); },
       "(&(objectClass=person)(description=*))"},
      {[] { return group(Filter::OR, list(eq("sn", "Verdi"), eq("description", "firma remota"))); },
       "(|(sn=Verdi)(description=firma remota))"},
      {[] { return notF(eq("objectClass", "person")); }, "(!(objectClass=person))"},
      {[] {
         return group(Filter::AND,
                      list(presentF("objectClass"),
                           notF(group(Filter::OR, list(sub("cn", "Mar", {}, nullptr), sub("cn", "Orvo", {}, nullptr))))));
       },
       "(&(objectClass=*)(!(|(cn=Mar*)(cn=Orvo*))))"},
      {[] { return eq("cn", "nessuno"); }, "(cn=nessuno)"},
  };
  Client c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(0, c.bind("", ""));
  AttrDescrList attrs;
  attrs.noAttrs();
  for (const Case& k : cases) {
    std::unique_ptr<Filter> f = k.make();
    EXPECT_EQ(k.text, take(f->toRFC4515()));
    Client::SearchResult r = c.search("c=IT", SearchRequest::WHOLE_SUBTREE, *f, attrs);
    // Checked apart from the names: for a filter that matches nothing both lists are empty and
    // compare equal, so a failed search could otherwise pass unnoticed.
    EXPECT_EQ(0, r.code) << k.text;
    std::vector<std::string> expected = ldapsearchDNs("c=IT", k.text);
    EXPECT_EQ(joined(expected), joined(dnsOf(r))) << "filter " << k.text;
  }
}

// Values of each attribute type of an entry, the type compared without its
// ";binary" option and case.
std::map<std::string, std::vector<Bytes>> valuesOf(const SearchResultEntry& e) {
  // "cACertificate;binary" is stored under "cacertificate", the same form of key that
  // ldapsearchValues() makes, so the two maps can be compared directly. An entry without
  // attributes gives an empty map.
  std::map<std::string, std::vector<Bytes>> out;
  const PartialAttributeList* attrs = e._getAttributes();
  for (int i = 0; attrs && i < attrs->getCount(); ++i) {
    const PartialAttribute* a = attrs->_getPartialAttribute(i);
    std::string type = take(a->getType());
    size_t semi = type.find(';');
    if (semi != std::string::npos) type.resize(semi);
    std::transform(type.begin(), type.end(), type.begin(), ::tolower);
    const AttrValueSet* vals = a->_getVals();
    for (int j = 0; vals && j < vals->getCount(); ++j) {
      const AttrValue* v = vals->_getAttrValue(j);
      // Copied by length, since DER values may contain zero bytes.
      out[type].push_back(Bytes(v->_getValue(), v->_getValue() + v->getLen()));
    }
  }
  return out;
}

// The values ldapsearch -tt writes into files, by lower-case type without options.
std::map<std::string, std::vector<Bytes>> ldapsearchValues(const std::string& base, const std::string& attrs,
                                                           const std::string& outDir) {
  run("mkdir -p '" + outDir + "'");
  // With -tt the values go into files under outDir and the output holds their URLs. The attrs text
  // is pasted in unquoted so that it can carry several names, which the caller quotes.
  orvotest::CommandResult r = run("ldapsearch -x -LLL -o ldif-wrap=no -H " + LdapSlapd::url() + " -b '" + base +
                                      "' -s base '(objectClass=*)' " + attrs + " -tt -T '" + outDir + "'",
                                  true);
  EXPECT_EQ(0, r.status) << r.output;
  std::map<std::string, std::vector<Bytes>> out;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    size_t mark = line.find(":< file://");
    if (mark == std::string::npos) continue;
    std::string type = line.substr(0, mark);
    size_t semi = type.find(';');
    if (semi != std::string::npos) type.resize(semi);
    std::transform(type.begin(), type.end(), type.begin(), ::tolower);
    std::string file = line.substr(line.rfind('/') + 1);
    out[type].push_back(readFile(outDir + "/" + file));
  }
  return out;
}

TEST_F(LdapSlapd, BinaryValuesEqualLdapsearchOutput) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(0, c.bind("", ""));
  struct Case {
    const char* base;
    // The keys must be lower case and without options, or the lookups in both maps below find
    // nothing.
    std::map<std::string, std::string> files;  // type -> the DER file loaded into slapd
  } cases[] = {
      {"cn=Orvo Test Qualified CA,c=IT",
       {{"certificaterevocationlist", pki("ca.crl.der")}, {"cacertificate", pki("ca.der")}}},
      {"cn=Orvo Test Root CA,c=IT",
       {{"certificaterevocationlist", pki("root.crl.der")}, {"cacertificate", pki("root.der")}}},
      {"cn=Big CRL CA,c=IT", {{"certificaterevocationlist", slapdDir() + "/big.crl.der"}}},
  };
  bool sawLarge = false;
  int n = 0;
  for (const Case& k : cases) {
    AttrDescrList attrs;
    attrs.addBinaryAttrDescr("certificateRevocationList");
    attrs.addBinaryAttrDescr("cACertificate");
    Client::SearchResult r = c.search(k.base, SearchRequest::BASE_OBJECT, *presentF("objectclass"), attrs);
    EXPECT_EQ(0, r.code) << k.base;
    ASSERT_EQ(1u, r.entries.size()) << k.base;
    std::map<std::string, std::vector<Bytes>> ours = valuesOf(*r.entries[0]);
    // The counter gives each case its own directory (out0, out1, out2), so value files of
    // different cases do not mix.
    std::map<std::string, std::vector<Bytes>> theirs = ldapsearchValues(
        k.base, "'certificateRevocationList;binary' 'cACertificate;binary'", dir_->path() + "/out" + std::to_string(n++));
    // Has to come before the lookups below, because operator[] adds an empty element for a missing
    // type and would change the sizes.
    EXPECT_EQ(theirs.size(), ours.size()) << k.base;
    for (const auto& [type, file] : k.files) {
      Bytes der = readFile(file);
      // A type that is missing from the reply yields an empty vector here, so the test stops with
      // a size of 0 before anything reads element [0].
      ASSERT_EQ(1u, ours[type].size()) << k.base << " " << type;
      ASSERT_EQ(1u, theirs[type].size()) << k.base << " " << type;
      EXPECT_TRUE(ours[type][0] == theirs[type][0]) << k.base << " " << type << ": our value of "
                                                    << ours[type][0].size() << " bytes differs from ldapsearch's "
                                                    << theirs[type][0].size();
      EXPECT_TRUE(ours[type][0] == der) << k.base << " " << type << " differs from " << file;
      // Makes sure that at least one compared value is longer than 4096 bytes, so the test cannot
      // pass on small values alone.
      if (der.size() > 4096) sawLarge = true;
    }
  }
  EXPECT_TRUE(sawLarge) << "the big CRL should be larger than 4096 bytes";
}

TEST_F(LdapSlapd, PagedResultsControlsBothWays) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(0, c.bind("", ""));
  AttrDescrList attrs;
  attrs.noAttrs();
  std::unique_ptr<Filter> f = eq("objectClass", "person");
  std::vector<std::string> all;
  // Empty for the first request. Afterwards it holds what the server sent back, which the next
  // request must return unchanged to get the following page.
  Bytes cookie;
  int pages = 0;
  do {
    // RFC 2696: realSearchControlValue ::= SEQUENCE { size INTEGER, cookie OCTET STRING }
    Buffer v;
    // The sequence header needs the length of its contents before they are written. On the first
    // page that is 3 bytes for the INTEGER 2 (02 01 02) and 2 for the empty cookie (04 00), so the
    // value is 30 05 02 01 02 04 00.
    v.writeASN1Sequence(v.lenASN1(2) + v.lenASN1(cookie.data(), static_cast<unsigned int>(cookie.size())));
    v.writeASN1(2);
    // data() of an empty vector may be null, so an empty cookie is passed as a valid pointer with
    // length 0.
    v.writeASN1(cookie.empty() ? reinterpret_cast<const unsigned char*>("") : cookie.data(),
                static_cast<unsigned int>(cookie.size()));
    unsigned char* value = nullptr;
    unsigned int len = 0;
    v.toByteArray(&value, &len);
    Control pr;
    pr.setControlType("1.2.840.113556.1.4.319");
    pr.setControlValue(value, len);
    delete[] value;
    Controls cs(&pr);
    Client::SearchResult r = c.search("c=IT", SearchRequest::WHOLE_SUBTREE, *f, attrs, &cs);
    ASSERT_EQ(0, r.code);
    ASSERT_NE(nullptr, r.doneControls) << "slapd answers a paged search with its control";
    std::unique_ptr<Control> back(r.doneControls->getControl(0));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("1.2.840.113556.1.4.319", take(back->getControlType()));
    Buffer rv;
    Bytes raw = takeBytes(back->getControlValue(), back->getControlValueLen());
    rv.fromByteArray(raw.data(), static_cast<unsigned int>(raw.size()));
    unsigned int seqLen = 0;
    int size = -1;
    unsigned char* next = nullptr;
    unsigned int nextLen = 0;
    // The fields are read in the order they were encoded, and size is read just to reach the
    // cookie behind it. If one read fails, the later ones are not tried and the raw bytes are
    // printed.
    ASSERT_TRUE(rv.readASN1Sequence(&seqLen) && rv.readASN1(&size) && rv.readASN1(&next, &nextLen)) << hex(raw);
    cookie.assign(next, next + nextLen);
    delete[] next;
    EXPECT_LE(r.entries.size(), 2u);
    for (const std::string& dn : dnsOf(r)) all.push_back(dn);
    // An empty cookie marks the last page. The limit of 10 in the loop condition ends the test
    // even if the server keeps sending cookies.
    ++pages;
  } while (!cookie.empty() && pages < 10);
  // Two pages of at most 2 entries hold no more than 4 persons, so adding persons to the
  // directory's data can change this number.
  EXPECT_EQ(2, pages);
  EXPECT_EQ(joined(ldapsearchDNs("c=IT", "(objectClass=person)")), joined(all));
}

TEST_F(LdapSlapd, ReferralComesBackAsAReference) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_EQ(0, c.bind("", ""));
  AttrDescrList attrs;
  attrs.noAttrs();
  // The reference is collected and not followed, so nothing has to listen at the address it names.
  Client::SearchResult r = c.search("c=IT", SearchRequest::WHOLE_SUBTREE, *presentF("objectClass"), attrs);
  EXPECT_EQ(0, r.code);
  ASSERT_EQ(1u, r.references.size());
  EXPECT_EQ("ldap://127.0.0.1:1/cn=Altrove,c=IT??sub", r.references[0]);
}

// Every update request, the compare and an extended operation, as the
// directory's manager; ldapsearch sees the outcome.
TEST_F(LdapSlapd, UpdatesCompareAndExtendedOperations) {
  Client c(port_);
  ASSERT_TRUE(c.connected());
  // Unlike the other tests this one binds with a name and password, since it writes to the
  // directory.
  ASSERT_EQ(0, c.bind("cn=admin,c=IT", "secret"));

  AddRequest add;
  add.setEntry("cn=Nuovo Utente,c=IT");
  PartialAttributeList attrs;
  // The person class requires cn and sn, and the cn value has to match the one in the entry's DN.
  attrs.addPartialAttribute("objectClass", "person");
  attrs.addPartialAttribute("cn", "Nuovo Utente");
  attrs.addPartialAttribute("sn", "Utente");
  add.setAttributes(&attrs);
  ASSERT_EQ(0, c.call(add, 0x69));
  // ldapsearch opens a connection of its own, so it confirms what the server stored and not just
  // what it answered here.
  EXPECT_EQ(1u, ldapsearchDNs("c=IT", "(cn=Nuovo Utente)").size());

  CompareRequest cmp;
  cmp.setEntry("cn=Nuovo Utente,c=IT");
  AttrValueAssertion ava;
  ava.setAttributeDesc("sn");
  ava.setAssertionValue("Utente");
  cmp.setAva(&ava);
  EXPECT_EQ(6, c.call(cmp, 0x6F));  // compareTrue
  ava.setAssertionValue("Altro");
  // Set again after the change, so that the second request carries "Altro" however the request
  // keeps its assertion.
  cmp.setAva(&ava);
  EXPECT_EQ(5, c.call(cmp, 0x6F));  // compareFalse

  ModifyRequest mod;
  mod.setObject("cn=Nuovo Utente,c=IT");
  Operation op;
  op.setOperation(0);  // add
  AttrTypeAndValues m;
  m.setType("description");
  AttrValueSet vals("aggiunto");
  m.setVals(&vals);
  op.setModification(&m);
  mod.getModification()->addOperation(&op);
  ASSERT_EQ(0, c.call(mod, 0x67));
  EXPECT_EQ(1u, ldapsearchDNs("c=IT", "(description=aggiunto)").size());

  ModifyDNRequest mdn;
  mdn.setEntry("cn=Nuovo Utente,c=IT");
  mdn.setNewRDN("cn=Rinominato");
  // 0xFF is how DER writes TRUE: the old cn value is to be removed along with the old name.
  mdn.setDeleteOldRDN(0xFF);
  ASSERT_EQ(0, c.call(mdn, 0x6D));
  // Searches by sn, which the rename does not touch. A list with just the new DN also shows that
  // the old name is gone.
  EXPECT_EQ(std::vector<std::string>{"cn=Rinominato,c=IT"}, ldapsearchDNs("c=IT", "(sn=Utente)"));

  ExtendedRequest who;
  who.setRequestName("1.3.6.1.4.1.4203.1.11.3");  // RFC 4532 "Who am I?"
  std::unique_ptr<LDAPMessage> reply;
  ASSERT_EQ(0, c.call(who, 0x78, &reply));
  // call() has already checked the tag 0x78, which makes the cast valid. ext points into reply, so
  // reply must stay alive while it is used.
  const auto* ext = static_cast<const ExtendedResponse*>(reply->_getProtocolOp());
  EXPECT_EQ("dn:cn=admin,c=IT", asText(takeBytes(ext->getResponseValue(), ext->getResponseValueLen())));

  AbandonRequest ab;
  // No request here has the ID 999, as this client counts up from 1. The delete below then checks
  // that nothing was sent back, because call() would read a stray response first and return -1.
  ab.setMessageID(999);
  ASSERT_TRUE(c.send(ab));  // no response; the connection goes on

  // Removing the entry also puts the shared directory back as it was, which the person count in
  // the paged search relies on.
  DelRequest del;
  del.setEntry("cn=Rinominato,c=IT");
  ASSERT_EQ(0, c.call(del, 0x6B));
  EXPECT_TRUE(ldapsearchDNs("c=IT", "(sn=Utente)").empty());

  del.setEntry("cn=Nessuno,c=IT");
  std::unique_ptr<LDAPMessage> missing;
  EXPECT_EQ(32, c.call(del, 0x6B, &missing));  // noSuchObject
  // For a missing entry the server names the nearest parent that exists, here the suffix itself.
  EXPECT_EQ("c=IT", take(static_cast<const LDAPResult*>(missing->_getProtocolOp())->getMatchedDN()));
}

}  // namespace
