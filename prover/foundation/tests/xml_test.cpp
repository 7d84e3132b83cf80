// XML documents: building, navigation, serialising, framing over a socket,
// canonical forms against xmllint, XPath against xmllint --xpath, the XML
// Signature transforms, and the safe handling of outside documents.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "Buffer.h"
#include "Logger.h"
#include "Transport.h"
#include "Name.h"
#include "NameXML.h"
#include "XMLFile.h"
#include "xml_pieces.h"
#include "transport_peers.h"

using orvotest::Bytes;

namespace {

// Documents with default and prefixed namespaces, redundant and unused
// declarations, comments, attributes out of order, xml:* attributes, character
// references, CDATA and empty elements. No nodes outside the root element, so
// that the root's subtree is the whole document.
const char* kDocs[] = {
    R"(<?xml version="1.0" encoding="UTF-8"?>
<doc xmlns="urn:a" xmlns:p="urn:p" xmlns:unused="urn:u" b="2" a="1">
  <!-- a comment -->
  <p:item id="i1" p:z="z" p:a="a">text &amp; &#233; <![CDATA[<raw>]]></p:item>
  <empty/>
  <inner xmlns:p="urn:p" xmlns:q="urn:q"><q:leaf attr="  spaced  "/></inner>
</doc>)",
    R"(<root xml:lang="it" xml:space="preserve"><a xmlns="urn:x"><b xmlns=""><c/></b></a>
<sub xml:base="http://example.org/"><!--c1--><leaf>v</leaf></sub></root>)",
    R"(<s:Envelope xmlns:s="urn:soap" xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><s:Body Id="obj1">
<data>42</data></s:Body><ds:Signature><ds:SignedInfo/></ds:Signature><!-- tail --></s:Envelope>)",
};

// args goes to the shell as it stands, so it may hold several options or an expression with its
// own quotes; the file name is quoted here. A non-zero exit is recorded as a failure but does not
// stop the test: the output is returned anyway.
std::string xmllint(const std::string& args, const std::string& file) {
  auto r = orvotest::run("xmllint " + args + " '" + file + "'");
  EXPECT_EQ(0, r.status) << "xmllint " << args << " failed";
  return r.output;
}

// The caller owns the buffer, and the tests wrap it in a unique_ptr. It is sized to the text with
// no terminator added, so a reader has to go by the length.
Buffer* bufferOf(const std::string& text) {
  Buffer* b = new Buffer(static_cast<unsigned>(text.size()));
  b->writeBytes(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  return b;
}

// The transform result as text (the result first, then its length).
std::string resultOf(XMLFile& x) {
  // A null result becomes "(none)", which no expected text here equals, so a chain that fails
  // shows up as a mismatch instead of a null pointer made into a string.
  const unsigned char* r = x.getTransformsResult();
  return r ? std::string(reinterpret_cast<const char*>(r), static_cast<size_t>(x.getTransformsResultLen()))
           : std::string("(none)");
}

}  // namespace

