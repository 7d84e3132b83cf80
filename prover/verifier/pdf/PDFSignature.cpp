/*
 * Verifies the signatures a PDFFile reader has found in a PDF and writes the outcomes to the
 * report and log of a shared DocVerifier. Both entry points load the reader and then run one loop,
 * which makes each recorded signature current in turn, checks that the file is unchanged and the
 * coverage complete, and picks a verifier by sub-filter. The PKCS#7 and CMS paths first fill the
 * DocVerifier's digest table from the current signature's byte ranges, and SignerVerification then
 * checks the signers against that table. The reader's current index is shared state, so it must be
 * set before any helper runs.
 */
#include "pdf/PDFSignature.h"

#include <cstring>
#include <string>

#include "AlgorithmIdentifier.h"
#include "Buffer.h"
#include "Certificate.h"
#include "ContentInfo.h"
#include "CryptoDevice.h"
#include "DigestInfo.h"
#include "DocVerifier.h"
#include "Logger.h"
#include "OutputFile.h"
#include "ResultCodes.h"
#include "SignedData.h"
#include "TextValue.h"
#include "X500Time.h"
#include "XMLFile.h"
#include "pdf/PDFFile.h"
#include "report/Report.h"
#include "signer/SignerVerification.h"

using namespace resultcodes;

namespace {

const char* const SHA1_OID = "1.3.14.3.2.26";
const char* const SHA256_OID = "2.16.840.1.101.3.4.2.1";
const char* const RSA_SHA1 = "adbe.x509.rsa_sha1";
const char* const PKCS7_DETACHED = "adbe.pkcs7.detached";
const char* const PKCS7_SHA1 = "adbe.pkcs7.sha1";
const char* const CADES_DETACHED = "ETSI.CAdES.detached";

const unsigned int FILE_NOT_PDF = 5207;
const unsigned int PARTIAL_COVERAGE = 5229;
const unsigned int NOT_BER = 5222;
const unsigned int LOG_SIGNATURE_VERIFIED_ALL = 4622;
const unsigned int LOG_CHANGED_AFTER = 4631;

}  // namespace

PDFSignature::PDFSignature(DocVerifier& verifier) : d(verifier) {}
// Defined here because the header only forward-declares PDFFile and DigestInfo, and the unique_ptr
// members need the complete types to destroy them.
PDFSignature::~PDFSignature() = default;

unsigned char PDFSignature::verifyFile(const char* path, const char* contentBase) {
  d.openTag("signedData");
  d.setAttribute("filename", path);
  d.setAttribute("filetype", "PDF file");
  d.log(6, LOG_INPUT_FILE, "Input File: %s", path);
  reader.reset(new PDFFile(d.workBuffer.get()));
  if (!reader->fromFile(path)) {
    d.refuse(FILE_NOT_PDF);
    d.closeTag();
    reader.reset();
    return 0;
  }
  unsigned char result = verifySignatures();
  // verifySignatures resets the reader when there are no signatures, hence the test on reader.
  // Extraction does not depend on the verdicts, and its failure leaves the returned result as it
  // is.
  if (contentBase && *contentBase && reader) extract(contentBase);
  d.closeTag();
  reader.reset();
  return result;
}

// Opens no element of its own and extracts nothing, unlike verifyFile. A null buffer is refused in
// the same way as bytes that are not a PDF.
unsigned char PDFSignature::verifyBuffer(Buffer* b) {
  reader.reset(new PDFFile(d.workBuffer.get()));
  if (!b || !reader->fromBuffer(b)) {
    d.refuse(FILE_NOT_PDF);
    reader.reset();
    return 0;
  }
  unsigned char result = verifySignatures();
  reader.reset();
  return result;
}

