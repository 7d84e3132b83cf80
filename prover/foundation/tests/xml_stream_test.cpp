// The signature reading of XML documents: only the Signature elements held,
// and the whole document's canonical form made from the text as it is read
// again. Each document of the table is canonicalised both ways (libxml2's
// canonicaliser over the whole tree, and the streaming one) in every mode,
// with and without comments, with and without the enveloped signature, and
// the texts must be the same; xmllint gives the same text for the whole
// document (with comments, nothing left out). Documents the streaming form does not serve are held whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "XMLFile.h"
#include "xml_pieces.h"
#include "TestSupport.h"

namespace {

struct Case {
  const char* name;
  const char* xml;
  const char* cursor;  // an element inside the Signature left out; null: no enveloped form
};

const Case kStreamed[] = {
    {"namespaces",
     R"(<?xml version="1.0" encoding="UTF-8"?>
<doc xmlns="urn:a" xmlns:p="http://p.example/" xmlns:unused="urn:u" b="2" a="1">
  <p:item id="i1" p:z="z" p:a="a" xmlns:b="urn:b" b:y="y">text</p:item>
  <inner xmlns:p="http://p.example/" xmlns:q="urn:q"><q:leaf attr="v" xml:lang="it"/></inner>
  <undeclared xmlns=""><deeper xmlns=""><again xmlns="urn:a"/></deeper></undeclared>
  <other xmlns:p="urn:p2"><p:x/></other>
</doc>)",
     nullptr},
    {"text and attributes",
     "<r a=\"&lt;&amp;&gt;&quot;'&#9;&#10;&#13;x\" z=\"\">t &amp; &lt; &gt; &#13; \" ' &#233;"
     "<![CDATA[<raw> & ]]> ]]&gt;<e/><e></e>\n\t\xc3\xa8</r>",
     nullptr},
    {"outside the root",
     "<?xml version=\"1.0\"?>\n<?first one?><!--before--><?second?>\n<r><?inside data?><!--in--></r>\n"
     "<!--after--><?last  spaced  data ?>\n",
     nullptr},
    {"enveloped",
     R"(<s:Envelope xmlns:s="urn:soap" xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><s:Body Id="obj1">
<data>42</data></s:Body><ds:Signature Id="S1"><ds:SignedInfo><ds:Reference URI=""/></ds:SignedInfo>
<ds:Object><q xmlns="urn:q">x</q></ds:Object></ds:Signature><!-- tail --></s:Envelope>)",
     "SignedInfo"},
    {"nested signatures",
     R"(<r xmlns="urn:r"><Signature><a/><Signature><inner/></Signature></Signature><b/>
<Signature xmlns="urn:other"><c/></Signature><d><Signature><e/></Signature></d></r>)",
     "inner"},
    {"third signature",
     R"(<r xmlns="urn:r"><Signature><a/><Signature><inner/></Signature></Signature><b/>
<Signature xmlns="urn:other"><c/></Signature><d><Signature><e/></Signature></d></r>)",
     "c"},
    {"exclusive",
     R"(<a:r xmlns:a="urn:a" xmlns:b="urn:b" xmlns:c="urn:c" xmlns="urn:d"><b:x c:at="1"><y><z xmlns=""/></y></b:x>
<w xmlns:a="urn:a2"><a:v/></w><ds:Signature xmlns:ds="urn:ds"><ds:k a:at="2"/></ds:Signature></a:r>)",
     "k"},
    {"declared attributes",
     R"(<!DOCTYPE r [
<!ATTLIST r xmlns:d CDATA #FIXED "urn:d" plain CDATA "default" tok NMTOKENS #IMPLIED>
<!ELEMENT r ANY><!-- in the subset --><?pi in the subset?>
]>
<r tok="  a   b  "><d:x/></r>)",
     nullptr},
    {"signature as root",
     R"(<?pre?><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo/></Signature><?post?><!--c-->)",
     "SignedInfo"},
    {"latin-1",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r v=\"\xe8\">\xe0 \xf9</r>",
     nullptr},
};

const Case kWhole[] = {
    {"entities", R"(<!DOCTYPE r [<!ENTITY e "<x>v</x>">]><r>&e;<Signature><a/></Signature></r>)", "a"},
    {"external subset", R"(<!DOCTYPE r SYSTEM "r.dtd"><r><Signature><a/></Signature></r>)", "a"},
    {"relative namespace", R"(<r xmlns:p="relative/name"><Signature><a/></Signature></r>)", "a"},
    {"undefined prefix", R"(<r><p:x/><Signature><a/></Signature></r>)", "a"},
};

// The canonical form of the whole document, as the reader holds it.
bool canonical(XMLFile& x, const Case& c, int mode, int comments, int enveloped, std::string* out) {
  x.rewind();
  if (enveloped && !x.findTag(c.cursor)) return false;
  const char* t = x.canonizeDocument(mode, static_cast<unsigned char>(comments), static_cast<unsigned char>(enveloped));
  if (!t) return false;
  out->assign(t, static_cast<size_t>(x.getCanonicalLen()));
  return true;
}

}  // namespace