// Builds one element through the different overloads, then searches the serialised text for each
// value, so the checks do not depend on line breaks or indentation.
TEST(XmlBuild, EscapesAndConvertsLatin1) {
  XMLFile x;
  x.openTag("a");
  x.insertTag("b", "x&y");
  x.setTagAttribute("name", "\xE8");  // Latin-1 e-grave
  x.insertTag("n", -5L);
  // Hexadecimal values are padded to eight upper-case digits: 0xABC is expected as 00000ABC.
  x.insertTagHex("h", 0xABCu);
  // The value is written as an unsigned 32-bit number, so -1 comes out as 2^32 - 1 = 4294967295,
  // whereas the long -5 above keeps its sign.
  x.setTagValue(-1);
  x.insertComment("note");
  std::string text = x.getXML();
  EXPECT_NE(std::string::npos, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;
  // The single Latin-1 byte E8 has become the two UTF-8 bytes C3 A8, in agreement with the
  // encoding named in the declaration.
  EXPECT_NE(std::string::npos, text.find("name=\"\xC3\xA8\"")) << text;
  EXPECT_NE(std::string::npos, text.find("<b>x&amp;y</b>")) << text;
  EXPECT_NE(std::string::npos, text.find("<n>-5</n>")) << text;
  EXPECT_NE(std::string::npos, text.find("<h>00000ABC</h>")) << text;
  EXPECT_NE(std::string::npos, text.find("4294967295")) << text;
  // The cached text is returned again whatever the style...
  EXPECT_EQ(text, std::string(x.getXML(1)));
  // ...until the document changes.
  x.insertTag("later", "1");
  // The insertion has dropped the cached text, so this time the requested style takes effect; the
  // call before it got the text of the earlier style.
  std::string after = x.getXML(1);
  EXPECT_NE(std::string::npos, after.find("<later>1</later>")) << after;
  EXPECT_EQ(std::string::npos, after.find("encoding=")) << "the compact style has no encoding: " << after;
}

TEST(XmlBuild, NestedDocumentsSubtreesAndNavigation) {
  XMLFile inner;
  inner.openTag("cert");
  inner.insertTag("cn", "Mario");
  XMLFile x;
  x.openTag("report");
  x.openTag("a");
  // The root of inner, cert, is placed under a. The closeTag that follows goes back up to report,
  // which makes b a sibling of a; the last check depends on that.
  x.insertXMLFile(&inner);
  x.closeTag();
  x.openTag("b");
  x.setTagAttribute("k", "v");
  x.insertTag("x", "1");
  x.closeTag();
  x.rewind();
  ASSERT_TRUE(x.findTag("cn"));
  // The returned text belongs to the caller and goes back through freeTagValue, as do the
  // attribute values further down.
  char* v = x.getTagValue();
  EXPECT_STREQ("Mario", v);
  XMLFile::freeTagValue(v);
  // Serialises from the cursor, which findTag left on cn, and not from the root; it is copied
  // before the cursor moves on.
  std::string sub1 = x.getXMLSubTree(1);
  x.rewind();
  ASSERT_TRUE(x.findSubTag("b"));
  std::string sub2 = x.getXMLSubTree(1);
  EXPECT_EQ("<cn>Mario</cn>", sub1);
  EXPECT_EQ("<b k=\"v\">\n<x>1</x>\n</b>", sub2) << "formatted, without indentation";
  v = x.getTagAttribute("k");
  EXPECT_STREQ("v", v);
  XMLFile::freeTagValue(v);
  EXPECT_FALSE(x.findSubTag("missing"));
  EXPECT_STREQ("b", x.getTagName()) << "a failed search leaves the cursor";
  // Back to the root first: the cursor is still on b, and the next call looks for b below the
  // cursor.
  x.rewind();
  v = x.getSubTagAttribute("b", "k");
  EXPECT_STREQ("v", v);
  XMLFile::freeTagValue(v);
  v = x.getTagValue("x");
  EXPECT_STREQ("1", v);
  XMLFile::freeTagValue(v);
  // The order matters: this moves the cursor from the root down to its child a, and the sibling
  // search then goes on from a to b.
  EXPECT_TRUE(x.findLevelSubTag("a"));
  EXPECT_TRUE(x.findSiblingTag("b"));
}

// Bookmarks behave as a stack of cursor positions: setBookmark pushes the current element, and
// going to one removes it together with those set after it.
TEST(XmlBuild, Bookmarks) {
  XMLFile x;
  x.openTag("a");
  x.setBookmark();
  x.openTag("x");
  x.setBookmark();
  x.openTag("b");
  x.setBookmark();
  // Three bookmarks are set, on a, x and b. Going to x by name discards the one on b and uses up
  // the one on x.
  ASSERT_TRUE(x.goBookmark("x"));
  EXPECT_STREQ("x", x.getTagName());
  ASSERT_TRUE(x.goBookmark());
  EXPECT_STREQ("a", x.getTagName()) << "only the bookmark on a is left";
  EXPECT_FALSE(x.goBookmark());
  // With no bookmarks left, a search by name fails just as the unnamed one does, even though the
  // document has an element a.
  EXPECT_FALSE(x.goBookmark("a"));
}

TEST(XmlRead, FromBufferUsesTheLengthAndReportsErrors) {
  std::unique_ptr<Buffer> b(bufferOf("<a>x</a>"));  // storage of exactly 8 bytes, no terminator
  XMLFile x;
  ASSERT_TRUE(x.fromBuffer(b.get()));
  char* v = x.getTagValue();
  EXPECT_STREQ("x", v);
  XMLFile::freeTagValue(v);
  // Here b is still open when a closes, so the text is not well-formed. It is read into the same
  // object to show that a failed read does not replace the document already held.
  std::unique_ptr<Buffer> bad(bufferOf("<a><b></a>"));
  EXPECT_FALSE(x.fromBuffer(bad.get()));
  EXPECT_STREQ("a", x.getTagName()) << "the earlier document stays";
  EXPECT_TRUE(XMLFile::checkDateTime("2013-10-22T10:00:00Z"));
  EXPECT_FALSE(XMLFile::checkDateTime("22/10/2013"));
}

TEST(XmlRead, NoExternalEntitiesNoNetwork) {
  // Stands in for the outside server: any fetch by the parser would leave a connection waiting in
  // its queue.
  orvotest::Listener l;
  std::string port = std::to_string(l.port());
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("secret.txt"), std::string("TOPSECRET"));
  // Three ways out of the document: an entity naming a local file, one naming the listener, and a
  // parameter entity used inside the declaration itself, which would be fetched even if the root
  // element referred to nothing.
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY file SYSTEM \"file://" + dir.file("secret.txt") +
                    "\">\n<!ENTITY net SYSTEM \"http://127.0.0.1:" + port +
                    "/x\">\n<!ENTITY % pe SYSTEM \"http://127.0.0.1:" + port + "/pe\">\n%pe;\n]>\n<r>&file;&net;</r>";
  orvotest::writeFile(dir.file("xxe.xml"), doc);
  XMLFile x;
  std::unique_ptr<Buffer> b(bufferOf(doc));
  for (int way = 0; way < 2; ++way) {
    bool ok = way == 0 ? x.fromFile(dir.file("xxe.xml").c_str()) : x.fromBuffer(b.get());
    // Refusing the document and reading it without the outside content are both accepted; what is
    // checked is that the file's text appears in neither form.
    if (ok) {
      x.rewind();
      // The first call guards against null, since a std::string cannot be built from a null
      // pointer.
      std::string c14n = x.canonizeC14n(0) ? x.canonizeC14n(0) : "";
      EXPECT_EQ(std::string::npos, c14n.find("TOPSECRET")) << c14n;
      EXPECT_EQ(std::string::npos, std::string(x.getXML()).find("TOPSECRET"));
    }
  }
  // Nobody connected to the listener: the probe is the first connection queued.
  Transport probe;
  // Keeps a failing test short: if another connection were first in the queue, the probe would get
  // no byte and its Receive would wait for this timeout.
  probe.setTimeout(1);
  ASSERT_EQ(0, probe.Connect("127.0.0.1", static_cast<unsigned short>(l.port())));
  // Connections are accepted in the order they arrived. Had the parser connected, this would be
  // its connection, the P would go there and the probe would receive nothing.
  int first = l.acceptOne();
  char c;
  peers::writeAll(first, "P");
  EXPECT_EQ(0, probe.Receive(&c, 1));
  EXPECT_EQ('P', c) << "the parser connected to the listener";
  close(first);
}

