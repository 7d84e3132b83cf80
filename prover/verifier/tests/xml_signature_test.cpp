// XML signature verification against xmlsec1 (make-xmlsig-fixtures.sh): with
// the date rules and revocation checks off and the test root and CA trusted,
// each signature's status equals `xmlsec1 --verify` on the same file, for good
// signatures of every reference form and for broken copies; rows where the
// XAdES checks refuse what xmlsec1 (which reads no qualifying properties)
// accepts give the code and say why. Then the report's shape for signed
// properties, time stamps and countersignatures, and the refusals of bad input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ProVer.h"
#include "ResultCodes.h"
#include "TestSupport.h"
#include "offline_test_support.h"
#include "verifier_test_support.h"

using orvotest::TempDir;

namespace {

using vtest::c;
using vtest::readText;

std::string fixture(const std::string& name) { return std::string(XMLSIG_FIXTURES_DIR) + "/" + name; }

// Every occurrence replaced.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  EXPECT_NE(s.find(from), std::string::npos) << from;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The status of each element named parent, in report order, with the reason
// of a refusal ("KO: text"): its own status is the last one before its end
// that is not inside a nested element of the same name.
std::vector<std::string> statuses(const std::string& report, const std::string& parent) {
  std::vector<std::string> out;
  const std::string open = "<" + parent, close = "</" + parent + ">";
  for (size_t at = report.find(open); at != std::string::npos; at = report.find(open, at + 1)) {
    char after = at + open.size() < report.size() ? report[at + open.size()] : 0;
    if (after != ' ' && after != '>') continue;
    // the matching end, past nested elements of the same name
    size_t end = at, depth = 0;
    for (size_t p = at; p != std::string::npos;) {
      size_t o = report.find(open, p + 1), e = report.find(close, p + 1);
      if (e == std::string::npos) break;
      if (o != std::string::npos && o < e) {
        ++depth;
        p = o;
      } else if (depth == 0) {
        end = e;
        break;
      } else {
        --depth;
        p = e;
      }
    }
    std::string own = report.substr(at, end - at);
    // leave nested elements out
    for (const char* nested : {"<countersigner", "<signatureTimeStamp"}) {
      const std::string n = nested, nc = "</" + n.substr(1) + ">";
      for (size_t s = own.find(n, 1); s != std::string::npos; s = own.find(n, 1)) {
        size_t e = own.rfind(nc);
        if (e == std::string::npos || e < s) break;
        own.erase(s, e + nc.size() - s);
      }
    }
    size_t s = own.rfind("<status>");
    if (s == std::string::npos) {
      out.push_back("?");
      continue;
    }
    std::string status = own.substr(s + 8, own.find('<', s + 8) - s - 8);
    size_t m = own.rfind("<errorMessage>", s);
    if (status != "OK" && m != std::string::npos) status += ": " + own.substr(m + 14, own.find('<', m + 14) - m - 14);
    out.push_back(status);
  }
  return out;
}

class XMLSig : public vtest::OfflineVerifierTest {
 protected:
  int variants = 0;
  std::string verify(const std::string& path, unsigned char* result) {
    std::string report = dir.file("pvlog.xml");
    setOutput(c(report));
    setFlatOutput(0);
    *result = verifyDocument(c(path), nullptr, false);
    EXPECT_EQ(vtest::schemaCheck(report), "") << path;
    return readText(report);
  }
  // A changed copy of a fixture in the scratch folder.
  std::string variant(const std::string& name, const std::string& from, const std::string& to) {
    std::string path = dir.file("v" + std::to_string(++variants) + "-" + name);
    orvotest::writeFile(path, replaced(readText(fixture(name)), from, to));
    return path;
  }
};

}  // namespace

