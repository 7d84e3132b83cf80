/*
 * Judges the signers of a CMS or PKCS#7 envelope, raw PKCS#1 signatures and time-stamp tokens, and
 * writes each verdict to the report as it goes. An envelope's content is digested and its
 * certificates go into a table; then a signer passes identification, signed attributes, time
 * stamps, date rules, certificate check, digest and signature, in that order. The steps share the
 * DocVerifier: errCode carries the refusal, timeStampTime the instant a signer's certificate is
 * judged at, and the device the algorithm selected last. An algorithm therefore has to be selected
 * anew before the device call that depends on it.
 */
#include "signer/SignerVerification.h"
#include "TextValue.h"

#include <cstring>
#include <ctime>

#include "AlgorithmIdentifier.h"
#include "Attribute.h"
#include "Base64.h"
#include "Buffer.h"
#include "Certificate.h"
#include "ContentInfo.h"
#include "CryptoDevice.h"
#include "DigestInfo.h"
#include "DocVerifier.h"
#include "GeneralName.h"
#include "KeyInfo.h"
#include "Logger.h"
#include "Name.h"
#include "ResultCodes.h"
#include "Signature.h"
#include "SignedData.h"
#include "SignedObject.h"
#include "SigningCertificate.h"
#include "TSTInfo.h"
#include "TimeStampReq.h"
#include "TimeStampResp.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "remote/ServerInterface.h"
#include "report/Report.h"
#include "signer/DateRules.h"
#include "trust/CertVerifier.h"

using resultcodes::NO_ERROR;
using resultcodes::text;
using signer::CertTable;

namespace {

// The OIDs are dotted text because isEqual takes them in that form and the digest algorithm of a
// signer is compared as a string.
const char* const SHA1_OID = "1.3.14.3.2.26";
const char* const SHA256 = "2.16.840.1.101.3.4.2.1";
const char* const RSA_OID = "1.2.840.113549.1.1.1";
const char* const MESSAGE_DIGEST = "1.2.840.113549.1.9.4";
const char* const SIGNING_TIME = "1.2.840.113549.1.9.5";
const char* const COUNTERSIGNATURE = "1.2.840.113549.1.9.6";
const char* const SIGNING_CERTIFICATE = "1.2.840.113549.1.9.16.2.12";
const char* const SIGNING_CERTIFICATE_V2 = "1.2.840.113549.1.9.16.2.47";
const char* const SIGNATURE_TIME_STAMP = "1.2.840.113549.1.9.16.2.14";
const char* const TST_INFO = "1.2.840.113549.1.9.16.1.4";
const char* const TIME_STAMPING = "1.3.6.1.5.5.7.3.8";
// Used for signers and for time-stamp authorities alike; both refuse with this text instead of the
// text of a result code.
const char* const NOT_YET_VALID = "Certificato del Firmatario non ancora valido";

using verifier::takeText;

// The two signer forms share a base without virtual functions: the caller
// knows which one it holds.
const SignerInfo* asCMS(const SignerInfoBase* s, bool cms) { return cms ? static_cast<const SignerInfo*>(s) : nullptr; }
// Null for the form that is not held, so the accessors below can try both casts in turn. Nothing
// checks the cms flag at run time: a wrong one makes the static_cast undefined behaviour.
const PKCS7SignerInfo* asP7(const SignerInfoBase* s, bool cms) {
  return cms ? nullptr : static_cast<const PKCS7SignerInfo*>(s);
}

// Null means that the signer has no signed attributes. signedDigest decides by this which bytes
// the signature covers.
const AttributeSet* signedAttrsOf(const SignerInfoBase* s, bool cms) {
  if (auto c = asCMS(s, cms)) return c->_getSignedAttrs();
  if (auto p = asP7(s, cms)) return p->_getAuthenticatedAttrs();
  return nullptr;
}

// Time stamps and countersignatures are found here. The signer's own signature does not cover
// them, so each has to be verified on its own.
const AttributeSet* unsignedAttrsOf(const SignerInfoBase* s, bool cms) {
  if (auto c = asCMS(s, cms)) return c->_getUnsignedAttrs();
  if (auto p = asP7(s, cms)) return p->_getUnauthenticatedAttrs();
  return nullptr;
}

// The returned object belongs to the caller; both callers put it in a unique_ptr at once.
AlgorithmIdentifier* signatureAlgorithmOf(const SignerInfoBase* s, bool cms) {
  if (auto c = asCMS(s, cms)) return c->getSignatureAlgorithm();
  if (auto p = asP7(s, cms)) return p->getDigestEncryptionAlgorithm();
  return nullptr;
}

// The DER bytes of the first value of an attribute (none: null).
const AttributeValue* firstValue(const Attribute* a) {
  // A second value of a signed attribute is not looked at, unlike in forEachValue, which visits
  // them all.
  return a && a->_getValues() ? a->_getValues()->_getAttrValue(0) : nullptr;
}

// Every value of every attribute of that type, in order.
template <class F>
void forEachValue(const AttributeSet* set, const char* oid, F f) {
  // A null set ends the loop before its first turn, so callers need not test for missing
  // attributes.
  for (int i = 0; set && i < set->getCount(); ++i) {
    const Attribute* a = set->_getAttribute(i);
    if (!a || !a->isEqual(oid) || !a->_getValues()) continue;
    for (int k = 0; k < a->_getValues()->getCount(); ++k) {
      const AttributeValue* v = a->_getValues()->_getAttrValue(k);
      // A false from f ends the whole walk, across attributes as well as values.
      // checkSignatureTimeStamps stops this way at a value that is no token.
      if (v && !f(v)) return;
    }
  }
}

// toByteArray hands over an array that is freed here with delete[]. When it gives none, the length
// is taken as 0 and the vector stays empty.
std::vector<unsigned char> derOf(const Certificate* c) {
  Buffer b;
  c->wrapASN1(&b);
  unsigned char* p = nullptr;
  unsigned int n = 0;
  b.toByteArray(&p, &n);
  std::vector<unsigned char> out(p, p + (p ? n : 0));
  delete[] p;
  return out;
}

std::string base64Of(const Certificate* c) {
  std::vector<unsigned char> der = derOf(c);
  return takeText(Base64::encode(der.data(), static_cast<unsigned int>(der.size())));
}

// A null on either side counts as different even when both lengths are 0, so a missing hash
// matches nothing.
bool sameBytes(const unsigned char* a, unsigned int an, const unsigned char* b, unsigned int bn) {
  return a && b && an == bn && memcmp(a, b, an) == 0;
}

// A missing time reads as 0, the first instant of 1970. Where missing and early must be told apart
// the pointer has to be tested first, as checkDateRules does for its evidence.
long timeOf(const X500Time* t) { return t ? t->getClockValue() : 0; }
long notBeforeOf(const infoEntry& e) { return e.validity ? timeOf(e.validity->_getNotBefore()) : 0; }
long notAfterOf(const infoEntry& e) { return e.validity ? timeOf(e.validity->_getNotAfter()) : 0; }

}  // namespace

// What the certificate check leaves for the later judgement. A check can succeed with a status
// other than NO_ERROR: whether a revoked or expired certificate refuses depends on the dates,
// which statusJudgement and judgeTimeStampStatus compare.
struct SignerVerification::CheckOutcome {
  unsigned long status = NO_ERROR;
  std::unique_ptr<X500Time> revocationDate;
  std::unique_ptr<X500Time> expiredCertsOnCRL;
  std::unique_ptr<X500Time> caRevocationDate;
};

SignerVerification::SignerVerification(DocVerifier& verifier) : d(verifier) {}
// Defined here because keptOutcome has to delete a CheckOutcome, which is a complete type in this
// source file alone.
SignerVerification::~SignerVerification() = default;

// A verification time that was set wins over the system clock.
long SignerVerification::referenceNow() const {
  return d.verificationTime ? d.verificationTime->getClockValue() : static_cast<long>(time(nullptr));
}

// Records the instant a verdict was taken at, by the same choice as referenceNow. Without a set
// time the clock is read again, so the text may lie a second after the instant that was compared.
void SignerVerification::writeVerificationTime() {
  if (!d.report) return;
  std::string t;
  if (d.verificationTime) {
    t = takeText(d.verificationTime->getValue());
  } else {
    X500Time now;
    now.setUTCValue(static_cast<long>(time(nullptr)));
    t = takeText(now.getValue());
  }
  report::insertText(d.report, "verificationTime", t.c_str());
}

// ---- envelopes -----------------------------------------------------------------------

template <class SignerSet, class CertSet>
unsigned char SignerVerification::verifySigners(const SignerSet* signers, const CertSet* certificates, bool cms) {
  // The extended key usage is read for every signer: it may exclude signing.
  envelopeTable.load(certificates, true, d.logger.get());
  // The count runs over the whole envelope and not per signer, so the limit applied in
  // verifySigner bounds the countersigners of all signers together.
  countersigners = 0;
  // One failing signer turns the result to 0 for good, yet the loop goes on so that the report
  // holds a verdict for the others too.
  unsigned char result = 0xFF;
  for (int i = 0; signers && i < signers->getCount(); ++i)
    if (!verifySigner(signers->_getSignerInfo(i), cms)) result = 0;
  // The records handed out by findEnvelopeSigner point into this table, so it can be emptied after
  // the last signer and no sooner.
  envelopeTable.clear();
  return result;
}

// Embedded content comes first here; a loaded document is used when the envelope has no content
// bytes, which is the reverse of verifyPKCS7. When the digests cannot be computed no signer is
// visited.
unsigned char SignerVerification::verifyCMS(CMSSignedData* sd) {
  cmsEnvelope = true;
  d.errCode = NO_ERROR;
  const EncapsulatedContentInfo* e = sd->_getEncapContentInfo();
  const unsigned char* data = e && e->getEContentLength() ? e->_getEContent() : nullptr;
  unsigned int n = data ? e->getEContentLength() : 0;
  if (!data) data = d.documentBuffer->bytes(), n = d.documentBuffer->length();
  // An empty content that is present (in the envelope, or as an empty
  // document file) is a document: its digest is that of no bytes.
  static const unsigned char none = 0;
  // Outside the document file case calculateDigests sees one of three things: bytes with their
  // length, the address of none with length 0 for an empty content, or null for no content at all.
  bool digested;
  if (!data && d.haveDocumentFile())
    digested = d.calculateDocumentDigests(sd);
  else
    digested = d.calculateDigests(sd, data ? data : e && e->_getEContent() ? &none : nullptr, n);
  if (!digested) return 0;
  return verifySigners(sd->_getSignerInfos(), sd->_getCertificates(), true);
}

