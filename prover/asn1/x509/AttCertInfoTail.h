// The fields both attribute certificate infos (version 2 and version 1) end
// with, in the same order and encoding: signature, serialNumber,
// attrCertValidityPeriod, attributes, the optional issuerUniqueID BIT STRING
// and the optional extensions. Internal to the library (not installed).
#pragma once

#include "AlgorithmIdentifier.h"
#include "Attribute.h"
#include "AttributeCertificate.h"
#include "Buffer.h"
#include "CMSCodec.h"
#include "DerVector.h"
#include "Extension.h"

template <class Info>
struct AttCertInfoTail {
  // The destructor's share.
  static void release(Info& i) {
    delete i.signature;
    delete i.validity;
    delete i.attributes;
    delete[] i.uid;
    delete i.extensions;
  }

  // Into a new info (its members still empty).
  static void copy(const Info& from, Info& to) {
    to.signature = dervec::cloneOf(from.signature);
    to.serial = from.serial;
    to.validity = dervec::cloneOf(from.validity);
    to.attributes = dervec::cloneOf(from.attributes);
    cmscodec::replaceBytes(to.uid, to.uidLen, from.uid, from.uidLen);
    to.extensions = dervec::cloneOf(from.extensions);
  }

  static unsigned int length(const Info& i, Buffer* b) {
    unsigned int n = i.signature ? i.signature->getWrapLength(b) : 0;
    n += i.serial.lenASN1(b);
    if (i.validity) n += i.validity->getWrapLength(b);
    if (i.attributes) n += i.attributes->getWrapLength(b);
    if (i.uid) n += b->lenASN1BitString(i.uidLen);
    if (i.extensions) n += i.extensions->getWrapLength(b);
    return n;
  }

  static void write(const Info& i, Buffer* b) {
    if (i.signature) i.signature->wrapASN1(b);
    i.serial.writeASN1(b);
    if (i.validity) i.validity->wrapASN1(b);
    if (i.attributes) i.attributes->wrapASN1(b);
    if (i.uid) b->writeASN1BitString(i.uid, i.uidLen, 0);
    if (i.extensions) i.extensions->wrapASN1(b);
  }

  // Reads the fields up to end, where the info's content ends; true when it
  // ends there exactly. The optional fields an earlier read into the same
  // info left are cleared first.
  static unsigned char read(Info& i, Buffer* b, unsigned int end) {
    if (!cmscodec::renew(i.signature)->unwrapASN1(b)) return 0;
    if (!i.serial.readASN1(b)) return 0;
    if (!cmscodec::renew(i.validity)->unwrapASN1(b)) return 0;
    if (!cmscodec::renew(i.attributes)->unwrapASN1(b)) return 0;
    delete[] i.uid;
    i.uid = nullptr;
    i.uidLen = 0;
    delete i.extensions;
    i.extensions = nullptr;
    unsigned char t = 0;
    if (b->getReadPos() < end && cmscodec::peekTag(b, &t) && t == 0x03) {
      unsigned char unused = 0;
      if (!b->readASN1BitString(&i.uid, &i.uidLen, &unused)) return 0;
    }
    if (b->getReadPos() < end && !cmscodec::renew(i.extensions)->unwrapASN1(b)) return 0;
    return b->getReadPos() == end ? 1 : 0;
  }
};