TEST(XmlStream, CanonicalFormAsTheTreeGivesIt) {
  for (const Case& c : kStreamed) {
    const std::string xml = c.xml;
    XMLFile whole, streamed;
    ASSERT_TRUE(whole.fromBytes(xml.data(), xml.size())) << c.name;
    ASSERT_TRUE(streamed.readSignatures(xml.data(), xml.size())) << c.name;
    EXPECT_TRUE(streamed.signaturesOnly()) << c.name;
    for (int mode = 0; mode < 3; ++mode)
      for (int comments = 0; comments < 2; ++comments)
        for (int enveloped = 0; enveloped < (c.cursor ? 2 : 1); ++enveloped) {
          std::string a, b;
          const std::string what = std::string(c.name) + " mode " + std::to_string(mode) +
                                   (comments ? " comments" : "") + (enveloped ? " enveloped" : "");
          ASSERT_TRUE(canonical(whole, c, mode, comments, enveloped, &a)) << what;
          ASSERT_TRUE(canonical(streamed, c, mode, comments, enveloped, &b)) << what;
          EXPECT_EQ(a, b) << what;
        }
  }
}

TEST(XmlStream, WholeDocumentAgreesWithXmllint) {
  orvotest::TempDir dir;
  const char* options[] = {"--c14n", "--exc-c14n", "--c14n11"};
  for (const Case& c : kStreamed) {
    // xmllint completes attributes from the document type declaration; signature tools do not
    if (strstr(c.xml, "<!ATTLIST")) continue;
    const std::string file = dir.file("doc.xml");
    orvotest::writeFile(file, std::string(c.xml));
    XMLFile x;
    ASSERT_TRUE(x.readSignatures(file.c_str())) << c.name;
    for (int mode = 0; mode < 3; ++mode) {
      auto r = orvotest::run(std::string("xmllint ") + options[mode] + " '" + file + "'");
      ASSERT_EQ(0, r.status) << c.name << " " << options[mode];
      std::string ours;
      ASSERT_TRUE(canonical(x, c, mode, 1, 0, &ours)) << c.name;
      EXPECT_EQ(r.output, ours) << c.name << " " << options[mode];
    }
  }
}

TEST(XmlStream, OtherDocumentsAreHeldWhole) {
  for (const Case& c : kWhole) {
    const std::string xml = c.xml;
    XMLFile whole, read;
    const bool parsed = whole.fromBytes(xml.data(), xml.size());
    ASSERT_EQ(parsed, read.readSignatures(xml.data(), xml.size())) << c.name;
    if (!parsed) continue;
    EXPECT_FALSE(read.signaturesOnly()) << c.name;
    std::string a, b;
    const bool ca = canonical(whole, c, 0, 0, 1, &a);
    EXPECT_EQ(ca, canonical(read, c, 0, 0, 1, &b)) << c.name;
    EXPECT_EQ(a, b) << c.name;
  }
}