TEST_F(XMLSig, VerdictsAgreeWithXmlsec1) {
  struct Row {
    const char* name;
    std::vector<std::string> ours;  // each signature's status, in order
    const char* compliant;          // cadesCompliant of the first signer
    bool stricter;                  // xmlsec1 accepts what the XAdES checks refuse
  } rows[] = {
      {"enveloped", {"OK"}, "false", false},  // a processing instruction before the root is covered
      {"enveloped-rootid", {"OK"}, "false", false},  // "#doc": the root element by its Id
      {"enveloped-xpath", {"OK"}, "false", false},   // not(ancestor-or-self::ds:Signature)
      // an XPath transform evaluated for each node; a change in what it
      // leaves out (a subtree) and one in what it keeps
      {"xpath-filter", {"OK"}, "false", false},
      {"xpath-filter-dropped", {"OK"}, "false", false},
      {"xpath-filter-kept", {"KO: Digest in authenticatedAttrs non corretto"}, "", false},  // 5186
      {"enveloping", {"OK"}, "false", false},
      {"detached-file", {"OK"}, "false", false},
      {"detached-fileuri", {"OK"}, "false", false},
      {"detached-percent", {"OK"}, "false", false},  // "my%20file.txt" is the file "my file.txt"
      {"detached-sibling", {"OK"}, "false", false},
      {"xfilter2", {"OK"}, "false", false},
      {"rsa-sha1", {"OK"}, "false", false},
      {"rsa-sha512", {"OK"}, "false", false},
      {"noprefix", {"OK"}, "false", false},
      {"two", {"OK", "OK"}, "false", false},
      {"xades", {"OK"}, "true", false},
      {"xades-hexserial", {"OK"}, "true", false},
      {"xades-untyped", {"OK"}, "false", false},
      {"xades-full", {"OK"}, "true", false},
      {"xades-token", {"OK"}, "true", false},
      {"tampered-content", {"KO: Digest in authenticatedAttrs non corretto"}, "", false},  // 5186
      {"tampered-signedinfo", {"KO: Firma non verificata"}, "false", false},               // 5200
      {"wrong-key", {"KO: Firma non verificata"}, "false", false},                         // 5200
      // "#d1" names no element with an Id: a file "#d1" beside, which is none
      {"id-spelt", {"KO: Reference con URI non gestita", "KO: Reference con URI non gestita"}, "", false},  // 5206
      // xmlsec1 reads no qualifying properties
      {"xades-badtime", {"KO: Data firma con formato non corretto"}, "", true},                              // 5194
      {"xades-othercert", {"KO: L'attributo SigningCertificateV2 non identifica il firmatario"}, "", true},  // 5213
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string peer = readText(fixture(std::string(r.name) + ".xmlsec1.txt"));
    unsigned char result = 0;
    std::string text = verify(fixture(std::string(r.name) + ".xml"), &result);
    EXPECT_TRUE(result) << "the file was read and its signatures visited";
    EXPECT_EQ(statuses(text, "signer"), r.ours) << text;
    bool allOK = true;
    for (const std::string& s : r.ours) allOK = allOK && s == "OK";
    EXPECT_EQ(peer, allOK || r.stricter ? "OK\n" : "FAIL\n") << "xmlsec1's verdict";
    if (*r.compliant) {
      EXPECT_NE(text.find(std::string("<signer cadesCompliant=\"") + r.compliant + "\""), std::string::npos) << text;
    }
    EXPECT_EQ(getErrorCode() == resultcodes::NO_ERROR, allOK) << getErrorCode();
  }
}

TEST_F(XMLSig, DigestAlgorithmsAreReported) {
  struct Row {
    const char* name;
    const char* oid;
  } rows[] = {
      {"rsa-sha1", "1.3.14.3.2.26"}, {"enveloped", "2.16.840.1.101.3.4.2.1"}, {"rsa-sha512", "2.16.840.1.101.3.4.2.3"}};
  for (const Row& r : rows) {
    unsigned char result = 0;
    std::string text = verify(fixture(std::string(r.name) + ".xml"), &result);
    EXPECT_NE(text.find(std::string("<digestAlgorithm>") + r.oid + "</digestAlgorithm>"), std::string::npos) << text;
  }
}

