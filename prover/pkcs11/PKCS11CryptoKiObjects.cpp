// Object table and object functions of the software token: creation, copy,
// destruction, attribute reads and changes, and searches.
#include <cstring>

#include "PKCS11CryptoKi.h"

// Expects a handle that checkSession has already accepted, since sessions[h] is indexed without a
// test. The private rule goes first: a public read-only session asking for a private token object
// is told CKR_USER_NOT_LOGGED_IN, not CKR_SESSION_READ_ONLY.
CK_RV PKCS11CryptoKi::accessRules(CK_SESSION_HANDLE h, bool isPrivate, bool isToken) const {
  const CK_STATE s = sessions[h].state;
  if (isPrivate && !userFunctions(s)) return CKR_USER_NOT_LOGGED_IN;
  if (isToken && (s == CKS_RO_PUBLIC_SESSION || s == CKS_RO_USER_FUNCTIONS)) return CKR_SESSION_READ_ONLY;
  return CKR_OK;
}

// Goes over the template twice. The loop here picks out the class, the type and the three flags
// handed to placeKey; fromTemplate then fills the object itself. If one of these attributes is
// repeated, the last value wins.
CK_RV PKCS11CryptoKi::C_CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                     CK_OBJECT_HANDLE_PTR phObject) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!pTemplate || ulCount == 0 || !phObject) return CKR_ARGUMENTS_BAD;
  bool haveClass = false, haveType = false;
  CK_ULONG cls = 0, type = 0;
  // Defaults when the template is silent: a public, modifiable session object.
  CK_BBOOL token = 0, priv = 0, modifiable = 1;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    const CK_ATTRIBUTE& a = pTemplate[i];
    switch (a.type) {
      case CKA_CLASS:
      case CKA_CERTIFICATE_TYPE:
      case CKA_KEY_TYPE: {
        // The length must match exactly, and memcpy is used because the caller's pointer need not
        // be aligned for a CK_ULONG.
        if (!a.pValue || a.ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
        CK_ULONG v;
        memcpy(&v, a.pValue, sizeof v);
        if (a.type == CKA_CLASS) {
          cls = v;
          haveClass = true;
        } else {
          type = v;
          haveType = true;
        }
        break;
      }
      case CKA_TOKEN:
      case CKA_PRIVATE:
      case CKA_MODIFIABLE:
        if (!a.pValue || a.ulValueLen < 1) return CKR_ATTRIBUTE_VALUE_INVALID;
        (a.type == CKA_TOKEN     ? token
         : a.type == CKA_PRIVATE ? priv
                                 : modifiable) = *static_cast<const CK_BYTE*>(a.pValue);
        break;
      // These describe a key still to be generated; for a key given by value, the size follows
      // from the value.
      case CKA_MODULUS_BITS:
      case CKA_VALUE_LEN:
        return CKR_TEMPLATE_INCONSISTENT;
      // The caller may not claim these: they tell how a key came to be.
      case CKA_LOCAL:
      case CKA_NEVER_EXTRACTABLE:
      case CKA_ALWAYS_SENSITIVE:
      case CKA_AUTH_PIN_FLAGS:
        return CKR_ATTRIBUTE_READ_ONLY;
    }
  }
  if (!haveClass) return CKR_TEMPLATE_INCOMPLETE;
  // Access and table space are checked before anything is allocated, so the returns up to here
  // have nothing to free.
  rv = accessRules(h, priv, token);
  if (rv != CKR_OK) return rv;
  if (!freeRecord()) return CKR_DEVICE_MEMORY;

  PKCS11Object* o = nullptr;
  switch (cls) {
    case CKO_DATA:
      o = new PKCS11Data();
      break;
    case CKO_CERTIFICATE:
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
    case CKO_SECRET_KEY:
      if (!haveType) return CKR_TEMPLATE_INCOMPLETE;
      // RC2 keys are made only by key generation and unwrapping.
      if (!(cls == CKO_SECRET_KEY && type == CKK_RC2)) o = PKCS11MakeObject(cls, type);
      break;
  }
  // A null object covers an unknown class, an RC2 secret key and a type PKCS11MakeObject does not
  // make.
  if (!o) return CKR_ATTRIBUTE_VALUE_INVALID;
  rv = o->fromTemplate(pTemplate, ulCount);
  if (rv != CKR_OK) {
    delete o;
    return rv;
  }
  // A key created from its value was known outside the token.
  PKCS11SettleKeyFlags(o, pTemplate, ulCount, false);
  return placeKey(h, o, token, priv, modifiable, phObject);
}