// Documents read from a file or a buffer: internal entities substituted (as
// xmllint --noent reads them); nesting and long values past libxml2's default
// limits read; entity bombs, nesting past the reader's limit and an element
// with too many attributes refused, each limit named; both ways read alike.
TEST(XmlRead, InternalEntitiesAndLimits) {
  orvotest::TempDir dir;
  // Gives one element n attributes with different names; a repeated name would make the document
  // ill-formed and hide the limit being tested.
  auto attributes = [](unsigned long n) {
    std::string e = "<r><e";
    for (unsigned long i = 0; i < n; ++i) e += " a" + std::to_string(i) + "=\"v\"";
    return e + "/></r>";
  };
  // Each entity from a1 to a11 refers ten times to the one before, so a11 would expand to 10^11
  // copies of "lol", about 300 GB, from a document of a few hundred bytes.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a0 \"lol\">";
  for (int i = 1; i < 12; ++i)
    laughs += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
      std::string t;
      for (int k = 0; k < 10; ++k) t += "&a" + std::to_string(i - 1) + ";";
      return t;
    }() + "\">";
  laughs += "]><r>&a11;</r>";
  // The depth is levels + 1 because of the innermost e: MAX_DEPTH - 1 gives exactly MAX_DEPTH
  // levels, which is read, and MAX_DEPTH gives one too many.
  auto nested = [](int levels, const std::string& prolog) {
    std::string d = prolog;
    for (int i = 0; i < levels; ++i) d += "<d>";
    d += "<e/>";  // one level more
    for (int i = 0; i < levels; ++i) d += "</d>";
    return d;
  };
  const std::string longValue(11000000, 'v');  // past libxml2's 10,000,000 bytes
  // The bomb behind a comment too long for libxml2's default limits: read
  // again without them, the document type declaration is refused at once.
  std::string hidden = laughs;
  hidden.insert(hidden.find("<!DOCTYPE"), "<!--" + longValue + "-->");
  struct Case {
    const char* what;
    std::string doc;
    // Whether the document is expected to be read. A refusal can go with LIMIT_NONE, as for the
    // bomb behind the long comment: refused, but with no limit named.
    bool read;
    const char* canonical;  // of the root, when read
    XMLFile::Limit limit;
  } cases[] = {
      {"internal entities", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY who \"mondo\"><!ENTITY el \"<b x='1'>&who;</b>\">]>\n"
       "<r a=\"&who;\">ciao &who; &el;</r>", true, "<r a=\"mondo\">ciao mondo <b x=\"1\">mondo</b></r>", XMLFile::LIMIT_NONE},
      {"an entity bomb", laughs, false, nullptr, XMLFile::LIMIT_ENTITIES},
      {"an entity bomb behind a long comment", hidden, false, nullptr, XMLFile::LIMIT_NONE},
      {"nesting at the limit", nested(XMLFile::MAX_DEPTH - 1, "<?x?>"), true, nullptr, XMLFile::LIMIT_NONE},
      {"nesting past the limit", nested(XMLFile::MAX_DEPTH, ""), false, nullptr, XMLFile::LIMIT_DEPTH},
      {"deep nesting", nested(100000, ""), false, nullptr, XMLFile::LIMIT_DEPTH},
      {"a long text and a long value", "<r><t>" + longValue + "</t><i a=\"" + longValue + "\"/></r>", true, nullptr,
       XMLFile::LIMIT_NONE},
      {"attributes at the limit", attributes(XMLFile::MAX_ATTRIBUTES), true, nullptr, XMLFile::LIMIT_NONE},
      {"attributes over the limit", attributes(XMLFile::MAX_ATTRIBUTES + 1), false, nullptr,
       XMLFile::LIMIT_ATTRIBUTES},
      {"quoted '=' and markup in comments do not count",
       "<r><!-- " + std::string(XMLFile::MAX_ATTRIBUTES + 5, '=') + " --><e v=\"" +
           std::string(XMLFile::MAX_ATTRIBUTES + 5, '=') + "\"/><![CDATA[" +
           std::string(XMLFile::MAX_ATTRIBUTES + 5, '=') + "]]></r>",
       true, nullptr, XMLFile::LIMIT_NONE},
      {"a document type declaration full of assignments",
       "<!DOCTYPE r [<!ENTITY e \"<x " + [] {
         // The loop runs up to and including MAX_ATTRIBUTES, so the element has one attribute too
         // many. It exists only in the entity's value and joins the document when &e; is replaced.
         // Single quotes are used because the entity's value is itself in double quotes.
         std::string t;
         for (unsigned long i = 0; i <= XMLFile::MAX_ATTRIBUTES; ++i) t += "a" + std::to_string(i) + "='v' ";
         return t;
       }() + "/>\">]><r>&e;</r>",
       false, nullptr, XMLFile::LIMIT_ATTRIBUTES},
  };
  // Nothing reaches the terminal: the parser's errors are not printed, those
  // of its limits included. The third way is the reading for signature
  // verification.
  fflush(stderr);
  // The redirection is made on descriptor 2 itself, so text that a library writes straight to
  // stderr is caught too. The duplicate kept here is what restores the terminal afterwards.
  const int savedStderr = dup(2);
  const int errors = open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(errors, 0);
  dup2(errors, 2);
  close(errors);
  // Checks inside this loop should stay EXPECT: an ASSERT would leave the test at once, with
  // stderr still going to the file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    orvotest::writeFile(dir.file("doc.xml"), c.doc);
    std::unique_ptr<Buffer> b(bufferOf(c.doc));
    for (int way = 0; way < 3; ++way) {
      // A new object for each way of reading, so that a limit reported by one cannot be taken for
      // the result of the next.
      XMLFile x;
      bool ok = way == 0   ? x.fromFile(dir.file("doc.xml").c_str())
                : way == 1 ? x.fromBuffer(b.get())
                           : x.readSignatures(dir.file("doc.xml").c_str());
      EXPECT_EQ(ok, c.read) << way;
      EXPECT_EQ(x.limit(), c.limit) << way;
      EXPECT_EQ(x.overLimit(), c.limit != XMLFile::LIMIT_NONE) << way;
      if (ok && c.canonical) {
        // canonizeC14n works on the subtree at the cursor, so the cursor has to be on the root for
        // the text to be that of the whole element.
        x.rewind();
        const char* t = x.canonizeC14n(0);
        EXPECT_STREQ(t, c.canonical) << way;
      }
    }
  }
  // Anything still buffered must reach the file before descriptor 2 is put back, or it would go to
  // the terminal and escape the check.
  fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  const orvotest::Bytes printed = orvotest::readFile(dir.file("stderr.txt"));
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "");
  XMLFile x;
  EXPECT_FALSE(x.fromFile(dir.file("missing.xml").c_str()));
  EXPECT_FALSE(x.fromFile(dir.path().c_str())) << "a folder";
}