TEST_F(XMLSig, SignedPropertiesTimeStampAndCounterSignatureNest) {
  ASSERT_EQ(readText(fixture("sv.tsverify.txt")), "OK\n") << "openssl ts -verify -data on the canonical SignatureValue";
  for (const char* id : {"cs", "cs2", "cs3"})
    ASSERT_EQ(readText(fixture(std::string("xades-full-") + id + ".xmlsec1.txt")), "OK\n") << id;
  unsigned char result = 0;
  std::string text = verify(fixture("xades-full.xml"), &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"OK"}) << text;
  // two countersignatures, the first countersigned in turn
  EXPECT_EQ(statuses(text, "countersigner"), (std::vector<std::string>{"OK", "OK", "OK"})) << text;
  size_t first = text.find("<countersigner"), nested = text.find("<countersigner", first + 1),
         firstEnd = text.find("</countersigner>"), second = text.find("<countersigner", nested + 1);
  EXPECT_LT(nested, firstEnd) << "the countersignature's countersigner lies inside it";
  EXPECT_LT(text.find("</countersigner>", firstEnd + 1), second);
  EXPECT_EQ(statuses(text, "signatureTimeStamp"), std::vector<std::string>{"OK"}) << text;
  // order inside the signer: certificate, signed attributes, stamp, verdict, countersigner
  size_t cert = text.find("<certificate>"), attrs = text.find("<signedAttributes>"), time = text.find("<signingTime>"),
         v2 = text.find("<signingCertificateV2>2.16.840.1.101.3.4.2.1<"), stamp = text.find("<signatureTimeStamp>"),
         status = text.find("<status>OK</status>", stamp + 1), counter = text.find("<countersigner"),
         end = text.find("</signer>");
  EXPECT_LT(cert, attrs);
  EXPECT_LT(attrs, time);
  EXPECT_LT(time, v2);
  EXPECT_LT(v2, stamp);
  EXPECT_NE(text.find("<timeStampDate>"), std::string::npos);
  EXPECT_LT(stamp, counter);
  EXPECT_LT(counter, end) << "the countersigner lies inside the signer";
  EXPECT_LT(status, counter);
}

TEST_F(XMLSig, RefusedStampLeavesTheSignerVerified) {
  unsigned char result = 0;
  std::string text = verify(fixture("xades-refused.xml"), &result);
  EXPECT_EQ(statuses(text, "signatureTimeStamp"), std::vector<std::string>{"KO: Marca Temporale non valida"}) << text;
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"OK"}) << text;
  EXPECT_EQ(text.find("<timeStampDate>"), std::string::npos);
}

TEST_F(XMLSig, ReferenceFailureComesAfterCertificateAndSignedAttributes) {
  std::string path = variant("xades-full.xml", "<item>documento XAdES</item>", "<item>documento cambiato</item>");
  unsigned char result = 0;
  std::string text = verify(path, &result);
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"KO: Digest in authenticatedAttrs non corretto"})
      << text;
  EXPECT_EQ(getErrorCode(), 5186u);
  size_t cert = text.find("<certificate>"), attrs = text.find("<signedAttributes>"),
         error = text.find("<errorMessage>");
  EXPECT_LT(cert, attrs);
  EXPECT_LT(attrs, error);
  EXPECT_EQ(text.find("<signatureTimeStamp"), std::string::npos) << "no stamp examined";
  EXPECT_EQ(text.find("<countersigner"), std::string::npos);
  EXPECT_EQ(text.find("<crlThisUpdate"), std::string::npos) << "no certificate check";
}

