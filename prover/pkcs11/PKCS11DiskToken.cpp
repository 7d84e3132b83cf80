// Disk-token files: block 0 with the token header and the directory, one
// 4096-byte block per token object, private objects sealed with the master key.
//
// Several processes may use one file at once (a signing program beside a PIN
// tool or a browser): each call locks the file, reads what it needs afresh and
// writes within the lock. Every write lies within one 4096-byte page of the
// file (the header with the SO's copy, one directory entry with the change
// count, one object block), so a process killed in the middle of a call
// leaves each page as it was or as it was meant to be.
//
// Everything read from a file is checked before use: a damaged or hostile file
// (short header, wrong digest, a directory count over the table, image lengths
// over a block, offsets that are not the entry's block) gives an error or
// leaves the entry out, never a read or write outside the buffers.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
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

// ---- the file's lock ----

namespace {

long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Takes a whole-file lock of the open file (not of the process, so that it
// holds whatever else the process opens and closes), polling until the
// deadline: a lock is held only for the length of one call elsewhere.
bool lockFile(int fd, bool exclusive) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  int cmd = F_OFD_SETLK;
  const long long deadline = nowMs() + LOCK_WAIT_MS;
  useconds_t pause = 100;
  for (;;) {
    if (fcntl(fd, cmd, &fl) == 0) return true;
    // A kernel without locks of the open file: the process's own lock (the
    // call keeps to this one descriptor, so closing others cannot drop it).
    if (errno == EINVAL && cmd == F_OFD_SETLK) {
      cmd = F_SETLK;
      continue;
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (nowMs() >= deadline) return false;
    usleep(pause);
    if (pause < 10000) pause *= 2;
  }
}

}  // namespace

PKCS11CryptoKi::FileLock::FileLock(PKCS11CryptoKi& k, CK_SLOT_ID s, Mode mode, CK_SESSION_HANDLE syncFor)
    : ki(k), slot(s) {
  if (slot >= ki.slotCount() || !ki.isDisk(slot) || ki.slots[slot].name.empty()) {
    result = CKR_TOKEN_NOT_PRESENT;
    return;
  }
  SlotState& st = ki.slots[slot];
  if (!st.file) {
    const char* path = st.name.c_str();
    // A token file is a regular file: anything else at its name (a FIFO, which
    // a plain open would wait on) is a token not present. A file that cannot be
    // written (read-only) is still read under a shared lock; writes then fail
    // as for a file that cannot be opened.
    int fd = -1;
    if (mode == CREATE) {
      fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0700);
      struct stat sb;
      if (fd >= 0 && (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode))) {
        close(fd);
        result = CKR_TOKEN_NOT_PRESENT;
        return;
      }
    } else if (mode == EXCLUSIVE) {
      fd = fileread::openRegular(path, nullptr, O_RDWR);
    }
    if (fd >= 0) {
      own.writable = true;
    } else {
      if (errno == EINVAL || errno == EISDIR ||
          (mode == CREATE && errno != EACCES && errno != EROFS && errno != EPERM)) {
        result = CKR_TOKEN_NOT_PRESENT;
        return;
      }
      fd = fileread::openRegular(path);
    }
    if (fd < 0) {
      result = CKR_TOKEN_NOT_PRESENT;
      return;
    }
    if (!lockFile(fd, own.writable)) {
      close(fd);
      result = CKR_DEVICE_ERROR;
      return;
    }
    own.fd = fd;
    memset(own.block0, 0, sizeof own.block0);
    own.got = readAt(fd, own.block0, BLOCK, 0);
    st.file = &own;
    owner = true;
  }
  if (syncFor) ki.syncObjects(syncFor);
}

PKCS11CryptoKi::FileLock::~FileLock() {
  if (!owner) return;
  ki.slots[slot].file = nullptr;
  // Closing the only descriptor of the open file ends its lock.
  close(own.fd);
}

PKCS11CryptoKi::OpenFile* PKCS11CryptoKi::writableFile(CK_SLOT_ID slot) {
  OpenFile* f = slot < slotCount() ? slots[slot].file : nullptr;
  return f && f->writable ? f : nullptr;
}