TEST(XmlC14n, AgreesWithXmllint) {
  orvotest::TempDir dir;
  // Each row pairs an xmllint option with the two members that should give the same text: the
  // direct canonicaliser and the step of a transform chain.
  struct {
    const char* flag;
    const char* (XMLFile::*ours)(unsigned char);
    bool (XMLFile::*apply)(unsigned char);
  } modes[] = {{"--c14n", &XMLFile::canonizeC14n, &XMLFile::applyC14n},
               {"--exc-c14n", &XMLFile::canonizeC14nx, &XMLFile::applyC14nx},
               {"--c14n11", &XMLFile::canonizeC14n11, &XMLFile::applyC14n11}};
  for (size_t i = 0; i < sizeof kDocs / sizeof kDocs[0]; ++i) {
    std::string file = dir.file("doc" + std::to_string(i) + ".xml");
    orvotest::writeFile(file, std::string(kDocs[i]));
    XMLFile x;
    ASSERT_TRUE(x.fromFile(file.c_str())) << x.getErrorMessage();
    for (auto& m : modes) {
      std::string expected = xmllint(m.flag, file);
      x.rewind();
      // The argument 1 keeps comments, which xmllint's output has too; with 0 the documents
      // containing comments would differ.
      const char* got = (x.*m.ours)(1);
      ASSERT_NE(nullptr, got);
      EXPECT_EQ(expected, std::string(got, static_cast<size_t>(x.getCanonicalLen())))
          << m.flag << " of document " << i;
      // The same through a transform chain over the whole document.
      ASSERT_TRUE(x.startTransforms("#xpointer(/)"));
      // Starting from the whole document, this step must give byte for byte what the direct call
      // gave, so the two routes cannot drift apart unnoticed.
      ASSERT_TRUE((x.*m.apply)(1));
      EXPECT_EQ(expected, resultOf(x))
          << m.flag << " through startTransforms of document " << i;
    }
  }
}