// Digests the content when it is plain data and then judges the signers. Another content type is
// left undigested, so a signer finds no row for it in the digest table.
unsigned char SignerVerification::verifyPKCS7(PKCS7SignedData* sd) {
  cmsEnvelope = false;
  d.errCode = NO_ERROR;
  const ContentInfo* inner = sd->_getContentInfo();
  // Digests left from an earlier envelope have to go first: when the content is not plain data
  // none are computed below, and getDataDigest must not find old rows.
  d.cleanDigests();
  if (inner && inner->isEqual(ContentInfo::DATA)) {
    // A loaded detached document takes precedence over embedded content.
    const unsigned char* data = d.documentBuffer->bytes();
    unsigned int n = d.documentBuffer->length();
    // The cast gives null for content of another class, which the tests on pd below then treat as
    // no embedded data.
    const PlainData* pd = dynamic_cast<const PlainData*>(inner->_getContent());
    if (d.haveDocumentFile()) {
      if (!d.calculateDocumentDigests(sd)) return 0;
    } else {
      if (!data && pd && pd->getDataLength()) data = pd->_getData(), n = pd->getDataLength();
      // Present but empty content is a document of no bytes.
      static const unsigned char none = 0;
      if (!data && pd && pd->_getData()) data = &none;
      if (!d.calculateDigests(sd, data, n)) return 0;
    }
  }
  return verifySigners(sd->_getSignerInfos(), sd->_getCertificates(), false);
}

// Judges the signers against digests that the caller has already put in the digest table; none is
// computed here. The two flags set where the signers start: whether they can still count as
// compliant, and whether the conformance rule applies. An object that is neither CMS nor PKCS#7
// gives 0.
unsigned char SignerVerification::verifyTableSigners(SignedData* sd, bool compliant, bool conformance) {
  initialCompliant = compliant;
  conformance2011 = conformance;
  unsigned char result = 0;
  if (auto c = dynamic_cast<CMSSignedData*>(sd)) {
    cmsEnvelope = true;
    result = verifySigners(c->_getSignerInfos(), c->_getCertificates(), true);
  } else if (auto p = dynamic_cast<PKCS7SignedData*>(sd)) {
    cmsEnvelope = false;
    result = verifySigners(p->_getSignerInfos(), p->_getCertificates(), false);
  }
  // verifyCMS and verifyPKCS7 do not set these flags themselves, so they must be back at true
  // before the next envelope.
  initialCompliant = true;
  conformance2011 = true;
  d.cleanDigests();
  return result;
}

// ---- the certificate of a signer -------------------------------------------------------

namespace {

// The signer's certificate in the table, or -1 after writing the refusal.
struct Identity {
  std::string serial;          // from the identifier (issuer and serial form)
  std::unique_ptr<Name> issuer;
  // Also true when the signer has no usable identifier of either form. There is then no serial or
  // issuer to log, which is what the users of this flag need to know.
  bool byKeyId = false;
  bool foreignKey = false;  // not in the table: its key is outside the key table
};

}  // namespace

// Serial and issuer are passed apart from the record because a PKCS#7 signer is reported with
// those of its own identifier and a CMS signer with those of the certificate. The order of the
// calls is the order of the elements in the report.
void SignerVerification::writeCertificateBlock(const infoEntry& e, bool withSerial, const char* serialText,
                                               const Name* issuerShown) {
  XMLFile* x = d.report;
  if (!x) return;
  if (withSerial) report::insertText(x, "serial", serialText);
  signer::writeName(x, "subject", e.subject.get());
  signer::writeName(x, "issuer", issuerShown);
  signer::getDirectoryAttributes(x, e.directoryAttributes.get());
  signer::getPolicyList(x, e.policies.get());
  signer::getQualifiedStatements(x, e.qcStatements.get());
  if (e.validity) {
    report::insertText(x, "certNotBefore", takeText(e.validity->_getNotBefore()->getValue()).c_str());
    report::insertText(x, "certNotAfter", takeText(e.validity->_getNotAfter()->getValue()).c_str());
  }
  report::insertText(x, "certificate", signer::pemText(e.certificate.get()).c_str());
}

// Fills id even when it returns -1, so that the refusal can show which serial and issuer were
// looked for. Issuer and serial are tried first and the key identifier serves a signer without
// them.
static int identify(const SignerInfoBase* s, bool cms, const CertTable& table, Identity* id) {
  const IssuerAndSerialNumber* ias = nullptr;
  const SignerIdentifier* sid = nullptr;
  if (auto c = asCMS(s, cms)) {
    sid = c->_getSid();
    ias = sid ? sid->_getIssuerAndSerialNumber() : nullptr;
  } else if (auto p = asP7(s, cms)) {
    ias = p->_getIssuerAndSerialNumber();
  }
  if (ias && ias->_getIssuer()) {
    id->serial = takeText(ias->printSerialNumber(16));
    // An empty text stands for serial number 0 here. It must not stay empty, since an empty serial
    // marks an empty record in the table.
    if (id->serial.empty()) id->serial = "0";
    id->issuer.reset(ias->_getIssuer()->clone());
    // The table keeps its names in UTF-8, so the name is converted before it is compared. The
    // conversion works on a clone and leaves the envelope's own name as it was read.
    id->issuer->toUTF8();
    int index = table.searchInfo(id->serial.c_str(), id->issuer.get());
    // Asked just after a miss in the table, to tell a certificate that is absent (5125) from one
    // that is there with a refused key (5185).
    id->foreignKey = index < 0 && table.foreignKey(id->serial.c_str(), id->issuer.get());
    return index;
  }
  id->byKeyId = true;
  // A PKCS#7 signer without an issuer ends here as well, since sid stays null for that form.
  if (!sid || !sid->_getSubjectKeyIdentifier()) return -1;
  int index = table.searchInfo(sid->_getSubjectKeyIdentifier(), sid->getSubjectKeyIdentifierLen());
  id->foreignKey = index < 0 && table.foreignKey(sid->_getSubjectKeyIdentifier(), sid->getSubjectKeyIdentifierLen());
  return index;
}

void SignerVerification::refuseUnknownSigner(bool byKeyId, const std::string& serial, const Name* issuer,
                                             unsigned long code) {
  d.errCode = code;
  if (byKeyId) {
    d.log(3, static_cast<unsigned int>(code), text(code));
    report::refuseCode(d.report, code);
    return;
  }
  d.log(6, 4619, "Issuer:\n%s", signer::printableName(issuer).c_str());
  d.log(3, static_cast<unsigned int>(code), text(code));
  if (d.report) {
    report::insertText(d.report, "serial", serial.c_str());
    signer::writeName(d.report, "issuer", issuer);
    report::refuseCode(d.report, code);
  }
}


// ---- signers -----------------------------------------------------------------------------

const infoEntry* SignerVerification::findEnvelopeSigner(const SignerInfoBase* s, bool cms, bool counter) {
  // The returned pointer leads into envelopeTable and is good until verifySigners clears it. Null
  // means that the refusal has already been written.
  Identity id;
  int index = identify(s, cms, envelopeTable, &id);
  if (!id.byKeyId) d.log(6, 4617, "Seriale: %s", id.serial.c_str());
  if (index < 0) {
    // Not in the set, or there with a key the key table refuses (an EC key):
    // this signer is refused, the others are judged as usual.
    refuseUnknownSigner(id.byKeyId, id.serial, id.issuer.get(), id.foreignKey ? 5185 : 5125);
    return nullptr;
  }
  const infoEntry& e = envelopeTable.at(index);
  if (!cms && counter)
    d.log(6, 4671, "Controfirmatario: %s", signer::printableName(e.subject.get()).c_str());
  else
    d.log(6, 4618, "Firmatario:\n%s", signer::printableName(e.subject.get()).c_str());
  d.log(6, 4619, "Issuer:\n%s", signer::printableName(e.issuer.get()).c_str());
  if (cms)
    writeCertificateBlock(e, true, e.serial.c_str(), e.issuer.get());
  else
    writeCertificateBlock(e, true, id.serial.c_str(), id.issuer.get());
  return &e;
}

// Returns 0 or the refusal code. When both forms of the signing certificate attribute are present
// each has to match the certificate; when neither is, the signer passes here but loses its
// compliance.
unsigned long SignerVerification::checkSignerAttributes(const SignerInfoBase* s, bool cms, const infoEntry& e,
                                                        std::string* messageDigest, bool* haveDigest,
                                                        bool* compliant) {
  std::unique_ptr<ESSCertID> v1;
  std::unique_ptr<ESSCertIDV2> v2;
  // readSignedAttributes has left the reason in errCode, which becomes the code returned.
  if (!readSignedAttributes(s, cms, false, messageDigest, haveDigest, &v1, &v2)) return d.errCode;
  if (v1 && !checkESS(v1.get(), e)) return 5191;
  if (v2 && !checkESSV2(v2.get(), e, compliant)) return 5213;
  // Losing compliance refuses nothing by itself. It shows in the cadesCompliant attribute and lets
  // checkDateRules apply the conformance rule.
  if (!v2) *compliant = false;
  return 0;
}