TEST_F(XMLSig, BadInputIsRefusedWithItsCode) {
  TempDir other;
  const std::string cert = "<ds:X509Certificate>";
  std::string enveloped = readText(fixture("enveloped.xml"));
  size_t a = enveloped.find(cert) + cert.size();
  std::string certText = enveloped.substr(a, enveloped.find('<', a) - a);
  orvotest::writeFile(other.file("detached-file.xml"), readText(fixture("detached-file.xml")));
  // the reference moved from SignedInfo into a Manifest of the Object
  std::string enveloping = readText(fixture("enveloping.xml"));
  size_t r = enveloping.find("<ds:Reference "), re = enveloping.find("</ds:Reference>") + 15;
  std::string ref = enveloping.substr(r, re - r);
  std::string moved = dir.file("moved.xml");
  orvotest::writeFile(moved, replaced(replaced(enveloping, ref, ""), "<ds:Object Id=\"obj\">",
                                      "<ds:Object Id=\"obj\"><ds:Manifest>" + ref + "</ds:Manifest>"));
  struct Row {
    std::string what;
    std::string path;
    bool result;
    unsigned long code;
    const char* message;
  } rows[] = {
      {"not XML", fixture("malformed.xml"), false, 5204, "File non conforme allo standard XML"},
      {"no signature", fixture("unsigned.xml"), false, 5205, "Il file non contiene nessuna XML Signature"},
      {"the file beside is missing", other.file("detached-file.xml"), true, 5206, "Reference con URI non gestita"},
      {"a network reference", variant("detached-file.xml", "URI=\"doc.txt\"", "URI=\"http://127.0.0.1:9/doc.txt\""),
       true, 5206, "Reference con URI non gestita"},
      {"a reference outside the folder",
       variant("detached-file.xml", "URI=\"doc.txt\"", "URI=\"../../../../etc/passwd\""), true, 5206,
       "Reference con URI non gestita"},
      {"a device", variant("detached-file.xml", "URI=\"doc.txt\"", "URI=\"/dev/zero\""), true, 5206,
       "Reference con URI non gestita"},
      {"no certificate", variant("enveloped.xml", cert + certText + "</ds:X509Certificate>", ""), true, 5125,
       "Certificato del Firmatario non trovato"},
      {"a certificate that is no X.509", variant("enveloped.xml", certText, "AAAAAAAA"), true, 5185,
       "Certificato del Firmatario non conforme allo standard X.509"},
      {"an unknown canonicalisation",
       variant("enveloped.xml", "REC-xml-c14n-20010315\"/><ds:SignatureMethod", "c14n-unknown\"/><ds:SignatureMethod"),
       true, 5205, "Il file non contiene nessuna XML Signature"},
      {"an unknown signature method", variant("enveloped.xml", "xmldsig-more#rsa-sha256", "xmldsig-more#dsa-sha256"),
       true, 5205, "Il file non contiene nessuna XML Signature"},
      {"no SignedInfo", variant("enveloped.xml", "ds:SignedInfo>", "ds:Info>"), true, 5205,
       "Il file non contiene nessuna XML Signature"},
      {"a Reference outside SignedInfo", moved, true, 5205, "Il file non contiene nessuna XML Signature"},
      {"an unknown digest method", variant("enveloped.xml", "xmlenc#sha256", "xmlenc#sha384"), true, 5186,
       "Digest in authenticatedAttrs non corretto"},
      {"a countersignature without Signature",
       variant("xades-full.xml",
               "</xades:UnsignedSignatureProperties></xades:UnsignedProperties></xades:QualifyingProperties></"
               "ds:Object></ds:Signature></doc>",
               "<xades:CounterSignature/></xades:UnsignedSignatureProperties></xades:UnsignedProperties></"
               "xades:QualifyingProperties></ds:Object></ds:Signature></doc>"),
       true, 5205, "Il file non contiene nessuna XML Signature"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    unsigned char result = 0;
    std::string text = verify(r.path, &result);
    EXPECT_EQ(result != 0, r.result);
    EXPECT_EQ(getErrorCode(), r.code);
    EXPECT_NE(text.find(std::string("<errorMessage>") + r.message + "</errorMessage>"), std::string::npos) << text;
    // The countersigned signer verified before its empty countersignature failed.
    if (r.what.find("countersignature") == std::string::npos) {
      EXPECT_EQ(text.find("<status>OK"), std::string::npos) << text;
    } else {
      EXPECT_EQ(statuses(text, "countersigner"),
                (std::vector<std::string>{"OK", "OK", "OK", std::string("KO: ") + r.message}))
          << text;
    }
    EXPECT_EQ(text.find("<status>KO") != std::string::npos, true) << text;
  }
}

// Stylesheets and entities of a signed file read and write nothing: a FIFO
// named by document(), by an external entity or as the reference's file
// would hang the verification if it were opened, and the output document of
// exsl:document is never written.
TEST_F(XMLSig, TransformsReadAndWriteNoFiles) {
  TempDir work;
  ASSERT_EQ(mkfifo(work.file("pipe").c_str(), 0600), 0);
  std::string enveloped = readText(fixture("enveloped.xml"));
  size_t a = enveloped.find("<ds:KeyInfo>"), b = enveloped.find("</ds:KeyInfo>");
  ASSERT_NE(b, std::string::npos);
  const std::string keyInfo = enveloped.substr(a, b + 13 - a);
  const std::string sheet =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
      "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
      "<xsl:template match=\"/\"><exsl:document href=\"" +
      work.file("written.txt") + "\"><xsl:text>scritto</xsl:text></exsl:document><xsl:copy-of select=\"document('" +
      work.file("pipe") + "')\"/></xsl:template></xsl:stylesheet>";
  auto signature = [&](const std::string& uri, const std::string& transform) {
    return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
           "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
           "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
           "<ds:Reference URI=\"" +
           uri + "\">" + transform +
           "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
           "<ds:DigestValue>47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=</ds:DigestValue></ds:Reference>"
           "</ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue>" +
           keyInfo + "</ds:Signature>";
  };
  struct Row {
    const char* what;
    std::string xml;
    unsigned long code;
  } rows[] = {
      {"a stylesheet",
       "<?xml version=\"1.0\"?>\n<doc><item Id=\"d1\">uno</item>" +
           signature("#d1", "<ds:Transforms><ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\">" +
                                sheet + "</ds:Transform></ds:Transforms>") +
           "</doc>\n",
       5186},
      {"an external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [<!ENTITY e SYSTEM \"" + work.file("pipe") +
           "\">]>\n<doc><item Id=\"d1\">&e;</item>" + signature("#d1", "") + "</doc>\n",
       5186},  // never loaded: the element is digested without the entity's text
      {"the reference's file", "<?xml version=\"1.0\"?>\n<doc>" + signature("pipe", "") + "</doc>\n", 5206},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string path = work.file("input.xml");
    orvotest::writeFile(path, r.xml);
    unsigned char result = 0;
    std::string text = verify(path, &result);
    EXPECT_EQ(getErrorCode(), r.code) << text;
    struct stat st;
    EXPECT_NE(stat(work.file("written.txt").c_str(), &st), 0) << "exsl:document wrote its file";
  }
}

// Only a stamp that verified gives the reference time of the status: one
// over another signature's value is refused, and the status is judged at the
// verification time (written as such).
TEST_F(XMLSig, StampOverAnotherValueGivesNoReferenceTime) {
  std::string full = readText(fixture("xades-full.xml"));
  size_t a = full.find("<xades:SignatureTimeStamp>"), b = full.find("</xades:SignatureTimeStamp>");
  ASSERT_NE(b, std::string::npos);
  const std::string stamp = full.substr(a, b + 27 - a);
  const std::string unsignedProps =
      "</xades:SignedProperties><xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + stamp +
      "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
  unsigned char result = 0;
  std::string text = verify(fixture("xades-full.xml"), &result);
  EXPECT_GT(text.find("<verificationTime>"), text.find("<countersigner")) << "judged at the stamp's time\n" << text;
  text = verify(variant("xades-hexserial.xml", "</xades:SignedProperties>", unsignedProps), &result);
  EXPECT_EQ(statuses(text, "signatureTimeStamp"), std::vector<std::string>{"KO: Marca Temporale non valida"}) << text;
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"OK"}) << text;
  EXPECT_NE(text.find("<verificationTime>"), std::string::npos) << text;
}