// Canonicalises an inner element alone, where the inclusive and exclusive methods differ: the
// namespaces it uses are declared on its parent.
TEST(XmlC14n, SubtreeOfTheCursorInheritsNamespaces) {
  orvotest::TempDir dir;
  std::string file = dir.file("d.xml");
  orvotest::writeFile(file, std::string(kDocs[0]));
  XMLFile x;
  ASSERT_TRUE(x.fromFile(file.c_str()));
  ASSERT_TRUE(x.findTag("item"));
  // The inclusive form writes every namespace in scope, the unused one as well. Attributes are put
  // in order, id without a namespace first, then p:a before p:z, and the CDATA section becomes
  // escaped text.
  EXPECT_STREQ("<p:item xmlns=\"urn:a\" xmlns:p=\"urn:p\" xmlns:unused=\"urn:u\" id=\"i1\" p:a=\"a\" p:z=\"z\">"
               "text &amp; \xC3\xA9 &lt;raw&gt;</p:item>",
               x.canonizeC14n(0));
  // The exclusive form keeps just the declaration of p, the one prefix that the element and its
  // attributes use.
  EXPECT_STREQ("<p:item xmlns:p=\"urn:p\" id=\"i1\" p:a=\"a\" p:z=\"z\">text &amp; \xC3\xA9 &lt;raw&gt;</p:item>",
               x.canonizeC14nx(0));
}

TEST(XmlXPath, SelectionsAgreeWithXmllint) {
  orvotest::TempDir dir;
  // String literals in these expressions use double quotes because the whole expression is later
  // placed between single quotes on the shell's command line.
  const char* exprs[] = {"self::*[local-name()=\"item\"]", "ancestor-or-self::*[local-name()=\"inner\"]",
                         "not(self::comment())", "self::text()", "ancestor-or-self::*[@id=\"i1\"]"};
  for (size_t i = 0; i < 2; ++i) {
    std::string file = dir.file("doc" + std::to_string(i) + ".xml");
    orvotest::writeFile(file, std::string(kDocs[i]));
    XMLFile x;
    ASSERT_TRUE(x.fromFile(file.c_str()));
    // The XPath transform works on the canonical form of its input.
    std::string canonical = dir.file("c14n" + std::to_string(i) + ".xml");
    orvotest::writeFile(canonical, xmllint("--c14n", file));
    for (const char* e : exprs) {
      // The transform tests the expression once for each node, with that node as context. The
      // union of all nodes, attributes and namespace nodes, filtered by the same expression as a
      // predicate, makes xmllint count the same selection.
      std::string count =
          xmllint("--xpath 'count((//. | //@* | //namespace::*)[" + std::string(e) + "])'", canonical);
      // Starts the chain afresh for each expression; otherwise the second would filter what the
      // first had left.
      ASSERT_TRUE(x.startTransforms("#xpointer(/)"));
      ASSERT_TRUE(x.applyXPath(e)) << e;
      // The number of selected nodes is compared, not their text, because a selection of
      // attributes or text nodes alone need not form a readable document.
      EXPECT_EQ(std::stoi(count), x.getTransformsNodeCount()) << e << " on document " << i;
    }
  }
}