// Copies by writing the source out as an image and restoring that into a new object of the same
// class and type, then applying the template to the new object. The source is not changed.
CK_RV PKCS11CryptoKi::C_CopyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  // The source as the token file holds it now.
  FileLock lock(*this, sessions[h].slotID, FileLock::EXCLUSIVE, h);
  // Only a timeout ends the call. On a slot without a disk file the lock reports
  // CKR_TOKEN_NOT_PRESENT, and the work goes on with the table in memory.
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  // Must come after the lock: taking it syncs the table with the file, which can clear this record
  // or replace its object.
  if (!ownObject(h, hObject)) return CKR_OBJECT_HANDLE_INVALID;
  if (!phNewObject || (ulCount && !pTemplate)) return CKR_ARGUMENTS_BAD;
  const ObjectRecord& src = objects[hObject];
  // The copy starts with the source's flags, and the template overrides them one by one.
  bool token = src.isToken(), priv = src.isPrivate, modifiable = src.modifiable;
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    const CK_ATTRIBUTE& a = pTemplate[i];
    if (a.type != CKA_TOKEN && a.type != CKA_PRIVATE && a.type != CKA_MODIFIABLE) continue;
    if (!a.pValue || a.ulValueLen < 1) return CKR_ATTRIBUTE_VALUE_INVALID;
    bool v = *static_cast<const CK_BYTE*>(a.pValue) != 0;
    (a.type == CKA_TOKEN ? token : a.type == CKA_PRIVATE ? priv : modifiable) = v;
  }
  // The source is checked apart from the copy. With CKA_PRIVATE false in the template, accessRules
  // alone would let a public session turn a private object into a public one.
  if (src.isPrivate && !userFunctions(sessions[h].state)) return CKR_USER_NOT_LOGGED_IN;
  rv = accessRules(h, priv, token);
  if (rv != CKR_OK) return rv;
  // A sealed object that was never opened has no image to copy.
  if (src.sealedPending) return CKR_USER_NOT_LOGGED_IN;
  if (!freeRecord()) return CKR_DEVICE_MEMORY;

  const CK_OBJECT_CLASS cls = src.object->getClass();
  const CK_ULONG type = src.object->getType();
  if (cls == CKO_SECRET_KEY && type == CKK_RC2) return CKR_ATTRIBUTE_TYPE_INVALID;
  PKCS11Object* o = PKCS11MakeObject(cls, cls == CKO_DATA ? 0 : type);
  if (!o) return CKR_ATTRIBUTE_TYPE_INVALID;
  PKCS11ImageWriter w;
  rv = src.object->dumpObject(w);
  if (rv == CKR_OK) {
    PKCS11ImageReader rd(w.out.data(), w.out.size());
    rv = o->restoreObject(rd);
  }
  if (rv == CKR_OK) rv = o->copyTemplate(pTemplate, ulCount);
  // What the image does not hold comes from the source itself.
  auto* sourceKey = dynamic_cast<PKCS11Key*>(src.object);
  // The static_cast holds because o was made with the source's class and type, so it is a key
  // whenever the source is one.
  if (rv == CKR_OK && sourceKey) static_cast<PKCS11Key*>(o)->keyGenMechanism = sourceKey->keyGenMechanism;
  if (rv != CKR_OK) {
    delete o;
    return rv;
  }
  return placeKey(h, o, token, priv, modifiable, phNewObject);
}

CK_RV PKCS11CryptoKi::C_DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  // An object another process destroyed is not there to destroy, and one it
  // made in the same entry is not this handle's object.
  FileLock lock(*this, sessions[h].slotID, FileLock::EXCLUSIVE, h);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  if (!ownObject(h, hObject)) return CKR_OBJECT_HANDLE_INVALID;
  const ObjectRecord& rec = objects[hObject];
  rv = accessRules(h, rec.isPrivate, rec.isToken());
  if (rv != CKR_OK) return rv;
  // Kept in a local because rec refers to the record that clearRecord empties.
  const unsigned int index = rec.directoryIndex;
  clearRecord(hObject);
  // Index 0 means the object has no block in the file: entry 0 of the directory holds the count,
  // so objects start at entry 1.
  if (index) return DeleteFrom(h, index);
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_GetObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!ownObject(h, hObject)) return CKR_OBJECT_HANDLE_INVALID;
  if (!pulSize) return CKR_ARGUMENTS_BAD;
  // The size of the object's image, as a disk token stores it (before
  // sealing). A private object hidden from this session, or one still sealed,
  // has no size to tell.
  const ObjectRecord& r = objects[hObject];
  if ((r.isPrivate && !userFunctions(sessions[h].state)) || r.sealedPending) {
    *pulSize = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
  }
  PKCS11ImageWriter w;
  rv = r.object->dumpObject(w);
  *pulSize = rv == CKR_OK ? static_cast<CK_ULONG>(w.out.size()) : CK_UNAVAILABLE_INFORMATION;
  // The image is unsealed and may hold key material, so it is wiped before the memory is released.
  if (!w.out.empty()) memset(w.out.data(), 0, w.out.size());
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                          CK_ULONG ulCount) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!ownObject(h, hObject)) return CKR_OBJECT_HANDLE_INVALID;
  if (!pTemplate || ulCount == 0) return CKR_ARGUMENTS_BAD;
  if (objects[hObject].isPrivate && !userFunctions(sessions[h].state)) return CKR_USER_NOT_LOGGED_IN;
  return objects[hObject].object->getAttributes(pTemplate, ulCount);
}