// Gives two answers: the return value says whether the signer's steps may go on, and *timeStampOK
// whether the stamp held. As a side effect verifyTimeStamp leaves the stamp's time in
// d.timeStampTime, which the date rules and statusJudgement use afterwards, so this step has to
// run before them.
bool SignerVerification::checkSignatureTimeStamps(const SignerInfoBase* s, bool cms, bool* timeStampOK) {
  bool undecodable = false;
  forEachValue(unsignedAttrsOf(s, cms), SIGNATURE_TIME_STAMP, [&](const AttributeValue* v) {
    d.openTag("signatureTimeStamp");
    Buffer b;
    b.fromByteArray(v->_getValue(), v->getValueLen());
    ContentInfo token;
    unsigned char r = v->_getValue() ? token.unwrapASN1(&b) : 0;
    // A CMS signer accepts any non-zero result of the decoder, a PKCS#7 signer exactly 1.
    if (cms ? r == 0 : r != 1) {
      d.errCode = 5169;
      d.log(3, 5169, "Il file non contiene un TimeStamp Token");
      report::refuseCode(d.report, 5169);
      d.closeTag();
      undecodable = true;
      return false;
    }
    *timeStampOK = verifyTimeStamp(token._getContent(), s, cms, nullptr, 0) != 0;
    d.closeTag();
    return true;
  });
  // The refusal above went into the signatureTimeStamp element. The signer's own element gets its
  // status here, because signerSteps returns without a further refusal in this case.
  if (undecodable && d.report) d.report->insertTag("status", "KO");
  return !undecodable;
}

// Runs after checkSignerAttributes, since compliance depends on both: a signing certificate
// attribute of the second form with SHA-256, and SHA-256 as the signer's digest. The attribute is
// written once both are known.
std::string SignerVerification::writeDigestAlgorithm(const SignerInfoBase* s, bool* compliant) {
  const AlgorithmIdentifier* digestAlg = s->_getDigestAlgorithm();
  std::string digestOID = digestAlg ? takeText(digestAlg->getAlgorithm()) : std::string();
  // A missing algorithm gives an empty text, which differs from SHA256 and so counts as not
  // compliant.
  if (digestOID != SHA256) *compliant = false;
  d.setAttribute("cadesCompliant", *compliant ? "true" : "false");
  if (d.report) report::insertText(d.report, "digestAlgorithm", digestOID.c_str());
  return digestOID;
}

// Applies the SHA-1 rule and then the conformance rule. Example for an SHA-1 signer in mode 2
// whose certificate starts at 1300000000: a time stamp of 1310000000 is past the limit 1309471200
// and gives 5223, no time stamp gives 5224, and a stamp of 1305000000 passes.
unsigned long SignerVerification::checkDateRules(const infoEntry& e, const std::string& digestOID, bool compliant) {
  long vt = d.verificationTime ? d.verificationTime->getClockValue() : 0;
  long ts = timeOf(d.timeStampTime), tsRef = timeOf(d.timeStampRefTime);
  // Evidence holds pointers to the locals above, so it must not outlive this call. Null tells the
  // rule that an instant is not set, which a plain 0 could not.
  daterules::Evidence ev;
  ev.mode = d.july2011;
  ev.timeStampTime = d.timeStampTime ? &ts : nullptr;
  ev.timeStampRefTime = d.timeStampRefTime ? &tsRef : nullptr;
  ev.verificationTime = d.verificationTime ? &vt : nullptr;
  unsigned long code = 0;
  if (digestOID == SHA1_OID) code = daterules::checkJuly2011(notBeforeOf(e), ev);
  if (!code && !compliant && conformance2011) code = daterules::checkConformance2011(notBeforeOf(e), ev);
  // In mode 1 the verification time takes part in the decision, so a refusal shows which time was
  // used.
  if (code && d.july2011 == 1) writeVerificationTime();
  return code;
}

// An ordinary signer takes its digest from the table filled before the signers were visited. A
// countersigner signs the signature value above it, which is digested here.
unsigned long SignerVerification::signerDigest(const SignerInfoBase* s, bool counter, const unsigned char* countersigned,
                                               unsigned int countersignedLen, std::unique_ptr<DigestInfo>* digest) {
  const AlgorithmIdentifier* digestAlg = s->_getDigestAlgorithm();
  // Selected before either branch: the countersigner's digest is computed with it, and the other
  // branch reads the device's mechanism back to see whether the algorithm is supported.
  d.device->setDigestAlgorithm(digestAlg);
  if (counter) {
    digest->reset(digestAlg && countersigned ? d.device->digest(countersigned, countersignedLen) : nullptr);
    return *digest ? 0 : 5154;
  }
  // A digest algorithm the device does not compute is refused as such,
  // declared or not.
  if (!digestAlg || d.device->_getDigestMechanism().mechanism == 0) return 5154;
  // A row of 0 or more is an index into the digest table. The value -1 becomes 5154, and any other
  // negative value becomes 5220.
  int row = d.getDataDigest(digestAlg);
  if (row == -1) return 5154;
  if (row < 0) return 5220;
  // A clone, since other signers with the same algorithm use the same row.
  digest->reset(d.digestTable[static_cast<size_t>(row)].digest->clone());
  return 0;
}

bool SignerVerification::selectSignatureOf(const SignerInfoBase* s, bool cms) {
  std::unique_ptr<AlgorithmIdentifier> scheme(signatureAlgorithmOf(s, cms));
  return selectSignature(scheme.get());
}

// Takes one signer through all its steps and leaves its report element open for verifySigner to
// close. countersigned is the signature value above a countersigner and null for a signer of the
// envelope. *follow turns false when the countersignatures must not be read.
unsigned char SignerVerification::signerSteps(const SignerInfoBase* s, bool cms, const unsigned char* countersigned,
                                              unsigned int countersignedLen, bool counter, bool* follow) {
  // The time stamp of the signer before must not date this one. A signer above has finished its
  // own judgement by the time its countersigners come here, so it no longer needs the value.
  delete d.timeStampTime;
  d.timeStampTime = nullptr;
  // The signer's element stays open over every step and over its
  // countersigners; a refused signer's countersignatures are still followed.
  d.openTag(counter ? "countersigner" : "signer");
  d.errCode = NO_ERROR;
  *follow = true;
  // Refuses without closing the element, as verifySigner does that later. The helper of the same
  // name in verifyRawSigner closes it.
  auto fail = [&](unsigned long code) -> unsigned char {
    d.refuse(code);
    return 0;
  };

  const infoEntry* e = findEnvelopeSigner(s, cms, counter);
  if (!e) return 0;
  std::string messageDigest;
  bool haveDigest = false;
  bool compliant = initialCompliant;
  // This step also settles the message digest that signedDigest compares further down.
  unsigned long code = checkSignerAttributes(s, cms, *e, &messageDigest, &haveDigest, &compliant);
  if (code) return fail(code);
  // Signature time stamps: the last one examined decides. One that is no
  // token ends the signer there, countersignatures unread.
  bool timeStampOK = true;
  if (!checkSignatureTimeStamps(s, cms, &timeStampOK)) {
    *follow = false;
    return 0;
  }
  std::string digestOID = writeDigestAlgorithm(s, &compliant);
  code = checkDateRules(*e, digestOID, compliant);
  if (code) return fail(code);
  CheckOutcome outcome;
  // No call of fail here, because checkCert writes its refusal itself.
  if (!certificateStatus(*e, false, &outcome)) return 0;

  // The digest of what was signed, then the one the signature covers.
  std::unique_ptr<DigestInfo> digest;
  code = signerDigest(s, counter, countersigned, countersignedLen, &digest);
  if (code) return fail(code);
  unsigned long failure = 0;
  std::unique_ptr<DigestInfo> signedOver(signedDigest(s, cms, digest->_getDigest(), digest->getDigestLen(),
                                                      messageDigest, haveDigest, &failure));
  // signedDigest may return null without a reason of its own; 5154 then stands in, so that the
  // refusal has a code.
  if (!signedOver) return fail(failure ? failure : 5154);
  // A signature algorithm the device does not verify (RSASSA-PSS, which reads
  // as an envelope, or an identifier it does not know) refuses the signer for
  // its algorithm, not for its signature value, and is never verified under
  // an earlier selection.
  if (!selectSignatureOf(s, cms)) return fail(5154);
  bool signatureOK = checkSignature(signedOver.get(), s, cms, *e);
  if (!signatureOK) d.refuse(5200);

  // statusJudgement ends by writing an OK status, so it runs just when the stamp and the signature
  // both held. A failed stamp is refused with 5167 even when the signature has been refused
  // already.
  if (!timeStampOK) {
    d.refuse(5167);
  } else if (signatureOK) {
    statusJudgement(*e, outcome);
  }
  // The result speaks for the signature value. A refusal by the time stamp or the certificate
  // status is found in errCode and in the report.
  return signatureOK ? 0xFF : 0;
}

// A signer whose element is open while its countersigners are verified: the
// record of a countersigner (owned), where its countersignature values have
// been read to, and its result so far.
struct SignerVerification::OpenSigner {
  // Points to the caller's record for the signer at the bottom of the stack, otherwise to one of
  // the two records below. An OpenSigner must therefore stay at one address; the stack holds it
  // through a unique_ptr, so growing the vector does not move it.
  const SignerInfoBase* signer = nullptr;
  SignerInfo cmsRecord;
  PKCS7SignerInfo pkcs7Record;
  bool owned = false;
  unsigned char result = 0;
  bool follow = true;
  // Together with value this marks where the walk goes on after a countersigner has been finished.
  int attribute = 0;
  int value = 0;
};

// Returns the next countersignature and moves the position past it. If attribute 1 holds two of
// them, the first call leaves the position at attribute 1, value 1, the second at attribute 1,
// value 2, and the third runs to the end of the set and returns null.
AttributeValue* SignerVerification::nextCountersignature(OpenSigner* o, bool cms) {
  const AttributeSet* set = unsignedAttrsOf(o->signer, cms);
  for (; set && o->attribute < set->getCount(); ++o->attribute, o->value = 0) {
    const Attribute* a = set->_getAttribute(o->attribute);
    if (!a || !a->isEqual(COUNTERSIGNATURE) || !a->_getValues()) continue;
    while (o->value < a->_getValues()->getCount()) {
      // The position moves on before the value is used, so a value that cannot be decoded is not
      // met again.
      AttributeValue* v = a->_getValues()->_getAttrValue(o->value++);
      if (v) return v;
    }
  }
  return nullptr;
}