// The document before the latest signature's revision, written beside its
// final name and renamed over it (never over the file being verified).
void PDFSignature::extract(const char* contentBase) {
  std::string path = std::string(contentBase) + "-EXTRACTED.pdf";
  // Index 0 belongs to the newest section holding a signature, since the reader scans from the
  // newest section back.
  reader->setCurrentSignature(0);
  uint32_t n = 0;
  const unsigned char* start = reader->toDigest1();
  // No earlier revision to write (a first range that does not start the
  // file, or no "%%EOF" before it): nothing is extracted.
  if (!start || !reader->origFileLength(&n)) return;
  const char* doc = d.currentDocument.empty() ? nullptr : d.currentDocument.c_str();
  outputfile::Result written = outputfile::write(path.c_str(), start, n, {d.currentInput.c_str(), doc});
  // Writing the copy read the mapped pages through start, so they are given back whether or not
  // the write succeeded.
  reader->releasePages();
  if (written != outputfile::OK) {
    d.errCode = OUTPUT_FILE;
    d.logOutputFailure(3);
    return;
  }
  d.log(6, LOG_EXTRACTED, logText(LOG_EXTRACTED), path.c_str());
  d.setAttribute("content", path.c_str());
}

// Later revisions after a signature leave its verdict as it is, but the reader
// of the report is told that the file was changed after it was signed.
void PDFSignature::noteLaterChanges() {
  if (!reader->changedAfter()) return;
  // For a /ByteRange of 0 840 960 240 the second range ends at 960 + 240, so the text is "1200".
  std::string covered = std::to_string(reader->rangeEnd());
  d.log(4, LOG_CHANGED_AFTER, "Documento modificato dopo la firma (firmati %s byte)", covered.c_str());
  if (d.report) report::insertText(d.report, "modifiedAfterSignature", covered.c_str());
}

// Returns 0 only when the reader holds no signature. With at least one it returns 1 even if
// verification fails, and the verdict is left in d.allValid, which any failing signature clears.
unsigned char PDFSignature::verifySignatures() {
  d.allValid = 0xFF;
  int count = reader->signaturesCount();
  if (count == 0) {
    d.refuse(NO_PDF_SIGNATURE);
    reader.reset();
    return 0;
  }
  // Counting down takes the signatures of older sections first, so the report follows the order of
  // the revisions.
  for (int i = count - 1; i >= 0; --i) {
    reader->setCurrentSignature(i);
    bool known = reader->isSubFilter(RSA_SHA1) || reader->isSubFilter(PKCS7_DETACHED) ||
                 reader->isSubFilter(PKCS7_SHA1) || reader->isSubFilter(CADES_DETACHED);
    if (!known) continue;
    // A file that changed since it was read: its ranges are not the bytes
    // that were scanned, so the signature is not examined.
    if (!reader->intact()) {
      d.refuse(NO_DOCUMENT);
      d.allValid = 0;
      continue;
    }
    if (!reader->signOverall()) {
      d.refuse(PARTIAL_COVERAGE);
      d.allValid = 0;
      continue;
    }
    // Called before the signature is verified, so later changes are reported whatever the verdict
    // turns out to be.
    noteLaterChanges();
    if (reader->isSubFilter(RSA_SHA1)) {
      if (!verifyRawSigner()) d.allValid = 0;
      continue;
    }
    Buffer view;
    if (reader->getContents()) view.fromByteArray(reader->getContents(), reader->getContentsLen());
    ContentInfo ci;
    unsigned char decoded = reader->getContents() ? ci.unwrapASN1(&view) : 0;
    if (decoded == 1) {
      unsigned char ok = reader->isSubFilter(CADES_DETACHED) ? verifyPADESSigner(&ci) : verifyPKCS7Signer(&ci);
      if (!ok) d.allValid = 0;
    } else {
      // Missing /Contents leaves decoded at 0 and is refused as NOT_AN_ENVELOPE; only a result of
      // 2 selects NOT_X509.
      d.refuse(decoded == 2 ? NOT_X509 : NOT_AN_ENVELOPE);
      d.allValid = 0;
    }
  }
  if (d.allValid)
    d.log(6, LOG_SIGNATURE_VERIFIED_ALL, logText(LOG_SIGNATURE_VERIFIED_ALL));
  else
    d.log(6, NOT_ALL_SIGNATURES, text(NOT_ALL_SIGNATURES));
  return 1;
}