bool PKCS11CryptoKi::writeFile(OpenFile* f, const unsigned char* p, size_t n, size_t offset) {
  if (!writeAt(f->fd, p, n, static_cast<off_t>(offset))) return false;
  if (offset < BLOCK) {
    const size_t inBlock = n < BLOCK - offset ? n : BLOCK - offset;
    memmove(f->block0 + offset, p, inBlock);
    if (offset + inBlock > f->got) f->got = offset + inBlock;
  }
  return true;
}

void PKCS11CryptoKi::closeFailed(CK_SLOT_ID slot) { slots[slot].objectsLoaded = false; }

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
  FileLock lock(*this, slot, FileLock::SHARED);
  if (lock.rv() != CKR_OK) return lock.rv();
  const OpenFile& f = *slots[slot].file;
  const unsigned char* buf = f.block0;
  bool good = f.got >= HEADER_LEN;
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
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::WriteHeader(CK_SLOT_ID slot) { return writeHeaderAndCopy(slot, nullptr); }

// With a copy, bytes 0 to the copy's end go in one write (the directory and its
// digest as the file holds them under the lock), so that the SO block and the
// copy sealed under the same SO PIN are never written apart.
CK_RV PKCS11CryptoKi::writeHeaderAndCopy(CK_SLOT_ID slot, const unsigned char* copy) {
  TokenHeader& t = headers[slot];
  t.flags = tokenInfo[slot].flags;
  t.bytes[104] = slots[slot].soFailures;
  t.bytes[105] = slots[slot].userFailures;
  FileLock lock(*this, slot, FileLock::EXCLUSIVE);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  OpenFile* f = writableFile(slot);
  if (!f) return CKR_TOKEN_NOT_PRESENT;
  unsigned char out[SO_COPY_OFFSET + SO_COPY_LEN];
  encodeHeader(t, out);
  size_t n = HEADER_LEN;
  if (copy) {
    if (f->got < SO_COPY_OFFSET) return CKR_DEVICE_ERROR;
    memcpy(out + HEADER_LEN, f->block0 + HEADER_LEN, SO_COPY_OFFSET - HEADER_LEN);
    memcpy(out + SO_COPY_OFFSET, copy, SO_COPY_LEN);
    n = sizeof out;
  }
  return writeFile(f, out, n, 0) ? CKR_OK : CKR_DEVICE_ERROR;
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

bool PKCS11CryptoKi::soCopyBytes(CK_SLOT_ID slot, unsigned char* out) {
  memset(out, 0, SO_COPY_LEN);
  FileLock lock(*this, slot, FileLock::SHARED);
  if (lock.rv() != CKR_OK) return false;
  // block0 is zero beyond what the file holds.
  memcpy(out, slots[slot].file->block0 + SO_COPY_OFFSET, SO_COPY_LEN);
  return true;
}

bool PKCS11CryptoKi::readSoCopy(CK_SLOT_ID slot, unsigned char* out) {
  return soCopyBytes(slot, out) && memcmp(out, kSoCopyMark, sizeof kSoCopyMark) == 0;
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

// The copy's digest covers the key: a key other than the copy's gives another.
bool PKCS11CryptoKi::copyHoldsKey(CK_SLOT_ID slot, const unsigned char key[24]) {
  unsigned char copy[SO_COPY_LEN];
  if (!readSoCopy(slot, copy)) return true;
  unsigned char check[SO_COPY_LEN];
  layOutSoCopy(copy + 4, key, check);
  return memcmp(check, copy, SO_COPY_LEN) == 0;
}

CK_RV PKCS11CryptoKi::writeBlock0(CK_SLOT_ID slot, const unsigned char* image) {
  FileLock lock(*this, slot, FileLock::CREATE);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  OpenFile* f = writableFile(slot);
  if (!f) return CKR_TOKEN_NOT_PRESENT;
  return writeFile(f, image, BLOCK, 0) ? CKR_OK : CKR_DEVICE_ERROR;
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

CK_RV PKCS11CryptoKi::LoadTokenObjects(CK_SESSION_HANDLE h) { return syncObjects(h); }

CK_RV PKCS11CryptoKi::syncObjects(CK_SESSION_HANDLE h) {
  const CK_SLOT_ID slot = sessions[h].slotID;
  FileLock lock(*this, slot, FileLock::SHARED);
  if (lock.rv() != CKR_OK) {
    if (lock.rv() == CKR_TOKEN_NOT_PRESENT) closeFailed(slot);
    return lock.rv();
  }
  const OpenFile& f = *slots[slot].file;
  const unsigned char* b0 = f.block0;
  // The count of entry 0 is trusted only within the table.
  const unsigned int count = static_cast<unsigned int>(getBE(b0 + DIR_OFFSET + 32, 2));
  if (f.got < DIR_OFFSET + DIR_ENTRIES * ENTRY_LEN || count < 1 || count > DIR_ENTRIES) return CKR_DEVICE_ERROR;
  std::vector<DirectoryEntry>& dir = headers[slot].directory;
  dir.clear();
  for (unsigned int i = 0; i < count; ++i) dir.push_back(decodeEntry(b0 + DIR_OFFSET + ENTRY_LEN * i));
  const unsigned long long generation =
      f.got >= GENERATION_OFFSET + GENERATION_LEN ? getBE(b0 + GENERATION_OFFSET, GENERATION_LEN) : 0;
  SlotState& st = slots[slot];
  if (st.objectsLoaded && generation == st.generation) return CKR_OK;

  // The record of each directory entry this process holds.
  unsigned int recordOf[DIR_ENTRIES] = {0};
  for (unsigned int r = 1; r <= MAX_OBJECTS; ++r) {
    const ObjectRecord& rec = objects[r];
    if (!rec.object || !rec.isToken() || rec.slot != slot) continue;
    if (rec.directoryIndex < count && dir[rec.directoryIndex].length != 0 && !recordOf[rec.directoryIndex])
      recordOf[rec.directoryIndex] = r;
    else
      clearRecord(r);
  }

  CK_RV result = CKR_OK;
  std::vector<unsigned char> image;
  for (unsigned int i = 1; i < count; ++i) {
    const DirectoryEntry& e = dir[i];
    if (e.length == 0) continue;
    unsigned int held = recordOf[i];
    // An entry must name its own block and fit in it; others are left out.
    bool readable = e.length <= BLOCK && e.offset == static_cast<unsigned long long>(i) * BLOCK;
    if (readable) {
      image.assign(e.length, 0);
      readable = readAt(f.fd, image.data(), e.length, static_cast<off_t>(e.offset)) == e.length;
    }
    if (held) {
      const ObjectRecord& rec = objects[held];
      if (readable && rec.stored == image && rec.isPrivate == (e.isPrivate == 1) &&
          rec.modifiable == (e.modifiable != 0))
        continue;
    }
    PKCS11Object* o = readable ? parseImage(e, e.isPrivate == 1 ? nullptr : image.data(), image.size()) : nullptr;
    // An object changed elsewhere keeps its record (and an operation using it
    // goes on); one of another kind in its entry is another object.
    if (held && !(o && o->getClass() == objects[held].object->getClass() &&
                  o->getType() == objects[held].object->getType())) {
      clearRecord(held);
      held = 0;
    }
    if (!o) continue;
    // Records are addressed by directory index while that record is free.
    unsigned int r = held ? held : i <= MAX_OBJECTS && !objects[i].object ? i : freeRecord();
    if (!r) {
      delete o;
      result = CKR_DEVICE_MEMORY;
      break;
    }
    ObjectRecord& rec = objects[r];
    if (held) {
      delete rec.object;
      if (!rec.stored.empty()) memset(rec.stored.data(), 0, rec.stored.size());
    }
    rec.object = o;
    rec.owner = h;
    rec.isPrivate = e.isPrivate == 1;
    rec.modifiable = e.modifiable != 0;
    rec.directoryIndex = i;
    rec.slot = slot;
    rec.stored = image;
    rec.sealedPending = rec.isPrivate;
  }
  if (!image.empty()) memset(image.data(), 0, image.size());
  if (result != CKR_OK) {
    dropTokenObjects(slot);
    st.objectsLoaded = false;
    return result;
  }
  // Loaded while the user is logged in: open the private objects now.
  if (st.user == CKU_USER && headers[slot].haveMasterKey) unsealObjects(slot);
  st.generation = generation;
  st.objectsLoaded = true;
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
    std::vector<unsigned char> image = rec.stored;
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
  FileLock lock(*this, slot, FileLock::SHARED);
  if (lock.rv() != CKR_OK) return lock.rv();
  const OpenFile& f = *slots[slot].file;
  memcpy(block, f.block0, sizeof block);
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
    // A master key the token no longer has (made new by another process's
    // initialisation or unblock) would seal an object nobody can open.
    if (!copyHoldsKey(slot, t.masterKey)) return CKR_USER_NOT_LOGGED_IN;
    unsigned char s[8];
    salt(slot, s);
    if (!seal(t.masterKey, s, &w.out, true)) return CKR_FUNCTION_FAILED;
  }
  objects[o].stored = w.out;
  memset(block, 0, sizeof block);
  if (!w.out.empty()) memcpy(block, w.out.data(), w.out.size());
  *length = static_cast<unsigned int>(w.out.size());
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::DumpOnToken(CK_OBJECT_HANDLE hObject, CK_SESSION_HANDLE h, CK_OBJECT_CLASS c, CK_ULONG type,
                                  bool isPrivate, bool modifiable) {
  const CK_SLOT_ID slot = sessions[h].slotID;
  // The free entry is chosen and taken under one lock.
  FileLock lock(*this, slot, FileLock::EXCLUSIVE);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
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

// The block and the entry with the raised change count are two writes: a new
// object's block goes first (an entry never names a block not yet written), a
// destroyed object's entry first (a block is never cleared under its entry).
CK_RV PKCS11CryptoKi::writeIndex(CK_SESSION_HANDLE h, unsigned int i, bool erase) {
  const CK_SLOT_ID slot = sessions[h].slotID;
  std::vector<DirectoryEntry>& dir = headers[slot].directory;
  if (i == 0 || i >= dir.size()) return CKR_DEVICE_ERROR;
  FileLock lock(*this, slot, FileLock::EXCLUSIVE);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  OpenFile* f = writableFile(slot);
  if (!f) {
    closeFailed(slot);
    return CKR_TOKEN_NOT_PRESENT;
  }
  if (f->got < GENERATION_OFFSET + GENERATION_LEN) return CKR_DEVICE_ERROR;
  if (erase) dir[i] = DirectoryEntry();
  // From entry i to the change count's end, the rest as the file holds it.
  const size_t from = DIR_OFFSET + ENTRY_LEN * i, to = GENERATION_OFFSET + GENERATION_LEN;
  unsigned char span[GENERATION_OFFSET + GENERATION_LEN];
  memcpy(span, f->block0 + from, to - from);
  encodeEntry(dir[i], span);
  const unsigned long long was = getBE(f->block0 + GENERATION_OFFSET, GENERATION_LEN);
  putBE(span + (GENERATION_OFFSET - from), was + 1, GENERATION_LEN);
  unsigned char zero[BLOCK];
  memset(zero, 0, sizeof zero);
  const size_t at = static_cast<size_t>(i) * BLOCK;
  const bool ok = erase ? writeFile(f, span, to - from, from) && writeFile(f, zero, BLOCK, at)
                        : writeFile(f, block, BLOCK, at) && writeFile(f, span, to - from, from);
  // This process's table made the change itself: it stays up to date, unless
  // it was behind the file already.
  if (ok && slots[slot].generation == was) slots[slot].generation = was + 1;
  return ok ? CKR_OK : CKR_DEVICE_ERROR;
}