// Gives the refusal an element of its own, opened and closed at once, for a countersigner that has
// no record to verify.
void SignerVerification::failingCountersigner(unsigned long code) {
  d.openTag("countersigner");
  d.refuse(code);
  d.closeTag();
}

// Decodes one countersignature into a new record. Null means that a failing countersigner has been
// reported already. When the signer above owns its record, the value is emptied after decoding;
// the caller's own envelope keeps its values.
std::unique_ptr<SignerVerification::OpenSigner> SignerVerification::readCountersigner(OpenSigner* above,
                                                                                     AttributeValue* v, bool cms) {
  std::unique_ptr<OpenSigner> o(new OpenSigner());
  // Leads into the new object itself, which works because the object lives on the heap and is
  // passed on by pointer.
  o->signer = cms ? static_cast<const SignerInfoBase*>(&o->cmsRecord) : &o->pkcs7Record;
  o->owned = true;
  bool decoded = false;
  if (v->_getValue()) {
    // Read in place: the value's bytes are not copied once more.
    Buffer b;
    // The buffer borrows the bytes. The const_cast serves the parameter type of useByteArray.
    b.useByteArray(const_cast<unsigned char*>(v->_getValue()), v->getValueLen());
    // Takes the borrowed bytes away from the buffer at the end of the block, also when decoding
    // throws. It is declared after b, so its destructor runs before that of b and the buffer is
    // not destroyed while holding bytes it does not own.
    struct Lent {
      Buffer& b;
      ~Lent() { b.useByteArray(nullptr, 0); }
    } lent{b};
    // A guard object whose life is this block, so it has to stand before the decoding.
    CountersignaturesUpToLimit upToLimit;
    // The mark is read after decoding to tell a set over the limit from a value that is no signer
    // info. One left from an earlier read would mix up the two.
    dervec::SetLimit::reset();
    decoded = cms ? o->cmsRecord.unwrapASN1(&b) : o->pkcs7Record.unwrapASN1(&b);
  }
  if (!decoded && dervec::SetLimit::reached()) {
    // A countersigner whose own sets (its attributes, the values of one)
    // pass the set limit, as an envelope's would.
    failingCountersigner(resultcodes::ENVELOPE_NOT_COMPLIANT);
    return nullptr;
  }
  if (!decoded) {
    // A value that is no signer info: a failing countersigner, never a
    // half-read record verified.
    failingCountersigner(5200);
    return nullptr;
  }
  // The countersigner's record holds what lies below it: the value it was
  // read from is not needed again, so a deep chain is held about once.
  if (above->owned) v->setValue(nullptr, 0);
  return o;
}

// Walks the tree of countersigners depth first. Each turn opens the next countersigner of the
// innermost signer or closes that signer. For a signer S countersigned by A and B, where A has a
// countersigner A1, the steps run S, A, A1, B, and the elements close A1, A, B, S.
unsigned char SignerVerification::verifySigner(const SignerInfoBase* s, bool cms) {
  // The signers whose elements are open, innermost last: the walk keeps its
  // own stack, so that countersignatures nested to any depth take no more
  // native stack than one signer does.
  std::vector<std::unique_ptr<OpenSigner>> open;
  // The caller's signer is not owned by the stack; its record and its countersignature values
  // outlive this call.
  open.emplace_back(new OpenSigner());
  open.back()->signer = s;
  open.back()->result = signerSteps(s, cms, nullptr, 0, false, &open.back()->follow);
  for (;;) {
    // The reference is to the object and not to the vector's slot, so it stays good when push_back
    // below makes the vector move its pointers.
    OpenSigner& top = *open.back();
    AttributeValue* v = top.follow ? nextCountersignature(&top, cms) : nullptr;
    // Counted before decoding, so values that turn out unreadable use up the limit too. With
    // MAX_COUNTERSIGNERS already counted, the next one is refused.
    if (v && ++countersigners > MAX_COUNTERSIGNERS) {
      // More countersigners in this envelope than any has a use for: one
      // failing countersigner for the rest of this set, none of them read.
      failingCountersigner(resultcodes::ENVELOPE_NOT_COMPLIANT);
      top.result = 0;
      // With follow off the next turn finds no value and closes this signer's element. It also
      // keeps the test for unread countersignatures from reporting a second failure.
      top.follow = false;
      continue;
    }
    if (!v) {
      if (top.follow && top.signer->getUnreadCountersignatures() > 0) {
        // A set that was read up to the limit and no further: the
        // countersigner that does not fit, as above.
        failingCountersigner(resultcodes::ENVELOPE_NOT_COMPLIANT);
        top.result = 0;
      }
      d.closeTag();
      unsigned char result = top.result;
      open.pop_back();
      if (open.empty()) return result;
      // A failure passes to the signer above, and from there on down the stack to the envelope's
      // signer, whose result then becomes 0.
      if (!result) open.back()->result = 0;
      continue;
    }
    std::unique_ptr<OpenSigner> c = readCountersigner(&top, v, cms);
    if (!c) {
      top.result = 0;
      continue;
    }
    // What a countersigner signs is the signature value of the one above it,
    // whose record stays open below it.
    const SignerInfoBase* signer = c->signer;
    // The move leaves c null, which is why the signer pointer was taken out beforehand. The push
    // comes before signerSteps because the result and the follow flag are written into the new top
    // of the stack.
    open.push_back(std::move(c));
    open.back()->result = signerSteps(signer, cms, top.signer->_getSignatureValue(),
                                      top.signer->getSignatureValueLen(), true, &open.back()->follow);
  }
}

// Collects what later steps need: the message digest and the first certificate identifier of each
// form. Passing these on is not a verdict; comparing them is left to signedDigest, checkESS and
// checkESSV2. On false the code is in errCode. A signer without signed attributes gives true and
// no element in the report.
bool SignerVerification::readSignedAttributes(const SignerInfoBase* s, bool cms, bool tokenSigner, std::string* messageDigest,
                                              bool* haveDigest, std::unique_ptr<ESSCertID>* v1,
                                              std::unique_ptr<ESSCertIDV2>* v2) {
  const AttributeSet* attrs = signedAttrsOf(s, cms);
  if (!attrs) return true;
  // For a time-stamp token the signing certificate attributes are read just when their check is
  // switched on. Otherwise a broken one does not refuse the token.
  const bool ess = !tokenSigner || d.checkSigningCertificateAttr;
  d.openTag("signedAttributes");
  bool ok = true;
  for (int i = 0; ok && i < attrs->getCount(); ++i) {
    const Attribute* a = attrs->_getAttribute(i);
    if (!a) continue;
    const AttributeValue* v = firstValue(a);
    Buffer b;
    if (v && v->_getValue()) b.fromByteArray(v->_getValue(), v->getValueLen());
    if (a->isEqual(MESSAGE_DIGEST)) {
      if (d.report) d.report->insertTag("messageDigest");
      std::vector<unsigned char> bytes;
      if (v && v->_getValue() && signer::octetString(v->_getValue(), v->getValueLen(), &bytes) && !bytes.empty()) {
        // A message digest that is missing, empty or no OCTET STRING is no error at this point.
        // haveDigest stays false, and signedDigest refuses the signer for it later.
        messageDigest->assign(bytes.begin(), bytes.end());
        *haveDigest = true;
      }
    } else if (a->isEqual(SIGNING_TIME) && !tokenSigner) {
      X500Time t;
      // The signer's own statement of time is logged and reported but takes no part in the date
      // rules. It still has to decode: otherwise the signer is refused with 5194.
      if (!v || !v->_getValue() || !t.unwrapASN1(&b)) {
        d.errCode = 5194;
        ok = false;
        break;
      }
      std::string value = takeText(t.getValue());
      d.log(6, 4625, "Data firma: %s", value.c_str());
      if (d.report) report::insertText(d.report, "signingTime", value.c_str());
    } else if (a->isEqual(SIGNING_CERTIFICATE) && ess) {
      SigningCertificate sc;
      const ESSCertIDList* list = nullptr;
      if (v && v->_getValue() && sc.unwrapASN1(&b)) list = sc._getCerts();
      ESSCertID* first = list && list->getCount() > 0 ? list->getESSCertID(0) : nullptr;
      // An attribute that does not decode and one with an empty list end the same way.
      if (!first) {
        d.errCode = 5189;
        ok = false;
        break;
      }
      // The identifier belongs to this method until v1 takes it. One from a later attribute is
      // deleted, so the first one stands.
      if (!*v1) v1->reset(first);
      else delete first;
      if (d.report) d.report->insertTag("signingCertificate");
    } else if (a->isEqual(SIGNING_CERTIFICATE_V2) && ess) {
      SigningCertificateV2 sc;
      const ESSCertIDV2List* list = nullptr;
      if (v && v->_getValue() && sc.unwrapASN1(&b)) list = sc._getCerts();
      ESSCertIDV2* first = list && list->getCount() > 0 ? list->getESSCertIDV2(0) : nullptr;
      if (!first) {
        d.errCode = 5212;
        ok = false;
        break;
      }
      // Read before the next lines, which may delete first. An empty name is possible here, and
      // checkESSV2 then takes SHA-256.
      std::string name = takeText(first->getHashAlgorithmName());
      if (!*v2) v2->reset(first);
      else delete first;
      if (d.report) report::insertText(d.report, "signingCertificateV2", name.c_str());
    }
  }
  // The breaks above lead here as well, so the element is closed after a failure too.
  d.closeTag();
  return ok;
}