CK_RV PKCS11CryptoKi::C_SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                          CK_ULONG ulCount) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  // The change is made to the object as the file holds it now.
  FileLock lock(*this, sessions[h].slotID, FileLock::EXCLUSIVE, h);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  if (!ownObject(h, hObject)) return CKR_OBJECT_HANDLE_INVALID;
  ObjectRecord& rec = objects[hObject];
  if (!rec.modifiable) return CKR_ATTRIBUTE_READ_ONLY;
  if (!pTemplate || ulCount == 0) return CKR_ARGUMENTS_BAD;
  rv = accessRules(h, rec.isPrivate, rec.isToken());
  if (rv != CKR_OK) return rv;
  // Changing the empty stand-in of a sealed object would overwrite its image.
  if (rec.sealedPending) return CKR_USER_NOT_LOGGED_IN;
  rv = rec.object->fromTemplate(pTemplate, ulCount);
  // A session object lives only in memory and is finished here; a token object must also be
  // written back.
  if (rv != CKR_OK || !rec.isToken()) return rv;
  const CK_SLOT_ID slot = sessions[h].slotID;
  unsigned int length = 0;
  // Leaves the image, sealed if private, in the shared member block, which WriteOn then writes.
  // Nothing that refills block, such as RefreshMFile, may run in between.
  rv = imageToBlock(hObject, slot, rec.isPrivate, &length);
  if (rv != CKR_OK) return rv;
  std::vector<DirectoryEntry>& dir = headers[slot].directory;
  if (rec.directoryIndex >= dir.size()) return CKR_DEVICE_ERROR;
  // Only the length can differ. If an image grows from 300 to 310 bytes, the entry says 310 and
  // the whole block is rewritten, with zeros after the image.
  dir[rec.directoryIndex].length = length;
  return WriteOn(h, rec.directoryIndex);
}

CK_RV PKCS11CryptoKi::C_FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  // A search finds what the token file holds now: objects other processes
  // made or destroyed since this one last looked.
  FileLock lock(*this, sessions[h].slotID, FileLock::SHARED, h);
  if (lock.timedOut()) return CKR_DEVICE_ERROR;
  SessionRecord& s = sessions[h];
  s.search.clear();
  s.searchValues.clear();
  // searchPos is the state of the search: 0 is none active, 1 to MAX_OBJECTS the next record to
  // look at, MAX_OBJECTS + 1 exhausted. Set to 0 here, it leaves no search active if the template
  // is refused below.
  s.searchPos = 0;
  // The empty template (null with a count of 0) finds every object, as every
  // client expects; a null template with a count is refused.
  if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < ulCount; ++i)
    if (!pTemplate[i].pValue && pTemplate[i].ulValueLen) return CKR_ATTRIBUTE_VALUE_INVALID;
  // The values are copied so that the caller may release its template after this call. The entries
  // in search point into these buffers, so they must stay unchanged until the search ends.
  s.searchValues.resize(ulCount);
  for (CK_ULONG i = 0; i < ulCount; ++i) {
    const CK_ATTRIBUTE& a = pTemplate[i];
    const unsigned char* p = static_cast<const unsigned char*>(a.pValue);
    if (p && a.ulValueLen) s.searchValues[i].assign(p, p + a.ulValueLen);
    CK_ATTRIBUTE copy = {a.type, s.searchValues[i].empty() ? nullptr : s.searchValues[i].data(), a.ulValueLen};
    s.search.push_back(copy);
  }
  s.searchPos = 1;
  return CKR_OK;
}

CK_RV PKCS11CryptoKi::C_FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                                    CK_ULONG_PTR pulObjectCount) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  if (!phObject || ulMaxObjectCount == 0 || !pulObjectCount) return CKR_ARGUMENTS_BAD;
  SessionRecord& s = sessions[h];
  if (s.searchPos == 0) return CKR_OPERATION_NOT_INITIALIZED;
  // Taken afresh on each call, so a logout between two calls hides the private objects not yet
  // returned.
  const bool user = userFunctions(s.state);
  CK_ULONG found = 0;
  CK_ULONG pos = s.searchPos;
  for (; pos <= MAX_OBJECTS; ++pos) {
    ObjectRecord& rec = objects[pos];
    if (!rec.object || rec.slot != s.slotID || (rec.isPrivate && !user)) continue;
    if (!rec.object->matchAttributes(s.search.data(), s.search.size())) continue;
    // Tested after the match, so pos stays on the first match that did not fit. With room for 2
    // and matches at 3, 7 and 9, the first call returns 3 and 7 and stores 9; the next returns 9.
    if (found == ulMaxObjectCount) break;
    phObject[found++] = pos;
  }
  // Past the end the position stays nonzero, so further calls report 0 objects instead of
  // CKR_OPERATION_NOT_INITIALIZED.
  s.searchPos = pos > MAX_OBJECTS ? MAX_OBJECTS + 1 : pos;
  *pulObjectCount = found;
  return CKR_OK;
}

// Also succeeds when no search is active.
CK_RV PKCS11CryptoKi::C_FindObjectsFinal(CK_SESSION_HANDLE h) {
  CK_RV rv = checkSession(h);
  if (rv != CKR_OK) return rv;
  sessions[h].search.clear();
  sessions[h].searchValues.clear();
  sessions[h].searchPos = 0;
  return CKR_OK;
}