TEST(XmlTransforms, ReferencesEnvelopedSignatureAndBase64) {
  const char* doc =
      R"(<r><o Id="obj1">by Id</o><o id="obj2">by id</o><Signature><v>sig</v></Signature><b64>SGVs
bG8=</b64></r>)";
  std::unique_ptr<Buffer> b(bufferOf(doc));
  XMLFile x;
  ASSERT_TRUE(x.fromBuffer(b.get()));
  auto result = [&x]() {
    const unsigned char* r = x.getTransformsResult();
    return r ? std::string(reinterpret_cast<const char*>(r), static_cast<size_t>(x.getTransformsResultLen()))
             : std::string("(none)");
  };
  ASSERT_TRUE(x.startTransforms("#obj1"));
  EXPECT_EQ("<o Id=\"obj1\">by Id</o>", result());
  EXPECT_FALSE(x.startTransforms("#obj2")) << "a lower-case id is not an Id";
  // The id() form does find the lower-case id that the bare name above did not, and it finds the
  // upper-case Id as well, as the next case shows.
  ASSERT_TRUE(x.startTransforms("#xpointer(id('obj2'))"));
  EXPECT_EQ("<o id=\"obj2\">by id</o>", result());
  ASSERT_TRUE(x.startTransforms("#xpointer(id('obj1'))"));
  EXPECT_EQ("<o Id=\"obj1\">by Id</o>", result());

  // Enveloped signature: with the cursor on the Signature, exactly its subtree goes.
  x.rewind();
  // The cursor goes to v, inside the Signature, and applyEnvSig removes the Signature element
  // around it. Without this step it would have no position to tell which signature is meant.
  ASSERT_TRUE(x.findTag("v"));
  ASSERT_TRUE(x.startTransforms());
  ASSERT_TRUE(x.applyEnvSig());
  EXPECT_EQ("<r><o Id=\"obj1\">by Id</o><o id=\"obj2\">by id</o><b64>SGVs\nbG8=</b64></r>", result());

  // Base64 of the text of an element.
  ASSERT_TRUE(x.startTransforms("#xpointer(//b64)"));
  // The line break inside the encoded text is skipped, and the result is the decoded bytes
  // themselves, with no tags around them.
  ASSERT_TRUE(x.applyBase64());
  EXPECT_EQ("Hello", result());
}

// The whole document's canonical form handed over in pieces is the same text;
// an XPath expression of cubic cost stops at the operation limit, in a
// transform as in a reference URI.
TEST(XmlTransforms, PiecewiseCanonicalFormAndXPathLimit) {
  // 20000 elements make the text long enough to be handed over in more than one piece, which the
  // count below requires.
  std::string doc = "<r>";
  for (int i = 0; i < 20000; ++i) doc += "<i n=\"" + std::to_string(i) + "\">voce &amp; altro</i>";
  doc += "<Signature><v>sig</v></Signature></r>";
  std::unique_ptr<Buffer> b(bufferOf(doc));
  XMLFile x;
  ASSERT_TRUE(x.fromBuffer(b.get()));
  ASSERT_TRUE(x.findTag("v"));
  const char* whole = x.canonizeDocument(0, 0, 1);
  ASSERT_NE(whole, nullptr);
  // Copied with its length before the next canonicalisation on x, so the comparison does not
  // depend on how long the returned pointer stays valid.
  const std::string expected(whole, static_cast<size_t>(x.getCanonicalLen()));
  xmltest::Pieces pieces;
  auto collect = xmltest::Pieces::collect;
  ASSERT_TRUE(x.canonizeDocument(0, 0, 1, collect, &pieces));
  EXPECT_EQ(pieces.text, expected);
  EXPECT_GT(pieces.count, 1) << "handed over as it was produced";
  xmltest::Pieces stopped;
  // The collector returns false once it holds 1000 bytes or more, and the canonicalisation must
  // then report failure instead of carrying on.
  stopped.stopAt = 1000;
  EXPECT_FALSE(x.canonizeDocument(0, 0, 1, collect, &stopped)) << "a writer that stops ends the canonicalisation";

  // A budget of operations for the document: the first cubic expression uses
  // it up, later ones stop at once.
  const char* cubic = "count(//node()[count(//node()[count(//node()) > 0]) > 0]) > 0";
  // Nested three deep, the expression costs about the cube of the node count: some 40000 nodes,
  // elements and texts, give over 6 * 10^13 steps.
  ASSERT_TRUE(x.startTransforms("#xpointer(//v)"));
  EXPECT_FALSE(x.overLimit()) << "an ordinary expression";
  ASSERT_TRUE(x.startTransforms());
  EXPECT_FALSE(x.applyXPath(cubic));
  EXPECT_TRUE(x.overLimit());
  ASSERT_TRUE(x.startXFilter2());
  // The same cheap //v was accepted in a reference above. It fails here because the budget belongs
  // to the document, and a new chain does not renew it.
  EXPECT_FALSE(x.addXFilter2("intersect", "//v"));
  EXPECT_TRUE(x.overLimit());
  // A fresh object has its full budget, so the failure that follows comes from the expression in
  // the reference and not from earlier use.
  XMLFile y;
  ASSERT_TRUE(y.fromBuffer(b.get()));
  EXPECT_FALSE(y.startTransforms((std::string("#xpointer(//i[") + cubic + "])").c_str()));
  EXPECT_TRUE(y.overLimit()) << "in a reference URI";
}