namespace {

// The issuer and serial of an ESS identifier name the record (when present).
bool issuerSerialMatches(const ESSIssuerSerial* is, const infoEntry& e) {
  // Without an issuer and serial the certificate hash decides alone.
  if (!is) return true;
  if (takeText(is->printSerialNumber(16)) != e.serial) return false;
  const GeneralNameList* names = is->_getIssuer();
  const GeneralName* first = names && names->getCount() > 0 ? names->_getGeneralName(0) : nullptr;
  // The issuer must be given as a directory name, the choice with tag 0xA4, and be the first name
  // in the list. A further name is not looked at.
  if (!first || first->getChoice() != 0xA4 || !first->_getDirectoryName() || !e.issuer) return false;
  std::unique_ptr<Name> n(first->_getDirectoryName()->clone());
  // Converted as in identify, because the record's issuer is UTF-8.
  n->toUTF8();
  return n->isEqual(e.issuer.get());
}

}  // namespace

// The first form of the identifier has no algorithm field, so its hash is SHA-1 over the whole
// certificate in DER. The device is left set to SHA-1; the later steps select their own digest
// again.
bool SignerVerification::checkESS(const ESSCertID* id, const infoEntry& e) {
  if (!issuerSerialMatches(id->_getIssuerSerial(), e) || !e.certificate) return false;
  std::vector<unsigned char> der = derOf(e.certificate.get());
  d.device->setDigestAlgorithm(SHA1_OID);
  std::unique_ptr<DigestInfo> h(d.device->digest(der.data(), der.size()));
  return h && sameBytes(h->_getDigest(), h->getDigestLen(), id->_getCertHash(), id->getHashLen());
}

bool SignerVerification::checkESSV2(const ESSCertIDV2* id, const infoEntry& e, bool* compliant) {
  if (!issuerSerialMatches(id->_getIssuerSerial(), e) || !e.certificate) return false;
  std::string alg = takeText(id->getHashAlgorithmName());
  // The algorithm may be left out of the identifier, and SHA-256 is its default.
  if (alg.empty()) alg = SHA256;
  // Another algorithm, such as SHA-512, costs compliance but not acceptance: the hash is still
  // computed with it and compared below.
  if (alg != SHA256) *compliant = false;
  std::vector<unsigned char> der = derOf(e.certificate.get());
  d.device->setDigestAlgorithm(alg.c_str());
  std::unique_ptr<DigestInfo> h(d.device->digest(der.data(), der.size()));
  return h && sameBytes(h->_getDigest(), h->getDigestLen(), id->_getCertHash(), id->getHashLen());
}

// Returns the digest the signature was made over, owned by the caller. base is the digest of the
// content. With signed attributes the result is the digest of their encoding, and base serves to
// check the message digest among them. On null, *failure holds the code.
DigestInfo* SignerVerification::signedDigest(const SignerInfoBase* s, bool cms, const unsigned char* base, unsigned int baseLen,
                                             const std::string& messageDigest, bool haveDigest,
                                             unsigned long* failure) {
  const AlgorithmIdentifier* alg = s->_getDigestAlgorithm();
  if (!signedAttrsOf(s, cms)) {
    d.device->setDigestAlgorithm(alg);
    // Without signed attributes the signature covers the digest itself.
    DigestInfo* out = new DigestInfo();
    AlgorithmIdentifier* a = alg ? alg->clone() : nullptr;
    unsigned char* bytes = new unsigned char[baseLen ? baseLen : 1];
    if (baseLen) memcpy(bytes, base, baseLen);
    // Neither the algorithm nor the bytes are freed here, as out takes over both.
    out->_adopt(a, bytes, baseLen);
    return out;
  }
  // This comparison ties the content to the signature. The signature covers the attributes alone,
  // so without it any content would pass with a valid set of attributes.
  if (!haveDigest || !sameBytes(reinterpret_cast<const unsigned char*>(messageDigest.data()),
                                static_cast<unsigned int>(messageDigest.size()), base, baseLen)) {
    *failure = 5186;
    return nullptr;
  }
  unsigned int len = 0;
  std::unique_ptr<unsigned char[]> der(s->getSignedAttrsEncoding(&len));
  if (!der) {
    *failure = 5186;
    return nullptr;
  }
  // Selected again because hashing the certificate for checkESS or checkESSV2 may have left the
  // device on another algorithm.
  d.device->setDigestAlgorithm(alg);
  DigestInfo* out = d.device->digest(der.get(), len);
  // 5154 is kept apart from 5186, so that checkTokenSignature can tell a digest that could not be
  // computed from one that does not match.
  if (!out) *failure = 5154;
  return out;
}

bool SignerVerification::selectSignature(const AlgorithmIdentifier* alg) {
  if (!alg) return false;
  // rsaEncryption: PKCS#1 v1.5 over the DigestInfo; otherwise a hashed RSA
  // signature.
  if (!alg->isEqual(RSA_OID)) return signedobject::selectSignature(d.device, alg);
  // The mechanism is read back after the selection. True means that the device now stands on plain
  // PKCS#1 v1.5 and not on something else.
  d.device->setCryptoAlgorithm(alg);
  return d.device->_getCryptoMechanism().mechanism == CKM_RSA_PKCS;
}

// Gives false for a missing key, value or algorithm just as for a wrong signature. The caller
// chooses the code: 5200 for a signer, 5201 for a token.
bool SignerVerification::checkSignature(DigestInfo* digest, const SignerInfoBase* s, bool cms, const infoEntry& e) {
  std::unique_ptr<AlgorithmIdentifier> alg(signatureAlgorithmOf(s, cms));
  const KeyInfo* key = e.certificate && e.certificate->_getCertInfo()
                           ? e.certificate->_getCertInfo()->_getSubjectPubKey()
                           : nullptr;
  // The algorithm is selected again directly before verifying, since this method is also reached
  // from checkTokenSignature, which selects no signature algorithm itself.
  if (!alg || !key || !s->_getSignatureValue() || !selectSignature(alg.get())) return false;
  Signature sig(s->_getSignatureValue(), s->getSignatureValueLen());
  d.log(7, 4682, "Inizio verifica firma");
  bool ok = d.device->verify(&sig, digest, key);
  // Signers differ in how they encode the DigestInfo: with a NULL in the algorithm's parameters or
  // without any. When the first form fails the second is tried, and the setting is put back
  // afterwards.
  if (!ok && digest->getUseAlgorithmParameters()) {
    digest->setUseAlgorithmParameters(0);
    ok = d.device->verify(&sig, digest, key);
    digest->setUseAlgorithmParameters(1);
  }
  if (ok) d.log(6, 4621, "Firma verificata");
  d.log(7, 4683, "Fine verifica firma");
  return ok;
}

// ---- a signer's certificate without an envelope (XML signatures) ---------------------------

void SignerVerification::writeSignerCertificate(const infoEntry& e) {
  // There is no identifier to look up in this case, so serial and issuer come from the record
  // itself.
  d.log(6, 4617, "Seriale: %s", e.serial.c_str());
  d.log(6, 4618, "Firmatario:\n%s", signer::printableName(e.subject.get()).c_str());
  d.log(6, 4619, "Issuer:\n%s", signer::printableName(e.issuer.get()).c_str());
  writeCertificateBlock(e, true, e.serial.c_str(), e.issuer.get());
}

bool SignerVerification::checkSignerCertificate(const infoEntry& e) {
  // A new outcome each time, so that no date of an earlier signer reaches judgeSignerStatus. The
  // caller can verify the signature between the two calls.
  keptOutcome.reset(new CheckOutcome());
  return certificateStatus(e, false, keptOutcome.get());
}

// Belongs after checkSignerCertificate for the same record, whose status and dates it judges.
void SignerVerification::judgeSignerStatus(const infoEntry& e) {
  if (!keptOutcome) keptOutcome.reset(new CheckOutcome());
  statusJudgement(e, *keptOutcome);
}

// ---- raw PKCS#1 signatures (adbe.x509.rsa_sha1) ------------------------------------------

unsigned char SignerVerification::verifyRawSigner(const Certificate* certificate, const char* signingTime,
                                                  const unsigned char* value, unsigned int valueLen,
                                                  const unsigned char* range1, unsigned int len1,
                                                  const unsigned char* range2, unsigned int len2) {
  static const char* const SHA1_RSA = "1.2.840.113549.1.1.5";
  // This kind of signature carries no time stamp. One left from an earlier signer would make
  // statusJudgement use its time.
  delete d.timeStampTime;
  d.timeStampTime = nullptr;
  cmsEnvelope = false;
  envelopeTable.clear();
  // The certificate comes from the caller and becomes the single record, at index 0, in the table
  // the envelopes use. It stays there after the return, until the table is next loaded or cleared.
  envelopeTable.set(0, certificate, true, d.logger.get());
  const infoEntry& e = envelopeTable.at(0);
  d.openTag("signer");
  d.errCode = NO_ERROR;
  // Closes the signer's element too, because no walk over countersigners follows here.
  auto fail = [&](unsigned long code) -> unsigned char {
    d.refuse(code);
    d.closeTag();
    return 0;
  };
  writeSignerCertificate(e);
  if (signingTime && *signingTime && d.report) report::insertText(d.report, "signingTime", signingTime);
  if (!range1 || !range2) return fail(5193);
  d.setAttribute("cadesCompliant", "false");
  if (d.report) report::insertText(d.report, "digestAlgorithm", SHA1_OID);

  // A SHA-1 signature that is no CAdES envelope: both date rules apply.
  long vt = d.verificationTime ? d.verificationTime->getClockValue() : 0;
  // The time-stamp fields stay null. In mode 2 a certificate from before the limit therefore gives
  // 5224. In mode 1 a verification time of 1300000000, below 1309471200, lets it pass.
  daterules::Evidence ev;
  ev.mode = d.july2011;
  ev.verificationTime = d.verificationTime ? &vt : nullptr;
  long notBefore = e.validity ? timeOf(e.validity->_getNotBefore()) : 0;
  unsigned long rule = daterules::checkJuly2011(notBefore, ev);
  if (!rule) rule = daterules::checkConformance2011(notBefore, ev);
  if (rule) {
    if (d.july2011 == 1) writeVerificationTime();
    return fail(rule);
  }

  CheckOutcome outcome;
  // checkCert has written its refusal already, so only the element is left to close.
  if (!certificateStatus(e, false, &outcome)) {
    d.closeTag();
    return 0;
  }

  std::vector<unsigned char> sigBytes;
  // The value arrives as a DER OCTET STRING and the signature is its contents. Another encoding or
  // an empty string is refused like a wrong signature.
  if (!value || !signer::octetString(value, valueLen, &sigBytes) || sigBytes.empty()) return fail(5200);
  d.device->setDigestAlgorithm(SHA1_OID);
  std::unique_ptr<DigestInfo> digest;
  // Both ranges go into one running digest, so the result is that of their bytes joined, in this
  // order. The first call that fails stops the chain and leaves digest null.
  if (d.device->initDigest() == CKR_OK && d.device->updateDigest(range1, len1) == CKR_OK &&
      d.device->updateDigest(range2, len2) == CKR_OK)
    digest.reset(d.device->finalDigest());
  if (!digest) return fail(5154);
  const KeyInfo* key = e.certificate && e.certificate->_getCertInfo()
                           ? e.certificate->_getCertInfo()->_getSubjectPubKey()
                           : nullptr;
  d.device->setSignAlgorithm(SHA1_RSA);
  Signature sig(sigBytes.data(), static_cast<unsigned int>(sigBytes.size()));
  d.log(7, 4682, "Inizio verifica firma");
  bool ok = key && d.device->verify(&sig, digest.get(), key);
  // The second form of the DigestInfo is tried as in checkSignature.
  if (!ok && key && digest->getUseAlgorithmParameters()) {
    digest->setUseAlgorithmParameters(0);
    ok = d.device->verify(&sig, digest.get(), key);
    digest->setUseAlgorithmParameters(0xFF);
  }
  if (ok) d.log(6, 4621, "Firma verificata");
  else d.refuse(5200);
  d.log(7, 4683, "Fine verifica firma");
  // The refusal is written, and statusJudgement must not add an OK status after it.
  if (!ok) {
    d.closeTag();
    return 0;
  }
  // No time stamp: the status is judged at the verification time.
  statusJudgement(e, outcome);
  d.closeTag();
  return 0xFF;
}

