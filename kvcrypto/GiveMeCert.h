// One certificate of the open token, found by its CKA_ID.
#pragma once

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// The certificate whose CKA_ID is the identifier text, read from the session of
// the open token (no login needed), into out as DER or, when format is exactly
// "PEM", as PEM text with a terminating zero. Returns the length written (DER
// bytes or PEM characters); -1 with the last error set: 1080 no module, 1070 no
// token in the slot, a PKCS#11 code, 0x9000004C no such certificate,
// 0x9000003D the certificate does not fit outSize bytes, 0x90000021 an
// identifier of 64 characters or more.
KV_EXPORT int kvGiveMeCert(char* format, char* id, char* out, long outSize);
