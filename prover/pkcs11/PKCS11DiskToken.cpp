// Disk-token files: block 0 with the token header and the directory, one
// 4096-byte block per token object, private objects sealed with the master key.
//
// Everything read from a file is checked before use: a damaged or hostile file
// (short header, wrong digest, a directory count over the table, image lengths
// over a block, offsets that are not the entry's block) gives an error or
// leaves the entry out, never a read or write outside the buffers.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "DESKey.h"
#include "DigestInfo.h"
#include "FileRead.h"
#include "PKCS11CryptoKi.h"

using namespace PKCS11Disk;

namespace {

// Reads up to n bytes at an offset; the count actually read.
size_t readAt(int fd, unsigned char* p, size_t n, off_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, p + done, n - done, offset + static_cast<off_t>(done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

bool writeAt(int fd, const unsigned char* p, size_t n, off_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, p + done, n - done, offset + static_cast<off_t>(done));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

unsigned long long getBE(const unsigned char* p, int width) {
  unsigned long long v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

void putBE(unsigned char* p, unsigned long long v, int width) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

PKCS11CryptoKi::DirectoryEntry decodeEntry(const unsigned char* p) {
  PKCS11CryptoKi::DirectoryEntry e;
  e.objectClass = static_cast<CK_ULONG>(getBE(p, 8));
  e.type = static_cast<CK_ULONG>(getBE(p + 8, 8));
  e.modifiable = p[16];
  e.isPrivate = p[17];
  e.offset = getBE(p + 24, 8);
  e.length = static_cast<unsigned int>(getBE(p + 32, 2));
  return e;
}

}  // namespace

void PKCS11CryptoKi::encodeEntry(const DirectoryEntry& e, unsigned char out[ENTRY_LEN]) {
  memset(out, 0, ENTRY_LEN);
  putBE(out, e.objectClass, 8);
  putBE(out + 8, e.type, 8);
  out[16] = e.modifiable;
  out[17] = e.isPrivate;
  putBE(out + 24, e.offset, 8);
  putBE(out + 32, e.length, 2);
}

int PKCS11CryptoKi::openFile(CK_SLOT_ID slot, int mode) const {
  // Slot 0 has no file.
  if (!isDisk(slot) || slot >= slotCount() || slots[slot].name.empty()) return -1;
  // A token file is a regular file: anything else at its name (a FIFO, which a
  // plain open would wait on) is a token not present.
  return fileread::openRegular(slots[slot].name.c_str(), nullptr, mode);
}

void PKCS11CryptoKi::closeFailed(CK_SLOT_ID slot) {
  slots[slot].headerRead = false;
  slots[slot].objectsLoaded = false;
}

void PKCS11CryptoKi::encodeHeader(const TokenHeader& t, unsigned char out[HEADER_LEN]) const {
  memcpy(out, t.bytes, HASHED_LEN);
  putBE(out + 96, t.flags, 8);
  SHA1 d;
  d.reset();
  d.update(out, HASHED_LEN);
  DigestInfo* di = d.final();
  memset(out + HASHED_LEN, 0, 20);
  if (di && di->getDigestLen() == 20) memcpy(out + HASHED_LEN, di->_getDigest(), 20);
  delete di;
}

CK_RV PKCS11CryptoKi::ReadHeader(CK_SLOT_ID slot) {
  int fd = openFile(slot, O_RDONLY);
  if (fd < 0) return CKR_TOKEN_NOT_PRESENT;
  unsigned char buf[HEADER_LEN];
  size_t n = readAt(fd, buf, HEADER_LEN, 0);
  close(fd);
  bool good = n == HEADER_LEN;
  if (good) {
    TokenHeader probe;
    memcpy(probe.bytes, buf, HASHED_LEN);
    probe.flags = static_cast<CK_FLAGS>(getBE(buf + 96, 8));
    unsigned char check[HEADER_LEN];
    encodeHeader(probe, check);
    good = memcmp(check + HASHED_LEN, buf + HASHED_LEN, 20) == 0;
  }
  if (!good) {
    tokenInfo[slot].flags = 0;
    slots[slot].headerRead = false;
    return CKR_DEVICE_ERROR;
  }
  TokenHeader& t = headers[slot];
  memcpy(t.bytes, buf, HASHED_LEN);
  t.flags = static_cast<CK_FLAGS>(getBE(buf + 96, 8));
  CK_TOKEN_INFO& ti = tokenInfo[slot];
  memcpy(ti.label, buf, 32);
  memcpy(ti.manufacturerID, buf + 32, 32);
  memcpy(ti.model, buf + 64, 16);
  memcpy(ti.serialNumber, buf + 80, 16);
  ti.flags = t.flags;
  slots[slot].soFailures = buf[104];
  slots[slot].userFailures = buf[105];
  slots[slot].headerRead = true;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::WriteHeader(CK_SLOT_ID slot) { return writeHeaderAndCopy(slot, nullptr); }

// With a copy, bytes 0 to the copy's end go in one write (the directory and its
// digest as the file holds them), so that the SO block and the copy sealed
// under the same SO PIN are never written apart.
CK_RV PKCS11CryptoKi::writeHeaderAndCopy(CK_SLOT_ID slot, const unsigned char* copy) {
  TokenHeader& t = headers[slot];
  t.flags = tokenInfo[slot].flags;
  t.bytes[104] = slots[slot].soFailures;
  t.bytes[105] = slots[slot].userFailures;
  unsigned char out[SO_COPY_OFFSET + SO_COPY_LEN];
  encodeHeader(t, out);
  int fd = openFile(slot, O_RDWR);
  if (fd < 0) {
    slots[slot].headerRead = false;
    return CKR_TOKEN_NOT_PRESENT;
  }
  size_t n = HEADER_LEN;
  bool ok = true;
  if (copy) {
    ok = readAt(fd, out + HEADER_LEN, SO_COPY_OFFSET - HEADER_LEN, HEADER_LEN) == SO_COPY_OFFSET - HEADER_LEN;
    memcpy(out + SO_COPY_OFFSET, copy, SO_COPY_LEN);
    n = sizeof out;
  }
  ok = ok && writeAt(fd, out, n, 0);
  close(fd);
  return ok ? CKR_OK : CKR_DEVICE_ERROR;
}

namespace {
const unsigned char kSoCopyMark[4] = {'S', 'O', 'K', '1'};
}  // namespace

void PKCS11CryptoKi::layOutSoCopy(const unsigned char* sealedKey, const unsigned char* key, unsigned char* out) {
  memcpy(out, kSoCopyMark, sizeof kSoCopyMark);
  memcpy(out + 4, sealedKey, SO_COPY_SEALED);
  SHA1 d;
  d.reset();
  d.update(out, 4 + SO_COPY_SEALED);
  d.update(key, 24);
  DigestInfo* di = d.final();
  memset(out + 4 + SO_COPY_SEALED, 0, 20);
  if (di && di->getDigestLen() == 20) memcpy(out + 4 + SO_COPY_SEALED, di->_getDigest(), 20);
  delete di;
}

bool PKCS11CryptoKi::sealSoCopy(const unsigned char* s, const unsigned char* pin, CK_ULONG pinLen,
                                const unsigned char key[24], unsigned char* out) {
  std::vector<unsigned char> sealedKey;
  if (!pinEncrypt(s, pin, pinLen, key, 24, &sealedKey) || sealedKey.size() != SO_COPY_SEALED) return false;
  layOutSoCopy(sealedKey.data(), key, out);
  return true;
}

bool PKCS11CryptoKi::readSoCopy(CK_SLOT_ID slot, unsigned char* out) {
  int fd = openFile(slot, O_RDONLY);
  if (fd < 0) return false;
  const bool got = readAt(fd, out, SO_COPY_LEN, SO_COPY_OFFSET) == SO_COPY_LEN;
  close(fd);
  return got && memcmp(out, kSoCopyMark, sizeof kSoCopyMark) == 0;
}

bool PKCS11CryptoKi::openSoCopy(const unsigned char* s, const unsigned char* copy, const unsigned char* pin,
                                CK_ULONG pinLen, unsigned char key[24]) {
  std::vector<unsigned char> plain;
  bool ok = pinDecrypt(s, pin, pinLen, copy + 4, SO_COPY_SEALED, &plain) && plain.size() == 24;
  if (ok) {
    unsigned char check[SO_COPY_LEN];
    layOutSoCopy(copy + 4, plain.data(), check);
    ok = memcmp(check, copy, SO_COPY_LEN) == 0;
    if (ok) memcpy(key, plain.data(), 24);
  }
  if (!plain.empty()) memset(plain.data(), 0, plain.size());
  return ok;
}

CK_RV PKCS11CryptoKi::writeBlock0(CK_SLOT_ID slot, const unsigned char* image) {
  if (!isDisk(slot) || slots[slot].name.empty()) return CKR_TOKEN_NOT_PRESENT;
  int fd = open(slots[slot].name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0700);
  if (fd < 0) return CKR_TOKEN_NOT_PRESENT;
  bool ok = writeAt(fd, image, BLOCK, 0);
  close(fd);
  return ok ? CKR_OK : CKR_DEVICE_ERROR;
}

PKCS11Object* PKCS11CryptoKi::parseImage(const DirectoryEntry& e, const unsigned char* image, size_t len) {
  // Loaded certificates are all made as X.509; the type comes back from the image.
  CK_ULONG type = e.objectClass == CKO_CERTIFICATE ? CKC_X_509 : e.type;
  if (e.objectClass == CKO_SECRET_KEY && type != CKK_GENERIC_SECRET && type != CKK_DES && type != CKK_DES2 &&
      type != CKK_DES3 && type != CKK_RC2)
    return nullptr;
  PKCS11Object* o = PKCS11MakeObject(e.objectClass, type);
  if (!o || !image) return o;
  PKCS11ImageReader r(image, len);
  if (o->restoreObject(r) != CKR_OK) {
    delete o;
    return nullptr;
  }
  return o;
}

void PKCS11CryptoKi::dropTokenObjects(CK_SLOT_ID slot) {
  for (unsigned int i = 1; i <= MAX_OBJECTS; ++i)
    if (objects[i].object && objects[i].isToken() && objects[i].slot == slot) clearRecord(i);
}

CK_RV PKCS11CryptoKi::LoadTokenObjects(CK_SESSION_HANDLE h) {
  const CK_SLOT_ID slot = sessions[h].slotID;
  int fd = openFile(slot, O_RDONLY);
  if (fd < 0) {
    closeFailed(slot);
    return CKR_TOKEN_NOT_PRESENT;
  }
  unsigned char b0[BLOCK];
  memset(b0, 0, sizeof b0);
  size_t got = readAt(fd, b0, BLOCK, 0);
  // The count of entry 0 is trusted only within the table.
  unsigned int count = static_cast<unsigned int>(getBE(b0 + DIR_OFFSET + 32, 2));
  if (got < DIR_OFFSET + DIR_ENTRIES * ENTRY_LEN || count < 1 || count > DIR_ENTRIES) {
    close(fd);
    return CKR_DEVICE_ERROR;
  }
  dropTokenObjects(slot);
  std::vector<DirectoryEntry>& dir = headers[slot].directory;
  dir.clear();
  for (unsigned int i = 0; i < count; ++i) dir.push_back(decodeEntry(b0 + DIR_OFFSET + ENTRY_LEN * i));

  CK_RV result = CKR_OK;
  std::vector<unsigned char> image;
  for (unsigned int i = 1; i < count && result == CKR_OK; ++i) {
    const DirectoryEntry& e = dir[i];
    if (e.length == 0) continue;
    // An entry must name its own block and fit in it; others are left out.
    if (e.length > BLOCK || e.offset != static_cast<unsigned long long>(i) * BLOCK) continue;
    image.assign(e.length, 0);
    if (readAt(fd, image.data(), e.length, static_cast<off_t>(e.offset)) != e.length) continue;
    PKCS11Object* o = parseImage(e, e.isPrivate == 1 ? nullptr : image.data(), image.size());
    if (!o) continue;
    // Records are addressed by directory index while that record is free.
    unsigned int r = i <= MAX_OBJECTS && !objects[i].object ? i : 0;
    for (unsigned int k = 1; !r && k <= MAX_OBJECTS; ++k)
      if (!objects[k].object) r = k;
    if (!r) {
      delete o;
      result = CKR_DEVICE_MEMORY;
      break;
    }
    ObjectRecord& rec = objects[r];
    rec.object = o;
    rec.owner = h;
    rec.isPrivate = e.isPrivate == 1;
    rec.modifiable = e.modifiable != 0;
    rec.directoryIndex = i;
    rec.slot = slot;
    if (rec.isPrivate) {
      rec.sealed = image;
      rec.sealedPending = true;
    }
  }
  close(fd);
  if (result != CKR_OK) {
    dropTokenObjects(slot);
    return result;
  }
  // Loaded again while the user is logged in: open the private objects now.
  if (slots[slot].user == CKU_USER && headers[slot].haveMasterKey) unsealObjects(slot);
  slots[slot].objectsLoaded = true;
  return CKR_OK;
}

bool PKCS11CryptoKi::seal(const unsigned char* masterKey, const unsigned char* s, std::vector<unsigned char>* image,
                          bool sealing) {
  if (image->empty()) return true;
  DES3Key key(masterKey, s);
  unsigned char* out;
  if (sealing) {
    des.initEncode(&key, DES::EDE3_CFB8);
    out = des.encode(image->data(), image->size());
  } else {
    des.initDecode(&key, DES::EDE3_CFB8);
    out = des.decode(image->data(), image->size());
  }
  if (!out) return false;
  memcpy(image->data(), out, image->size());
  memset(out, 0, image->size());
  delete[] out;
  return true;
}

void PKCS11CryptoKi::unsealObjects(CK_SLOT_ID slot) {
  TokenHeader& t = headers[slot];
  if (!t.haveMasterKey) return;
  unsigned char s[8];
  salt(slot, s);
  for (unsigned int i = 1; i <= MAX_OBJECTS; ++i) {
    ObjectRecord& rec = objects[i];
    if (!rec.object || !rec.sealedPending || rec.slot != slot) continue;
    std::vector<unsigned char> image = rec.sealed;
    if (!seal(t.masterKey, s, &image, false)) continue;
    DirectoryEntry e;
    e.objectClass = rec.object->getClass();
    e.type = rec.object->getType();
    PKCS11Object* o = parseImage(e, image.data(), image.size());
    memset(image.data(), 0, image.size());
    // An image that does not open under this master key stays sealed.
    if (!o) continue;
    delete rec.object;
    rec.object = o;
    rec.sealedPending = false;
  }
}

// The directory as the file holds it (else as loaded) names the objects, also
// those whose image did not load.
bool PKCS11CryptoKi::dropPrivateTokenObjects(CK_SESSION_HANDLE h) {
  const CK_SLOT_ID slot = sessions[h].slotID;
  RefreshMFile(slot);
  std::vector<DirectoryEntry>& dir = headers[slot].directory;
  bool dropped = false;
  for (unsigned int i = 1; i < dir.size() && i < DIR_ENTRIES; ++i) {
    if (dir[i].length == 0 || dir[i].isPrivate != 1) continue;
    for (unsigned int r = 1; r <= MAX_OBJECTS; ++r)
      if (objects[r].object && objects[r].slot == slot && objects[r].directoryIndex == i) clearRecord(r);
    DeleteFrom(h, i);
    dropped = true;
  }
  return dropped;
}

CK_RV PKCS11CryptoKi::RefreshMFile(CK_SLOT_ID slot) {
  int fd = openFile(slot, O_RDONLY);
  if (fd < 0) return CKR_TOKEN_NOT_PRESENT;
  memset(block, 0, sizeof block);
  readAt(fd, block, BLOCK, 0);
  close(fd);
  std::vector<DirectoryEntry>& dir = headers[slot].directory;
  for (size_t i = 0; i < dir.size() && i < DIR_ENTRIES; ++i) dir[i] = decodeEntry(block + DIR_OFFSET + ENTRY_LEN * i);
  // The count read back is held to the table like at loading.
  if (dir.empty() || dir[0].length < 1 || dir[0].length > DIR_ENTRIES) return CKR_DEVICE_ERROR;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::imageToBlock(CK_OBJECT_HANDLE o, CK_SLOT_ID slot, bool isPrivate, unsigned int* length) {
  PKCS11ImageWriter w;
  CK_RV rv = objects[o].object->dumpObject(w);
  if (rv != CKR_OK) return rv;
  // One object, one block.
  if (w.out.size() > BLOCK) return CKR_DEVICE_MEMORY;
  if (isPrivate) {
    TokenHeader& t = headers[slot];
    if (!t.haveMasterKey) return CKR_USER_NOT_LOGGED_IN;
    unsigned char s[8];
    salt(slot, s);
    if (!seal(t.masterKey, s, &w.out, true)) return CKR_FUNCTION_FAILED;
    objects[o].sealed = w.out;
  }
  memset(block, 0, sizeof block);
  if (!w.out.empty()) memcpy(block, w.out.data(), w.out.size());
  *length = static_cast<unsigned int>(w.out.size());
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::DumpOnToken(CK_OBJECT_HANDLE hObject, CK_SESSION_HANDLE h, CK_OBJECT_CLASS c, CK_ULONG type,
                                  bool isPrivate, bool modifiable) {
  const CK_SLOT_ID slot = sessions[h].slotID;
  CK_RV rv = RefreshMFile(slot);
  if (rv != CKR_OK) return rv;
  std::vector<DirectoryEntry>& dir = headers[slot].directory;
  unsigned int index = 0;
  for (unsigned int i = 1; i < dir.size() && i < dir[0].length; ++i)
    if (dir[i].length == 0) {
      index = i;
      break;
    }
  if (!index) return CKR_DEVICE_MEMORY;
  unsigned int length = 0;
  rv = imageToBlock(hObject, slot, isPrivate, &length);
  if (rv != CKR_OK) return rv;
  DirectoryEntry& e = dir[index];
  e.objectClass = c;
  e.type = type;
  e.modifiable = modifiable ? 1 : 0;
  e.isPrivate = isPrivate ? 1 : 0;
  e.length = length;
  e.offset = static_cast<unsigned long long>(index) * BLOCK;
  rv = WriteOn(h, index);
  if (rv != CKR_OK) {
    e = DirectoryEntry();
    return rv;
  }
  objects[hObject].directoryIndex = index;
  objects[hObject].slot = slot;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::WriteOn(CK_SESSION_HANDLE h, unsigned int i) { return writeIndex(h, i, false); }

CK_RV PKCS11CryptoKi::DeleteFrom(CK_SESSION_HANDLE h, unsigned int i) { return writeIndex(h, i, true); }

CK_RV PKCS11CryptoKi::writeIndex(CK_SESSION_HANDLE h, unsigned int i, bool erase) {
  const CK_SLOT_ID slot = sessions[h].slotID;
  std::vector<DirectoryEntry>& dir = headers[slot].directory;
  if (i == 0 || i >= dir.size()) return CKR_DEVICE_ERROR;
  int fd = openFile(slot, O_RDWR);
  if (fd < 0) {
    closeFailed(slot);
    return CKR_TOKEN_NOT_PRESENT;
  }
  unsigned char zero[BLOCK];
  unsigned char entry[ENTRY_LEN];
  const unsigned char* image = block;
  if (erase) {
    // The entry is dropped only once the file is open.
    memset(zero, 0, sizeof zero);
    dir[i] = DirectoryEntry();
    memset(entry, 0, sizeof entry);
    image = zero;
  } else {
    encodeEntry(dir[i], entry);
  }
  bool ok = writeAt(fd, image, BLOCK, static_cast<off_t>(static_cast<unsigned long long>(i) * BLOCK)) &&
            writeAt(fd, entry, ENTRY_LEN, DIR_OFFSET + ENTRY_LEN * i);
  close(fd);
  return ok ? CKR_OK : CKR_DEVICE_ERROR;
}