// ---- the certificate check -----------------------------------------------------------------

bool SignerVerification::certificateStatus(const infoEntry& e, bool authority, CheckOutcome* out) {
  // Signers and time-stamp authorities have separate settings for the CRL check.
  const unsigned char checkCRL = authority ? d.checkCRLTS : d.checkCRLPKCS7;
  if (!d.serverMode) {
    // The masks apply to the first byte of the key usage bit string, where 0x80 is
    // digitalSignature and 0x40 nonRepudiation. An authority must also have the time-stamping
    // purpose, while for a signer no purpose is asked.
    return authority ? checkCert(e, checkCRL, 0x80, TIME_STAMPING, out) : checkCert(e, checkCRL, 0x40, nullptr, out);
  }
  // Remote mode: the server's code and dates stand for the local check's.
  std::string b64 = base64Of(e.certificate.get());
  // askServer takes a writable text, so the Base64 is copied into an array and given its closing
  // zero.
  std::vector<char> arg(b64.begin(), b64.end());
  arg.push_back(0);
  bool ok = d.askServer(arg.data(), checkCRL, authority ? 0xFF : 0) != 0;
  ServerInterface* srv = d.getServer();
  // Taken over before the result is tested, so that errCode holds the server's code in both cases.
  d.errCode = srv->getErrCode();
  if (!ok) return false;
  out->status = d.errCode;
  out->revocationDate.reset(srv->getRevocationDate());
  out->expiredCertsOnCRL.reset(srv->getExpiredCertsOnCRL());
  return true;
}

// True means that the check came to an end, not that the certificate is good: out->status may
// still say revoked or expired. The order of the report elements follows the order of the calls
// below.
bool SignerVerification::checkCert(const infoEntry& e, unsigned char checkCRL, unsigned char keyUsage,
                                   const char* purpose, CheckOutcome* out) {
  CertVerifier* cv = d.certVerifier.get();
  if (!cv || !e.certificate) {
    d.refuse(5130);
    return false;
  }
  // The settings are handed over before each verification, so a change in the DocVerifier takes
  // effect at the next certificate.
  cv->setCheckCRL(checkCRL);
  cv->setCheckCACRL(d.checkCACRL);
  cv->setUseOCSP(d.useOCSP);
  cv->setCheckCertificateValidity(d.checkCertificateValidity);
  bool ok = cv->verify(e.certificate.get(), e.issuer.get(), e.serial.c_str(), e.validity.get(),
                       e.authorityKeyIdentifier.get(), e.authorityInfoAccess.get(), e.crlDistributionPoints.get(),
                       e.keyUsage.empty() ? nullptr : e.keyUsage.data(), keyUsage, e.extendedKeyUsage.get(), purpose);
  if (!ok) {
    d.errCode = cv->getErrCode();
    if (d.report) report::refuseCode(d.report, d.errCode);
    return false;
  }
  d.errCode = cv->getErrCode();
  // Kept in the outcome because errCode is overwritten by later steps, such as the signature
  // check, before the status is judged.
  out->status = d.errCode;
  out->revocationDate.reset(cv->getRevocationDate());
  out->expiredCertsOnCRL.reset(cv->getExpiredCertsOnCRL());
  out->caRevocationDate.reset(cv->getCARevocationDate());
  XMLFile* x = d.report;
  if (!x) return true;
  // The element names follow the source of the answer: ocspThisUpdate for source 2, crlThisUpdate
  // for the others.
  const std::string prefix = cv->getSource() == 2 ? "ocsp" : "crl";
  // Takes ownership of the time and frees it. Dates that the outcome still needs are therefore
  // passed as clones. A null writes nothing.
  auto put = [&](const std::string& name, X500Time* t) {
    std::unique_ptr<X500Time> kept(t);
    if (kept) report::insertText(x, name.c_str(), takeText(kept->getValue()).c_str());
    return kept != nullptr;
  };
  put(prefix + "ThisUpdate", cv->getThisUpdate());
  std::unique_ptr<X500Time> next(cv->getNextUpdate());
  // Compared with the system clock, even when a verification time is set.
  if (next && next->getClockValue() < static_cast<long>(time(nullptr))) {
    put(prefix + "Expired", next->clone());
    if (d.errorOnExpiredCRL) {
      d.errCode = 5156;
      report::refuse(x, text(5227));
      return false;
    }
  }
  if (out->caRevocationDate) put("caCertRevoked", out->caRevocationDate->clone());
  if (out->revocationDate) {
    // With no status code, or with 5134, the revocation date is reported as that of a CA. For 5161
    // it is the date of a hold, giving crlHoldDate for instance, and otherwise that of the
    // certificate's revocation.
    if (out->status == NO_ERROR || out->status == 5134)
      put("caCertRevoked", out->revocationDate->clone());
    else
      put(prefix + (out->status == 5161 ? "HoldDate" : "RevocationDate"), out->revocationDate->clone());
  }
  put(prefix + "InvalidSince", cv->getInvalidSince());
  if (out->status == NO_ERROR) put("caCertExpired", cv->getNotAfter());
  if (out->expiredCertsOnCRL) put("expiredCertsOnCRL", out->expiredCertsOnCRL->clone());
  return true;
}

// Decides whether what the certificate check found matters at the reference time, which is the
// time stamp's time or else the verification time. With a reference of 1300000000 a revocation at
// 1290000000 refuses the signer, and one at 1310000000 does not.
void SignerVerification::statusJudgement(const infoEntry& e, const CheckOutcome& o) {
  // The signature steps have run since the check, so its status is put back first.
  d.errCode = o.status;
  long ref;
  if (d.timeStampTime) {
    ref = d.timeStampTime->getClockValue();
  } else {
    ref = referenceNow();
    writeVerificationTime();
  }
  // The date from which expired certificates stay on the CRL. When the check brought none, the
  // fixed date of the rules is used.
  long expiredOnCRL = o.expiredCertsOnCRL ? o.expiredCertsOnCRL->getClockValue() : daterules::EXPIRED_CERTS_ON_CRL;
  long notBefore = e.validity ? timeOf(e.validity->_getNotBefore()) : 0;
  long notAfter = e.validity ? timeOf(e.validity->_getNotAfter()) : 0;
  if (notBefore > ref) {
    d.refuseText(NOT_YET_VALID);
    return;
  }
  // A CA of the path revoked before the reference time refuses as a revoked
  // certificate does; one revoked after it stays acceptable.
  if (o.caRevocationDate && o.caRevocationDate->getClockValue() < ref) {
    d.errCode = 5134;
    d.refuseText(text(5134));
    return;
  }
  // No CA revocation before the reference time was found, so this code is dropped and the status
  // counts as good.
  if (d.errCode == 5134) d.errCode = NO_ERROR;
  switch (d.errCode) {
    case 5128:
    case 5161:
      // Strictly before: a revocation at the very second of the reference time does not refuse.
      if (o.revocationDate && o.revocationDate->getClockValue() < ref) {
        d.refuseText(text(d.errCode));
        return;
      }
      break;
    case 5127:
      if (notAfter < ref) {
        d.refuseText(text(5127));
        return;
      }
      // The certificate was still in force at the reference time but expired before CRLs kept such
      // entries, so a revocation could have vanished from the list. With the fixed date
      // 1259881200, a certificate that ended at 1200000000 is refused for this even with a
      // reference of 1190000000.
      if (notAfter < expiredOnCRL) {
        d.refuseText("Stato del certificato alla data di firma non disponibile");
        return;
      }
      if (d.report) report::insertText(d.report, "certExpired", takeText(e.validity->_getNotAfter()->getValue()).c_str());
      break;
    case 5214:
      // OCSP gave no usable answer and there was no CRL to ask instead: the status
      // is unknown, never taken for good.
      d.refuseText("Stato del certificato alla data di firma non disponibile");
      return;
    default:
      break;
  }
  report::statusOK(d.report);
}

// ---- time stamps ---------------------------------------------------------------------------