unsigned char PDFSignature::verifyRawSigner() {
  Buffer view;
  if (reader->getCert()) view.fromByteArray(reader->getCert(), reader->getCertLen());
  Certificate cert;
  if (!reader->getCert() || !cert.unwrapASN1(&view)) {
    d.refuse(NOT_X509);
    return 0;
  }
  // A certificate that is not BER encoded is only logged, and verification goes on.
  if (!cert.isBEREncoded()) d.log(4, NOT_BER, text(NOT_BER));
  std::string signingTime = verifier::takeText(reader->getSigningTime());
  // Drops the PDF date prefix, so "D:20240131120000Z" becomes "20240131120000Z". An empty time is
  // passed on as a null pointer.
  if (signingTime.compare(0, 2, "D:") == 0) signingTime.erase(0, 2);
  unsigned char ok = SignerVerification(d).verifyRawSigner(
      &cert, signingTime.empty() ? nullptr : signingTime.c_str(), reader->getContents(), reader->getContentsLen(),
      reader->toDigest1(), reader->toDigestLen1(), reader->toDigest2(), reader->toDigestLen2());
  // the ranges were digested in place: their pages go back
  reader->releasePages();
  return ok;
}

unsigned char PDFSignature::verifyPKCS7Signer(ContentInfo* ci) {
  bool compliant = true;
  // The time stamp time is kept in the shared DocVerifier, so one left by an earlier signature
  // must be cleared before this one is verified.
  delete d.timeStampTime;
  d.timeStampTime = nullptr;
  PKCS7SignedData* sd = ci->isEqual(ContentInfo::SIGNED_DATA) ? dynamic_cast<PKCS7SignedData*>(ci->_getContent())
                                                                : nullptr;
  if (!sd || sd->getVersion() != 1) {
    d.refuse(NO_SIGNED_DATA);
    return 0;
  }
  d.errCode = NO_ERROR;
  // Needed here although calculateDigests also empties the table: when the inner content type is
  // not DATA that call is skipped, and the rows of an earlier signature would otherwise remain.
  d.cleanDigests();
  const ContentInfo* inner = sd->_getContentInfo();
  if (inner && inner->isEqual(ContentInfo::DATA) && !calculateDigests(sd, &compliant)) return 0;
  return SignerVerification(d).verifyTableSigners(sd, compliant, false);
}

// Accepts either a PKCS7SignedData or a CMSSignedData, without the version 1 test that
// verifyPKCS7Signer makes.
unsigned char PDFSignature::verifyPADESSigner(ContentInfo* ci) {
  delete d.timeStampTime;
  d.timeStampTime = nullptr;
  SignedData* sd = ci->isEqual(ContentInfo::SIGNED_DATA) ? dynamic_cast<SignedData*>(ci->_getContent()) : nullptr;
  if (!sd) {
    d.refuse(NO_SIGNED_DATA);
    return 0;
  }
  d.errCode = NO_ERROR;
  d.cleanDigests();
  if (auto p7 = dynamic_cast<PKCS7SignedData*>(sd)) {
    bool compliant = true;
    const ContentInfo* inner = p7->_getContentInfo();
    if (inner && inner->isEqual(ContentInfo::DATA) && !calculateDigests(sd, &compliant)) return 0;
    return SignerVerification(d).verifyTableSigners(sd, compliant, true);
  }
  auto cms = dynamic_cast<CMSSignedData*>(sd);
  if (!cms) {
    d.refuse(NO_SIGNED_DATA);
    return 0;
  }
  const EncapsulatedContentInfo* e = cms->_getEncapContentInfo();
  if (e && e->isEqual(ContentInfo::DATA) && !calculateDigests(sd, nullptr)) return 0;
  return SignerVerification(d).verifyTableSigners(sd, true, true);
}