// What is held: the Signature elements whole, the elements around them with
// their attributes, nothing else; the Id values left out are known.
TEST(XmlStream, OnlyTheSignaturesAreHeld) {
  const std::string xml =
      R"(<r Id="root" xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><a Id="a1">text<b Id="b1"/></a>)"
      R"(<holder at="1">x<ds:Signature Id="s1"><ds:SignedInfo Id="si">v</ds:SignedInfo></ds:Signature>y</holder></r>)";
  XMLFile x;
  ASSERT_TRUE(x.readSignatures(xml.data(), xml.size()));
  ASSERT_TRUE(x.signaturesOnly());
  std::string held = x.getXML(1);
  held.erase(std::remove(held.begin(), held.end(), '\n'), held.end());
  EXPECT_EQ(held,
            "<?xml version=\"1.0\"?><r xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"root\"><holder at=\"1\">"
            "<ds:Signature Id=\"s1\"><ds:SignedInfo Id=\"si\">v</ds:SignedInfo></ds:Signature></holder></r>");
  for (const char* id : {"root", "a1", "b1"}) EXPECT_TRUE(x.idOutsideSignatures(id)) << id;
  for (const char* id : {"s1", "si", "nessuno"}) EXPECT_FALSE(x.idOutsideSignatures(id)) << id;
  int seen = 0;
  x.forEachTag("SignedInfo", [&]() {
    ++seen;
    EXPECT_STREQ(x.getTagName(), "SignedInfo");
  });
  EXPECT_EQ(1, seen);
  // the canonical form is still the whole document's
  const char* t = x.canonizeDocument(0, 0, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(std::string(t).find("<a Id=\"a1\">text<b Id=\"b1\"></b></a>"), std::string::npos) << t;
}

// A file that changes after it was read is not canonicalised from its new
// text; a writer that stops ends the canonical form.
TEST(XmlStream, ChangedFileAndStoppingWriter) {
  orvotest::TempDir dir;
  std::string xml = "<r>";
  for (int i = 0; i < 20000; ++i) xml += "<i n=\"" + std::to_string(i) + "\">voce &amp; altro</i>";
  xml += "<Signature><v>sig</v></Signature></r>";
  const std::string file = dir.file("doc.xml");
  orvotest::writeFile(file, xml);
  XMLFile x;
  ASSERT_TRUE(x.readSignatures(file.c_str()));
  ASSERT_TRUE(x.findTag("v"));
  xmltest::Pieces pieces, stopped;
  auto collect = xmltest::Pieces::collect;
  ASSERT_TRUE(x.canonizeDocument(0, 0, 1, collect, &pieces));
  EXPECT_GT(pieces.count, 1) << "handed over as it was produced";
  EXPECT_EQ(pieces.text.find("<r><i n=\"0\">voce &amp; altro</i>"), 0u);
  EXPECT_EQ(pieces.text.find("Signature"), std::string::npos);
  stopped.stopAt = 1000;
  EXPECT_FALSE(x.canonizeDocument(0, 0, 1, collect, &stopped));
  // replaced by another file: the one read is still open and unchanged
  orvotest::writeFile(file + ".new", std::string("<other/>"));
  ASSERT_EQ(0, rename((file + ".new").c_str(), file.c_str()));
  xmltest::Pieces again;
  ASSERT_TRUE(x.canonizeDocument(0, 0, 1, collect, &again));
  EXPECT_EQ(again.text, pieces.text);
  // changed in place: refused
  orvotest::writeFile(file, xml);
  XMLFile y;
  ASSERT_TRUE(y.readSignatures(file.c_str()));
  FILE* f = fopen(file.c_str(), "a");
  ASSERT_NE(f, nullptr);
  fputs("<!-- more -->", f);
  fclose(f);
  EXPECT_EQ(y.canonizeDocument(0, 0, 0), nullptr) << "changed in place";
}

// The two other forms made from the text read again, against the tree's
// transforms: the root element by its Id (with and without the enveloped
// signature) and the XPath form of the enveloped signature, which leaves out
// every Signature of its namespace.
TEST(XmlStream, RootAndXPathFormsAsTheTreeGivesThem) {
  const char* docs[] = {
      "<?xml version=\"1.0\"?>\n<?pi before?><!--c--><s:Envelope Id=\"root\" xmlns:s=\"urn:soap\" "
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xml:lang=\"it\"><s:Body b=\"1\"><!--in--><data>42 &amp; "
      "43</data></s:Body><ds:Signature><ds:SignedInfo><k/></ds:SignedInfo></ds:Signature>"
      "<x><ds:Signature><ds:Other/></ds:Signature><Signature xmlns=\"urn:not-dsig\"><kept/></Signature></x>"
      "</s:Envelope><?pi after?>",
      "<a:r Id=\"root\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns=\"urn:d\"><b:x a:at=\"1\"><y><z xmlns=\"\"/></y></b:x>"
      "<ds:Signature xmlns:ds=\"urn:ds\"><k a:at=\"2\"/></ds:Signature><w xmlns:a=\"urn:a2\"><a:v/></w></a:r>",
  };
  auto treeResult = [](XMLFile& x, int mode) {
    if (mode == 1)
      x.applyC14nx(0);
    else if (mode == 2)
      x.applyC14n11(0);
    else
      x.applyC14n(0);
    const unsigned char* p = x.getTransformsResult();
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(x.getTransformsResultLen()))
             : std::string("(none)");
  };
  for (const char* d : docs) {
    const std::string xml = d;
    XMLFile whole, read;
    ASSERT_TRUE(whole.fromBytes(xml.data(), xml.size()));
    ASSERT_TRUE(read.readSignatures(xml.data(), xml.size()));
    ASSERT_TRUE(read.signaturesOnly());
    EXPECT_TRUE(read.rootHasId("root"));
    EXPECT_FALSE(read.rootHasId("other"));
    for (int mode = 0; mode < 3; ++mode) {
      for (int enveloped = 0; enveloped < 2; ++enveloped) {
        whole.rewind();
        ASSERT_TRUE(whole.findTag("k"));
        ASSERT_TRUE(whole.startTransforms("#root"));
        if (enveloped) {
          ASSERT_TRUE(whole.applyEnvSig());
        }
        const std::string expected = treeResult(whole, mode);
        read.rewind();
        ASSERT_TRUE(read.findTag("k"));
        xmltest::Pieces ours;
        ASSERT_TRUE(read.canonizeRootElement(mode, static_cast<unsigned char>(enveloped), xmltest::Pieces::collect,
                                             &ours));
        EXPECT_EQ(expected, ours.text) << d << " mode " << mode << (enveloped ? " enveloped" : "");
      }
      const char* ns = read.namespaceOf("ds");
      ASSERT_NE(ns, nullptr);
      ASSERT_TRUE(whole.startTransforms());
      ASSERT_TRUE(whole.applyXPath("not(ancestor-or-self::ds:Signature)"));
      const std::string expected = treeResult(whole, mode);
      xmltest::Pieces ours;
      ASSERT_TRUE(read.canonizeDocumentWithout(mode, ns, xmltest::Pieces::collect, &ours));
      EXPECT_EQ(expected, ours.text) << d << " mode " << mode << " XPath";
    }
  }
}