namespace {

// Copies of the fields, since the decoded TSTInfo is gone when readTSTInfo returns.
struct TokenFields {
  std::unique_ptr<MessageImprint> imprint;
  std::string serial;
  std::unique_ptr<X500Time> genTime;
};

template <class T>
bool readTSTInfo(const unsigned char* p, unsigned int n, TokenFields* f) {
  Buffer b;
  b.fromByteArray(p, n);
  T info;
  // Nothing is written to f before all tests have passed, so a failed try with one form leaves no
  // remains for the next.
  if (!info.unwrapASN1(&b) || !info._getMessageImprint() || !info._getGenTime()) return false;
  f->imprint.reset(info.getMessageImprint());
  f->serial = takeText(info.getSerialNumber().toString(16));
  f->genTime.reset(info.getGenTime());
  return true;
}

// The TSTInfo the token encapsulates (draft 09 form or RFC 3161), its bytes
// left in tst for the signature check; false for a token without one.
bool readToken(const CMSSignedData* sd, TokenFields* f, const unsigned char** tst, unsigned int* tstLen) {
  const EncapsulatedContentInfo* eci = sd->_getEncapContentInfo();
  // The bytes handed back lie in the token itself and not in a copy, so the token has to outlive
  // their use.
  if (!eci || !eci->isEqual(TST_INFO) || !eci->_getEContent() || eci->getEContentLength() == 0) return false;
  *tst = eci->_getEContent();
  *tstLen = eci->getEContentLength();
  // The second form is tried when the first does not decode or lacks a field.
  if (!readTSTInfo<TSTInfoDraft09>(*tst, *tstLen, f) && !readTSTInfo<TSTInfo>(*tst, *tstLen, f)) return false;
  // Serial number 0 prints as an empty text, as in identify.
  if (f->serial.empty()) f->serial = "0";
  return true;
}

// Compares the hash bytes alone. The callers have computed h with the algorithm that the imprint
// names.
bool imprintEquals(const DigestInfo* h, const MessageImprint* imprint) {
  return sameBytes(h->_getDigest(), h->getDigestLen(), imprint->_getHashedMessage(), imprint->getHashedMessageLen());
}

// The stamp's own codes for the authority's certificate revoked, suspended or
// expired.
unsigned long stampStatusCode(unsigned long code) {
  // For example, 5128 from the certificate check becomes 5157. A code without a counterpart passes
  // unchanged.
  if (code == 5128) return 5157;
  if (code == 5161) return 5159;
  if (code == 5127) return 5147;
  return code;
}

}  // namespace

// errCode is the verdict: any value but NO_ERROR makes the stamp fail. A step that accepts a
// finding therefore has to clear the code first, as judgeTimeStampStatus does.
unsigned char SignerVerification::finishTimeStamp() {
  d.log(7, 4685, "Fine verifica marca temporale");
  if (d.errCode != NO_ERROR) return 0;
  d.log(6, 4630, "Marca Temporale verificata");
  report::statusOK(d.report);
  return 0xFF;
}

// Relies on d.refuse leaving the code in errCode, which makes finishTimeStamp return 0.
unsigned char SignerVerification::refuseTimeStamp(unsigned long code) {
  d.refuse(code);
  return finishTimeStamp();
}

// Loads the token's certificates and gives its first signer info; further ones are not judged.
// Null stands for a token without signers.
const SignerInfo* SignerVerification::loadTokenSigner(const CMSSignedData* sd, CertTable* table) {
  table->load(sd->_getCertificates(), true, d.logger.get());
  return sd->_getSignerInfos() && sd->_getSignerInfos()->getCount() > 0 ? sd->_getSignerInfos()->_getSignerInfo(0)
                                                                         : nullptr;
}

// The counterpart of findEnvelopeSigner for a token. The record lies in the caller's table, which
// must outlive it. Null means that the refusal is written and errCode set.
const infoEntry* SignerVerification::findTimeStampSigner(const SignerInfo* tsa, const CertTable& table,
                                                         bool withSerial) {
  Identity id;
  int index = identify(tsa, true, table, &id);
  if (!id.byKeyId) d.log(6, 4617, "Seriale: %s", id.serial.c_str());
  if (index < 0) {
    refuseUnknownSigner(id.byKeyId, id.serial, id.issuer.get(), 5125);
    return nullptr;
  }
  const infoEntry& e = table.at(index);
  d.log(6, 4618, "Firmatario:\n%s", signer::printableName(e.subject.get()).c_str());
  d.log(6, 4619, "Issuer:\n%s", signer::printableName(e.issuer.get()).c_str());
  writeCertificateBlock(e, withSerial, e.serial.c_str(), e.issuer.get());
  return &e;
}

void SignerVerification::writeTokenFields(const std::string& serial, const X500Time* genTime,
                                          const MessageImprint* imprint) {
  std::string genText = takeText(genTime->getValue());
  d.log(6, 4627, "Seriale Marca Temporale: %s", serial.c_str());
  d.log(6, 4628, "Data Marca Temporale: %s", genText.c_str());
  if (!d.report) return;
  const AlgorithmIdentifier* imprintAlg = imprint->_getHashAlgorithm();
  report::insertText(d.report, "timeStampSerial", serial.c_str());
  report::insertText(d.report, "timeStampDate", genText.c_str());
  report::insertText(d.report, "timeStampImprintAlgorithm",
                     imprintAlg ? takeText(imprintAlg->getAlgorithm()).c_str() : "");
  // The report gets the whole MessageImprint in DER as Base64, algorithm and hash together, and
  // not the bare hash.
  Buffer b;
  imprint->wrapASN1(&b);
  unsigned char* der = nullptr;
  unsigned int n = 0;
  b.toByteArray(&der, &n);
  report::insertText(d.report, "timeStampImprint", takeText(der ? Base64::encode(der, n) : nullptr).c_str());
  delete[] der;
}

// False has two meanings: with *code set the digest could not be computed, and with *code left
// alone it was computed and differs. The callers try the Base64 reading of a document just in the
// second case.
bool SignerVerification::imprintMatches(const MessageImprint* imprint, const unsigned char* p, unsigned int n,
                                        unsigned long* code) {
  const AlgorithmIdentifier* imprintAlg = imprint->_getHashAlgorithm();
  d.device->setDigestAlgorithm(imprintAlg);
  std::unique_ptr<DigestInfo> h(imprintAlg ? d.device->digest(p, n) : nullptr);
  if (!h) {
    *code = 5154;
    return false;
  }
  return imprintEquals(h.get(), imprint);
}

bool SignerVerification::documentFileMatches(const MessageImprint* imprint, bool base64, unsigned long* code) {
  std::unique_ptr<DigestInfo> h;
  int r = d.digestDocument(imprint->_getHashAlgorithm(), base64, &h);
  // A negative result means that no digest could be computed. With 0 there is none either, but no
  // code is set; h is read just for a positive result.
  if (r < 0) *code = 5154;
  return r > 0 && imprintEquals(h.get(), imprint);
}

// Expects a document of at least one byte, as checkImprint makes sure, because the first byte is
// read below.
bool SignerVerification::documentBufferMatches(const MessageImprint* imprint, unsigned long* code) {
  d.log(7, 4690, "Inizio calcolo dei digests sul documento");
  bool matches = imprintMatches(imprint, d.documentBuffer->bytes(), d.documentBuffer->length(), code);
  d.log(7, 4691, "Fine calcolo dei digests sul documento");
  // DER of a SEQUENCE starts with 0x30, whose upper six bits are 12, and Base64 writes 12 as M.
  // Another first character cannot be the Base64 text of such a document.
  if (!matches && !*code && d.documentBuffer->bytes()[0] == 'M') {
    // A document kept as Base64 text of its DER.
    unsigned int n = 0;
    // Copied into a string because decode gets a text without a length and needs the closing zero.
    std::string textForm(reinterpret_cast<const char*>(d.documentBuffer->bytes()), d.documentBuffer->length());
    std::unique_ptr<unsigned char[]> decoded(Base64::decode(textForm.c_str(), &n));
    if (decoded) matches = imprintMatches(imprint, decoded.get(), n, code);
  }
  return matches;
}

// Looks for what the stamp covers in a fixed order: a signature value or text from the caller,
// then a detached document file, then the loaded document. Returns 0 or the code.
unsigned long SignerVerification::checkImprint(const MessageImprint* imprint, const SignerInfoBase* covered,
                                               const char* coveredText) {
  unsigned long code = 0;
  // Stays true when there is nothing to compare with, so a token verified by itself passes this
  // step.
  bool matches = true;
  if (covered || coveredText) {
    std::vector<unsigned char> coveredBytes;
    if (covered) {
      const unsigned char* v = covered->_getSignatureValue();
      // A null signature value gives an empty range and not a read from a null address.
      coveredBytes.assign(v, v + (v ? covered->getSignatureValueLen() : 0));
    }
    // When both are given, the text follows the signature value and the imprint is taken over the
    // two joined.
    if (coveredText) coveredBytes.insert(coveredBytes.end(), coveredText, coveredText + strlen(coveredText));
    matches = imprintMatches(imprint, coveredBytes.data(), static_cast<unsigned int>(coveredBytes.size()), &code);
  } else if (d.haveDocumentFile()) {
    // A detached document file, digested in pieces (an empty one included).
    d.log(7, 4690, "Inizio calcolo dei digests sul documento");
    matches = documentFileMatches(imprint, false, &code);
    // A document kept as Base64 text of its DER.
    if (!matches && !code && d.documentFirstByte() == 'M') matches = documentFileMatches(imprint, true, &code);
    d.log(7, 4691, "Fine calcolo dei digests sul documento");
  } else if (d.documentBuffer->length() > 0) {
    matches = documentBufferMatches(imprint, &code);
  }
  // A digest that could not be computed goes before the plain mismatch 5167.
  if (code) return code;
  return matches ? 0 : 5167;
}