TEST(XmlTransforms, XPathFilter2) {
  std::unique_ptr<Buffer> b(bufferOf("<r><a><k>1</k><d>2</d></a><z>3</z></r>"));
  XMLFile x;
  ASSERT_TRUE(x.fromBuffer(b.get()));
  ASSERT_TRUE(x.startXFilter2());
  // The filters act on whole subtrees, in order: the intersection keeps a with all it contains,
  // then the subtraction takes d and its text out of that.
  ASSERT_TRUE(x.addXFilter2("intersect", "//a"));
  ASSERT_TRUE(x.addXFilter2("subtract", "//d"));
  // An unknown operation is refused without spoiling the filters already added; the result below
  // still reflects those two.
  EXPECT_FALSE(x.addXFilter2("minus", "//d"));
  ASSERT_TRUE(x.applyXFilter2());
  EXPECT_EQ("<a><k>1</k></a>", resultOf(x));
}

TEST(XmlTransforms, XsltRunsWithoutFileOrNetworkAccess) {
  orvotest::TempDir dir;
  orvotest::writeFile(dir.file("secret.xml"), std::string("<s>TOPSECRET</s>"));
  // Puts the stylesheet in the document beside the data but outside the //data selection, which
  // alone is the input. The checks are EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  auto run = [&](const std::string& body, std::string* out) {
    std::string doc = "<r><data><v>7</v></data><xsl:stylesheet version=\"1.0\" "
                      "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" +
                      body + "</xsl:stylesheet></r>";
    std::unique_ptr<Buffer> b(bufferOf(doc));
    XMLFile x;
    EXPECT_TRUE(x.fromBuffer(b.get()));
    EXPECT_TRUE(x.startTransforms("#xpointer(//data)"));
    bool ok = x.applyXSLT();
    if (ok && out) {
      const unsigned char* r = x.getTransformsResult();
      *out = r ? std::string(reinterpret_cast<const char*>(r), static_cast<size_t>(x.getTransformsResultLen())) : "";
    }
    return ok;
  };
  std::string out;
  ASSERT_TRUE(run("<xsl:template match=\"/\"><out><xsl:value-of select=\"//v\"/></out></xsl:template>", &out));
  EXPECT_EQ("<out>7</out>", out);
  // Cleared so that, if the next run fails and writes nothing, the search is not made on the
  // earlier result.
  out.clear();
  // Either outcome is accepted, a failed transform or one with an empty value; the file's text
  // must not appear. The returned flag serves only the failure message.
  bool read = run("<xsl:template match=\"/\"><out><xsl:value-of select=\"document('file://" + dir.file("secret.xml") +
                      "')\"/></out></xsl:template>",
                  &out);
  EXPECT_EQ(std::string::npos, out.find("TOPSECRET")) << "document() read a file: " << out << " " << read;
  // An include is resolved while the stylesheet is being compiled, so the whole transform has to
  // fail; there is no output to look at, hence the null.
  EXPECT_FALSE(run("<xsl:include href=\"file://" + dir.file("secret.xml") + "\"/>", nullptr));
}