// Fills d.digestTable for the current signature. A false return means the refusal was already
// reported here, or that d.calculateDigests failed, so callers just return 0.
bool PDFSignature::calculateDigests(const SignedData* sd, bool* compliant) {
  d.cleanDigests();
  d.log(7, LOG_DIGESTS_BEGIN, logText(LOG_DIGESTS_BEGIN));
  // The pointers are tested only to learn whether the ranges can be had; the bytes digested come
  // from readRanges.
  if (!reader->toDigest1() || !reader->toDigest2()) {
    d.refuse(NO_DOCUMENT);
    return false;
  }
  CryptoDevice* device = d.device;
  // The ranges could not be read in full (the file changed or shrank).
  bool unreadable = false;
  // The digest of the first range followed by the second under one algorithm
  // (null when the device has no such digest), read in pieces.
  auto digestOf = [&](const char* oid) -> DigestInfo* {
    device->setDigestAlgorithm(oid);
    // An algorithm the device lacks gives null without setting unreadable, so its row goes into
    // the table with a null digest and the others are still computed.
    if (device->getDigestLength() == 0 || device->initDigest() != CKR_OK) return nullptr;
    bool updated = true;
    bool read = reader->readRanges([&](const unsigned char* p, size_t n) {
      updated = device->updateDigest(p, static_cast<unsigned long>(n)) == CKR_OK;
      return updated;
    });
    if (!read || !updated) {
      // readRanges also returns false when the sink stops it. If updated is still true the device
      // did not fail, so the fault lies with the file.
      if (updated) unreadable = true;
      // Ends the digest that initDigest began, so the device is not left in the middle of one; the
      // partial result is discarded.
      std::unique_ptr<DigestInfo> dropped(device->finalDigest());
      return nullptr;
    }
    return device->finalDigest();
  };
  // The same, read once for all the signatures whose ranges are these.
  auto digestRanges = [&](const char* oid) -> DigestInfo* {
    const uint32_t* r = reader->byteRange();
    // The key joins the algorithm and the four numbers, for example "1.3.14.3.2.26 0 840 960 240",
    // so another algorithm or range never shares an entry.
    std::string key = std::string(oid);
    for (int i = 0; r && i < 4; ++i) key += " " + std::to_string(r[i]);
    auto known = rangeDigests.find(key);
    if (known != rangeDigests.end()) {
      // A stored digest is used only while the file is unchanged. The caller gets a clone because
      // the map keeps ownership of its own object.
      if (reader->intact()) return known->second->clone();
      unreadable = true;
      return nullptr;
    }
    DigestInfo* fresh = digestOf(oid);
    if (fresh) rangeDigests[key].reset(fresh->clone());
    return fresh;
  };
  if (reader->isSubFilter(PKCS7_SHA1)) {
    // The signed content is the SHA-1 of the ranges: its digests go in the table.
    if (compliant) *compliant = false;
    std::unique_ptr<DigestInfo> sha1(digestRanges(SHA1_OID));
    if (!sha1) {
      d.refuse(NO_DOCUMENT);
      return false;
    }
    // Here the SHA-1 value itself is the signed content, so the table receives digests of those
    // bytes and not of the ranges.
    return d.calculateDigests(sd, sha1->_getDigest(), sha1->getDigestLen()) != 0;
  }
  const AlgorithmIdentifierSet* algs = sd->_getDigestAlgorithms();
  bool haveSHA256 = false;
  auto addRow = [&](const char* oid) {
    digestTableEntry row;
    size_t n = strlen(oid);
    row.algorithm = new char[n + 1];
    memcpy(row.algorithm, oid, n + 1);
    row.digest = digestRanges(oid);
    d.digestTable.push_back(row);
  };
  for (int i = 0; algs && i < algs->getCount(); ++i) {
    const AlgorithmIdentifier* a = algs->_getAlgorithm(i);
    std::string oid = a ? verifier::takeText(a->getAlgorithm()) : std::string();
    if (oid.empty()) continue;
    if (oid == SHA256_OID) haveSHA256 = true;
    addRow(oid.c_str());
  }
  // A SHA-256 row is added even when the signature does not list that algorithm.
  if (!haveSHA256) addRow(SHA256_OID);
  // One failed read discards the whole table, including rows finished before the file changed.
  if (unreadable) {
    d.cleanDigests();
    d.refuse(NO_DOCUMENT);
    return false;
  }
  d.log(7, LOG_DIGESTS_END, logText(LOG_DIGESTS_END));
  return true;
}