// Stricter than checkSignerAttributes: with the check switched on, a token without either signing
// certificate attribute is refused with 5190.
unsigned long SignerVerification::checkTokenAttributes(const SignerInfo* tsa, const infoEntry& e,
                                                       std::string* messageDigest, bool* haveDigest) {
  std::unique_ptr<ESSCertID> v1;
  std::unique_ptr<ESSCertIDV2> v2;
  if (!readSignedAttributes(tsa, true, true, messageDigest, haveDigest, &v1, &v2)) return d.errCode;
  if (!d.checkSigningCertificateAttr) return 0;
  // Needed for the call of checkESSV2; compliance has no meaning for a token, and the value is
  // dropped.
  bool compliant = true;
  if (!v1 && !v2) return 5190;
  if (v1 && !checkESS(v1.get(), e)) return 5191;
  if (v2 && !checkESSV2(v2.get(), e, &compliant)) return 5213;
  return 0;
}

unsigned long SignerVerification::checkTokenDigestAlgorithm(const SignerInfo* tsa, const infoEntry& e,
                                                            long genTime) {
  const AlgorithmIdentifier* digestAlg = tsa->_getDigestAlgorithm();
  std::string digestOID = digestAlg ? takeText(digestAlg->getAlgorithm()) : std::string();
  if (d.report) report::insertText(d.report, "digestAlgorithm", digestOID.c_str());
  if (!d.checkAugust2010) return 0;
  // The rule looks at the authority's certificate as well as at the stamp. An SHA-1 stamp at
  // 1283205599 passes if the certificate is no newer, and one a second later gives 5225.
  return daterules::checkAugust2010(digestOID == SHA1_OID, notBeforeOf(e), genTime);
}

// The digest is taken over the TSTInfo bytes as they stand in the token, not over a new encoding,
// which could differ from what the authority signed.
unsigned long SignerVerification::checkTokenSignature(const SignerInfo* tsa, const infoEntry& e,
                                                      const unsigned char* tst, unsigned int tstLen,
                                                      const std::string& messageDigest, bool haveDigest) {
  const AlgorithmIdentifier* digestAlg = tsa->_getDigestAlgorithm();
  d.device->setDigestAlgorithm(digestAlg);
  std::unique_ptr<DigestInfo> contentDigest(digestAlg ? d.device->digest(tst, tstLen) : nullptr);
  if (!contentDigest) return 5154;
  std::unique_ptr<DigestInfo> signedOver;
  if (signedAttrsOf(tsa, true)) {
    unsigned long failure = 0;
    signedOver.reset(signedDigest(tsa, true, contentDigest->_getDigest(), contentDigest->getDigestLen(), messageDigest,
                                  haveDigest, &failure));
    // A message digest that does not match counts as a wrong token signature. A digest that could
    // not be computed keeps its own code.
    if (!signedOver) return failure == 5154 ? 5154 : 5201;
  } else {
    // Without signed attributes the signature covers the content's digest directly, so it is
    // passed on as it is.
    signedOver = std::move(contentDigest);
  }
  return checkSignature(signedOver.get(), tsa, true, e) ? 0 : 5201;
}

bool SignerVerification::retentionHolds(long genTime) {
  // Tested before the verification time is written, because this refusal does not depend on any
  // reference time.
  if (genTime <= daterules::NO_RETENTION_LIMIT) {
    d.refuse(5211);
    return false;
  }
  writeVerificationTime();
  // The limit for 5211 is already excluded above, so a non-zero answer means that retention has
  // ended. A stamp at 1102114799 is kept 5 calendar years, one at 1102114800 is kept 20.
  if (daterules::checkRetention(genTime, referenceNow())) {
    d.refuse(5210);
    return false;
  }
  return true;
}

// Works like statusJudgement, but measures against the stamp's own time and uses its own codes. A
// finding that turns out harmless must be cleared from errCode, since finishTimeStamp takes any
// code for a refusal.
void SignerVerification::judgeTimeStampStatus(const infoEntry& e, const CheckOutcome& o, long genTime,
                                              unsigned char retention) {
  d.errCode = o.status;
  if (retention && !retentionHolds(genTime)) return;
  // Follows the retention test and precedes the comparisons below, which expect the translated
  // codes.
  d.errCode = stampStatusCode(d.errCode);
  long notAfter = notAfterOf(e);
  long expiredOnCRL = o.expiredCertsOnCRL ? o.expiredCertsOnCRL->getClockValue() : daterules::EXPIRED_CERTS_ON_CRL;
  if (notBeforeOf(e) > genTime) {
    // A code already found is kept. Without one 5158 is set, as finishTimeStamp would otherwise
    // see no error.
    if (d.errCode == NO_ERROR) d.errCode = 5158;
    d.refuseText(NOT_YET_VALID);
    return;
  }
  // The TSA's CA revoked before the genTime refuses the stamp; after it, not.
  if (o.caRevocationDate && o.caRevocationDate->getClockValue() < genTime) {
    d.errCode = 5134;
    d.refuseText(text(5134));
    return;
  }
  if (d.errCode == 5134) d.errCode = NO_ERROR;
  if (d.errCode == 5157 || d.errCode == 5159) {
    if (o.revocationDate && o.revocationDate->getClockValue() < genTime) {
      d.refuseText(text(d.errCode));
      return;
    }
    // The authority's certificate was revoked or suspended at or after the stamp's time, or no
    // date is known, so the code is cleared.
    d.errCode = NO_ERROR;
  } else if (d.errCode == 5147) {
    if (notAfter < genTime) {
      d.refuseText(text(5147));
      return;
    }
    // The same reasoning as for signers: a certificate that ended before this date may have lost
    // its entry on the CRL.
    if (notAfter < expiredOnCRL) {
      d.refuseText("Stato del certificato di marcatura non disponibile");
      return;
    }
    report::insertText(d.report, "certExpired", takeText(e.validity->_getNotAfter()->getValue()).c_str());
    d.errCode = NO_ERROR;
  }
}

// Verifies one token over what it covers: a signature, a text, the document or nothing given.
// d.timeStampTime is replaced on the way and stays set for the caller. Each path after the first
// log line ends in finishTimeStamp, which writes the closing log line.
unsigned char SignerVerification::verifyTimeStamp(Content* token, const SignerInfoBase* covered, bool coveredCMS,
                                                  const char* coveredText, unsigned char retention) {
  delete d.timeStampTime;
  d.timeStampTime = nullptr;
  d.log(7, 4684, "Inizio verifica marca temporale");
  d.errCode = NO_ERROR;
  // The token's certificates: the authority's record points into them.
  CertTable table;
  // Content of another type gives null and is refused below as no token.
  CMSSignedData* sd = dynamic_cast<CMSSignedData*>(token);
  const SignerInfo* tsa = sd ? loadTokenSigner(sd, &table) : nullptr;
  if (!tsa) return refuseTimeStamp(5168);
  // The serial element is written for stamps over a CMS signature and left out otherwise.
  const infoEntry* e = findTimeStampSigner(tsa, table, covered && coveredCMS);
  if (!e) return finishTimeStamp();

  TokenFields f;
  const unsigned char* tst = nullptr;
  unsigned int tstLen = 0;
  if (!readToken(sd, &f, &tst, &tstLen)) return refuseTimeStamp(5168);
  // Set as soon as the token is read, and so also present when a later step refuses the stamp. It
  // is a clone because f ends with this call.
  d.timeStampTime = f.genTime->clone();
  writeTokenFields(f.serial, f.genTime.get(), f.imprint.get());
  // The message imprint over what the stamp covers.
  unsigned long code = checkImprint(f.imprint.get(), covered, coveredText);
  if (code) return refuseTimeStamp(code);

  std::string messageDigest;
  bool haveDigest = false;
  code = checkTokenAttributes(tsa, *e, &messageDigest, &haveDigest);
  if (code) return refuseTimeStamp(code);
  const long genTime = f.genTime->getClockValue();
  code = checkTokenDigestAlgorithm(tsa, *e, genTime);
  if (code) return refuseTimeStamp(code);
  CheckOutcome outcome;
  // The reason is in errCode already, so finishTimeStamp is called without a new refusal.
  if (!certificateStatus(*e, true, &outcome)) return finishTimeStamp();
  code = checkTokenSignature(tsa, *e, tst, tstLen, messageDigest, haveDigest);
  if (code) return refuseTimeStamp(code);
  // The authority's status at the stamp's time is judged for a report only.
  if (d.report) judgeTimeStampStatus(*e, outcome, genTime, retention);
  return finishTimeStamp();
}

unsigned char SignerVerification::verifyTSRFile(unsigned char retention) {
  d.errCode = NO_ERROR;
  // The buffer may have been read before, for instance to find out what it holds, so decoding
  // starts from its beginning again.
  d.envelopeBuffer->setReadPos(0);
  TimeStampResp resp;
  if (d.envelopeBuffer->length() == 0 || !resp.unwrapASN1(d.envelopeBuffer.get())) {
    d.refuse(5168);
    return 0;
  }
  // Status 0 is granted in RFC 3161. Another status, or none, is refused with 5167 before the
  // token is looked at.
  if (!resp._getStatus() || resp._getStatus()->getStatus() != 0) {
    d.refuse(5167);
    return 0;
  }
  const ContentInfo* token = resp._getTimeStampToken();
  CMSSignedData* sd = token ? dynamic_cast<CMSSignedData*>(token->_getContent()) : nullptr;
  if (!sd) {
    d.refuse(5168);
    return 0;
  }
  // The token belongs to resp, which lives until this call has returned.
  return verifyTimeStamp(sd, nullptr, false, nullptr, retention);
}

unsigned char SignerVerification::verifyTSTFile(unsigned char retention) {
  d.errCode = NO_ERROR;
  d.envelopeBuffer->setReadPos(0);
  ContentInfo token;
  // Takes the bare token without a response around it. The decoder must return exactly 1 and the
  // content must be CMS signed data; otherwise the code is 5169.
  if (d.envelopeBuffer->length() == 0 || token.unwrapASN1(d.envelopeBuffer.get()) != 1 ||
      !dynamic_cast<CMSSignedData*>(token._getContent())) {
    d.refuse(5169);
    return 0;
  }
  return verifyTimeStamp(token._getContent(), nullptr, false, nullptr, retention);
}