TEST(XmlFraming, MessagesCrossASocketBothWays) {
  Transport server;
  int port = orvotest::freePort();
  ASSERT_EQ(0, server.enableListen(static_cast<unsigned short>(port)));
  Transport client;
  client.setTimeout(5);
  server.setTimeout(5);
  // Connecting before accepting works in a single thread, since the system completes the
  // connection in the listening socket's queue.
  ASSERT_EQ(0, client.Connect("127.0.0.1", static_cast<unsigned short>(port)));
  ASSERT_EQ(0, server.acceptConnection());

  XMLFile request;
  request.openTag("verify");
  request.insertTag("file", "caf\xC3\xA8.p7m");
  // Kept before sending as the reference for both directions: what the server reads and what comes
  // back must be this text exactly.
  std::string sent = request.getXML();
  ASSERT_TRUE(request.toNetwork(&client));

  XMLFile received;
  ASSERT_TRUE(received.fromNetwork(&server));
  EXPECT_EQ(sent, std::string(received.getXML())) << "the received bytes are the text";
  ASSERT_TRUE(received.toNetwork(&server)) << "resent as received";
  // The reply is read by hand to check the frame itself: four length bytes, most significant
  // first, so 00 00 01 02 would mean 258. The casts to unsigned char stop bytes from 80 up being
  // extended as negative numbers.
  char len[4];
  ASSERT_EQ(0, client.Receive(len, 4));
  uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(len[0])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(len[1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(len[2])) << 8) |
               static_cast<unsigned char>(len[3]);
  EXPECT_EQ(sent.size(), n);
  std::string back(n, '\0');
  ASSERT_EQ(0, client.Receive(&back[0], n));
  EXPECT_EQ(sent, back);
}

TEST(XmlFraming, ShortHugeAndBrokenFrames) {
  orvotest::TempDir dir;
  std::string log = dir.file("log");
  // The log destination is shared by the whole process, so the test resets it at the end rather
  // than leave it pointing into a folder that is about to go.
  Logger::init(const_cast<char*>("xml"), 0, const_cast<char*>(log.c_str()), nullptr);
  Logger logger(7);
  // Lengths are given explicitly because the frames contain zero bytes, which would otherwise end
  // the string. In turn: half a length field, a length over the cap, 16 bytes announced with 3
  // sent, a large length with 4 sent, and a complete frame whose XML is broken.
  struct {
    std::string bytes;
    const char* logged;
  } cases[] = {
      {std::string("\x00\x00", 2), "No data received"},
      {std::string("\x7f\xff\xff\xff", 4), "Invalid data len"},
      {std::string("\x00\x00\x00\x10<a>", 7), "Error receiving data [16]"},
      {std::string("\x03\xff\xff\xf0<a/>", 8), "Error receiving data [67108848]"},  // just under the cap
      {std::string("\x00\x00\x00\x06<a><b>", 10), nullptr},  // not well-formed
  };
  for (auto& c : cases) {
    orvotest::Listener l;
    Transport t;
    t.setTimeout(2);
    ASSERT_EQ(0, t.Connect("127.0.0.1", static_cast<unsigned short>(l.port())));
    int peer = l.acceptOne();
    peers::writeAll(peer, c.bytes);
    // Closing ends the stream, so a reader waiting for the missing bytes fails at once and need
    // not wait for the timeout.
    close(peer);
    XMLFile x;
    EXPECT_FALSE(x.fromNetwork(&t, &logger)) << orvotest::hex(Bytes(c.bytes.begin(), c.bytes.end()));
    if (c.logged) {
      // The expected messages all differ, down to the number in brackets, so a line left by an
      // earlier case cannot satisfy a later one.
      std::string text = orvotest::run("cat '" + log + "'").output;
      EXPECT_NE(std::string::npos, text.find(c.logged)) << text;
    }
  }
  Logger::init(const_cast<char*>("xml"), 0, nullptr, nullptr);
}

TEST(XmlNames, OneElementPerAttribute) {
  // Parallel arrays: keys[i] is the element name for oids[i], and the count 2 passed below must
  // match both.
  const char* oids[] = {"2.5.4.3", "2.5.4.6"};
  const char* keys[] = {"commonName", "country"};
  struct {
    const char* oid;
    const char* value;
    unsigned char tag;
  } attrs[] = {{"2.5.4.6", "IT", 19}, {"2.5.4.10", "Ente & C.", 12}, {"2.5.4.3", "Niccol\xC3\xB2 Rossi", 12}};
  RelativeDistinguishedNameList list;
  for (auto& a : attrs) {
    AttributeTypeAndValue atv;
    atv.setType(a.oid);
    atv.setValue(a.value, a.tag);
    RelativeDistinguishedName rdn(&atv);
    list.addRelativeDistinguishedName(&rdn);
  }
  Name name;
  name.setRDNSequence(&list);
  XMLFile x;
  x.openTag("subject");
  getXMLRepresentation(&name, oids, keys, 2, &x);
  x.closeTag();
  x.rewind();
  // The elements follow the order of the name, country first, and not the order of the table,
  // where commonName comes first.
  EXPECT_EQ("<subject>\n<country>IT</country>\n<oid value=\"2.5.4.10\">Ente &amp; C.</oid>\n"
            "<commonName>Niccol\xC3\xB2 Rossi</commonName>\n</subject>",
            std::string(x.getXMLSubTree(1)));
}