TEST_F(XMLSig, SignaturesVisitedAndTheFileVerdict) {
  // A failing signature before a verified one leaves 5203 as the file's code.
  std::string two = readText(fixture("two.xml"));
  size_t a = two.find("<ds:SignatureValue Id=\"sv\">") + 27;
  std::string first = two.substr(a, 8);
  unsigned char result = 0;
  std::string text = verify(variant("two.xml", "<ds:SignatureValue Id=\"sv\">" + first,
                                    "<ds:SignatureValue Id=\"sv\">" + std::string(first.rbegin(), first.rend())),
                            &result);
  EXPECT_EQ(statuses(text, "signer"), (std::vector<std::string>{"KO: Firma non verificata", "OK"})) << text;
  EXPECT_EQ(getErrorCode(), 5203u);
  // A signature in another branch than the first one is not visited.
  std::string branched = replaced(
      replaced(two, "<item Id=\"d1\">uno</item><ds:Signature", "<item Id=\"d1\">uno</item><ramo><ds:Signature"),
      "</ds:Signature><ds:Signature", "</ds:Signature></ramo><ds:Signature");
  std::string path = dir.file("branched.xml");
  orvotest::writeFile(path, branched);
  text = verify(path, &result);
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"OK"}) << text;
}

// A document with internal entities (one of them markup) is read with their
// values, as xmllint --noent reads it: the signature xmlsec1 made over that
// reading verifies.
TEST_F(XMLSig, InternalEntitiesAreReadWithTheirValues) {
  ASSERT_EQ(readText(fixture("entities-noent.xmlsec1.txt")), "OK\n");
  ASSERT_NE(readText(fixture("entities.xml")).find("&riga;"), std::string::npos);
  unsigned char result = 0;
  std::string text = verify(fixture("entities.xml"), &result);
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"OK"}) << text;
  // a changed entity value changes the signed content
  text = verify(variant("entities.xml", "\"mondo\"", "\"tutti\""), &result);
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"KO: Digest in authenticatedAttrs non corretto"})
      << text;
}

// With the default date rules a signature that does not verify is reported as
// such, not as non-conforming; one that verifies meets the rules.
TEST_F(XMLSig, UnverifiedSignatureIsReportedBeforeTheDateRules) {
  setCheckJuly2011Constraint(2);
  struct Row {
    const char* name;
    const char* status;
  } rows[] = {
      {"enveloped", "KO: Busta crittografica non conforme alla normativa vigente"},  // 5228, not compliant
      {"rsa-sha1", "KO: Firma non valida in quanto apposta dopo il 30 giugno 2011"},  // 5223
      {"tampered-signedinfo", "KO: Firma non verificata"},                           // 5200
      {"wrong-key", "KO: Firma non verificata"},                                     // 5200
      {"xades", "OK"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    unsigned char result = 0;
    std::string text = verify(fixture(std::string(r.name) + ".xml"), &result);
    EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{r.status}) << text;
  }
}

// Inputs whose cost would lie in libxml2 itself are refused, each with a log
// line that names the limit: an element with a million attributes (before it
// is parsed), an XPath transform of cubic cost and one of quadratic cost over
// 20,000 elements (at the operation budget of the document, which all the
// evaluations of the expression share).
TEST_F(XMLSig, CostlyInputsAreRefused) {
  std::string enveloped = readText(fixture("enveloped.xml"));
  std::string attributes = "<item";
  for (int i = 0; i < 1000000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  attributes += ">uno</item>";
  const std::string cubic = "count(//node()[count(//node()[count(//node()) &gt; 0]) &gt; 0]) &gt; 0";
  setLogLevel(3);
  std::string many;  // nodes for the expression to go over
  for (int i = 0; i < 300; ++i) many += "<v/>";
  const std::string xpath = dir.file("xpath.xml");
  orvotest::writeFile(
      xpath, replaced(replaced(enveloped, "<item>uno</item>", "<item>uno</item>" + many),
                      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>",
                      "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath>" + cubic +
                          "</ds:XPath></ds:Transform>"));
  std::string elements;  // 20,000 small elements, 300 KB
  for (int i = 0; i < 20000; ++i) elements += "<e n=\"" + std::to_string(i % 100) + "\">" + std::to_string(i) + "</e>";
  const std::string quadratic = dir.file("quadratic.xml");
  orvotest::writeFile(
      quadratic, replaced(replaced(enveloped, "<item>uno</item>", "<item>uno</item>" + elements),
                          "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>",
                          "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath>"
                          "count(//node()) &gt; 0</ds:XPath></ds:Transform>"));
  struct Row {
    const char* what;
    std::string path;
    unsigned long code;
    const char* logged;
  } rows[] = {
      {"a million attributes", variant("enveloped.xml", "<item>uno</item>", attributes), 5233,
       "File XML con troppi attributi in un elemento"},
      {"a cubic XPath transform", xpath, 5230, "Trasformazione XPath troppo onerosa"},
      {"a quadratic XPath transform", quadratic, 5230, "Trasformazione XPath troppo onerosa"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    unsigned char result = 0;
    std::string text = verify(r.path, &result);
    EXPECT_EQ(getErrorCode(), r.code) << text;
    EXPECT_NE(readText(logFile).find(r.logged), std::string::npos) << readText(logFile);
  }
  setLogLevel(255);
}

// An XPath transform whose evaluation at each node walks the whole document
// (count(//node()), quadratic cost), signed by xmlsec1, which verifies every
// size: small and medium documents verify within the document's XPath
// budget; past it the signer is refused as too costly, not as a changed
// document.
TEST_F(XMLSig, QuadraticXPathTransformVerifiesWithinItsBudget) {
  struct Row {
    const char* name;
    const char* status;
    unsigned long code;
  } rows[] = {
      {"xpath-count-600", "OK", resultcodes::NO_ERROR},     // 17 KB
      {"xpath-count-1500", "OK", resultcodes::NO_ERROR},    // 41 KB
      {"xpath-count-3000", "KO: Trasformazione XPath troppo onerosa", 5230},  // 82 KB
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(readText(fixture(std::string(r.name) + ".xmlsec1.txt")), "OK\n") << "xmlsec1's verdict";
    unsigned char result = 0;
    std::string text = verify(fixture(std::string(r.name) + ".xml"), &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{r.status}) << text;
    EXPECT_EQ(getErrorCode(), r.code);
  }
}

// Well-formed documents past libxml2's default limits are read within the
// reader's own, as xmlsec1 reads them; past the reader's limits the file is
// refused with a reason that names the limit, never as a file that is not
// XML. xmlsec1 verifies the signed ones; on a million nested elements and on
// an entity bomb it crashes, so it is not asked.
TEST_F(XMLSig, ReaderLimitsAreNamed) {
  std::string nested;
  for (int i = 0; i < 1000000; ++i) nested += "<e>";
  for (int i = 0; i < 1000000; ++i) nested += "</e>";
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [<!ENTITY a0 \"lol\">";
  for (int i = 1; i < 12; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]>\n" + replaced(readText(fixture("enveloped.xml")).substr(readText(fixture("enveloped.xml")).find("<doc>")),
                            "<item>uno</item>", "<item>&a11;</item>");
  const std::string bombPath = dir.file("bomb.xml");
  orvotest::writeFile(bombPath, bomb);
  // a file one byte over the size the reader takes (sparse)
  const std::string large = dir.file("large.xml");
  orvotest::writeFile(large, readText(fixture("enveloped.xml")));
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(1024l * 1024l * 1024l + 1)), 0);
  struct Row {
    const char* what;
    std::string path;
    const char* peer;  // xmlsec1's verdict, when asked
    unsigned long code;
    const char* message;  // the refusal of the file, or null: its signer verified
  } rows[] = {
      {"300 levels", fixture("big-depth-300.xml"), "OK", resultcodes::NO_ERROR, nullptr},
      {"2,048 levels", fixture("big-depth-2048.xml"), "OK", resultcodes::NO_ERROR, nullptr},
      // A document type declaration keeps the parser's default limits, and
      // its depth of 256 is named as the limit passed.
      {"300 levels under a document type declaration",
       variant("big-depth-300.xml", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>\n<!DOCTYPE doc>"), nullptr,
       5232, "File XML con elementi annidati oltre il limite"},
      {"2,049 levels", fixture("big-depth-2049.xml"), "OK", 5232, "File XML con elementi annidati oltre il limite"},
      {"a million levels", variant("enveloped.xml", "<item>uno</item>", nested), nullptr, 5232,
       "File XML con elementi annidati oltre il limite"},
      {"an attribute of 12 MiB", fixture("big-attribute-12582912.xml"), "OK", resultcodes::NO_ERROR, nullptr},
      {"a text of 12 MiB in the signature", fixture("big-text-12582912.xml"), "OK", resultcodes::NO_ERROR, nullptr},
      {"10,000 attributes", fixture("big-attributes-10000.xml"), "OK", resultcodes::NO_ERROR, nullptr},
      {"20,000 attributes", fixture("big-attributes-20000.xml"), "OK", 5233,
       "File XML con troppi attributi in un elemento"},
      {"an entity bomb", bombPath, nullptr, 5234, "File XML con espansione delle entita' oltre il limite"},
      {"over 1 GiB", large, nullptr, 5231, "File XML oltre la dimensione massima"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.peer) {
      const std::string name = r.path.substr(r.path.rfind('/') + 1);
      EXPECT_EQ(readText(fixture(name.substr(0, name.size() - 4) + ".xmlsec1.txt")), std::string(r.peer) + "\n")
          << "xmlsec1's verdict";
    }
    unsigned char result = 0;
    std::string text = verify(r.path, &result);
    EXPECT_EQ(getErrorCode(), r.code) << text.substr(0, 2000);
    if (r.message) {
      EXPECT_FALSE(result);
      EXPECT_NE(text.find(std::string("<errorMessage>") + r.message + "</errorMessage>"), std::string::npos)
          << text.substr(0, 2000);
      EXPECT_EQ(text.find("<signer"), std::string::npos);
    } else {
      EXPECT_TRUE(result);
      EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"OK"}) << text.substr(0, 2000);
    }
  }
}

// A detached reference to a file far larger than memory (a sparse file) is
// read in pieces: the verification ends with the reference's verdict and a
// report, not with the process. (Its digest method is one the verifier does
// not know, so that the test reads the file without digesting it; the digest
// in pieces is that of every file reference.)
TEST_F(XMLSig, HugeReferencedFileIsDigestedInPieces) {
  const long long memory = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  const long long size = memory + memory / 4;
  std::string path = dir.file("huge file.bin");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
  std::string xml = dir.file("huge.xml");
  orvotest::writeFile(xml, replaced(replaced(readText(fixture("detached-file.xml")), "URI=\"doc.txt\"",
                                            "URI=\"huge%20file.bin\""),
                                   "xmlenc#sha256", "xmlenc#sha384"));
  unsigned char result = 0;
  std::string text = verify(xml, &result);
  unlink(path.c_str());
  EXPECT_TRUE(result);
  EXPECT_EQ(statuses(text, "signer"), std::vector<std::string>{"KO: Digest in authenticatedAttrs non corretto"})
      << text;
  EXPECT_EQ(getErrorCode(), 5186u);
}
