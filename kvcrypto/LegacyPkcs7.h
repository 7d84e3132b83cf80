// The library's PKCS#7 and PKCS#12 routines of the older interface: PKCS#7
// SignedData around a signature value the caller computed, signing a file with
// the key of a PKCS#12 file, unpacking a PKCS#7 file with a certificate listing,
// PKCS#7 attribute helpers and the PKCS#12 listing routines.
#pragma once

#include <openssl/bio.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#ifndef KV_EXPORT
#define KV_EXPORT __attribute__((visibility("default")))
#endif

// 0 / -1. digestName exactly "SHA1": SHA-1; any other name: RIPEMD-160.
KV_EXPORT int packPkcs7bis(const unsigned char* signature, int signatureLength, const char* certificatePem,
                           int certificateLength, const char* inPath, const char* digestName, const char* outPath);
KV_EXPORT int packPkcs7Detached(const unsigned char* signature, int signatureLength, const char* certificatePem,
                                int certificateLength, const char* digestName, const char* outPath);
KV_EXPORT int dopackPkcs7(const unsigned char* signature, int signatureLength, const unsigned char* content,
                          long contentLength, const char* outPath, X509* signer);
// 1 filled, 0 failure; the key is not used.
KV_EXPORT int kvPKCS7_SIGNER_INFO_set(PKCS7_SIGNER_INFO* si, X509* cert, EVP_PKEY* key, const EVP_MD* md,
                                      const unsigned char* signature, int signatureLength);
KV_EXPORT int iPKCS7_SIGNER_INFO_set(PKCS7_SIGNER_INFO* si, X509* cert, EVP_PKEY* key, const EVP_MD* md,
                                     const unsigned char* signature, int signatureLength);
KV_EXPORT int kvSignp12(const char* p12Path, const char* password, const char* inPath, const char* outPath);
// Writes the content to contentOut and, when listing is given, the certificate
// listing into it (the caller's buffer must hold it whole), adding its size to
// *listingLength. 0; -1 with the code set; 0x90000004 without an input path,
// 0x90000003 when a file cannot be opened.
KV_EXPORT int kvPKCS7UnPack(const char* inPath, const char* contentOut, char* listing, long* listingLength);
// Always 1.
KV_EXPORT int add_signed_time(PKCS7_SIGNER_INFO* si);
KV_EXPORT int xadd_signed_time(PKCS7_SIGNER_INFO* si);
KV_EXPORT int kvadd_attribute(STACK_OF(X509_ATTRIBUTE) * *list, int nid, int type, void* value);
KV_EXPORT int kvPKCS7_add_attribute(PKCS7_SIGNER_INFO* si, int nid, int type, void* value);
// PKCS#12 listing; options: 1 no keys, 2 no certificates, 4 decode the PBE
// parameters, 8 only certificates with a local key id, 0x10 only without. 1 / 0.
KV_EXPORT int dump_certs_keys_p12(BIO* out, PKCS12* p12, const char* password, int passwordLength, int options,
                                  char* pemPassphrase);
KV_EXPORT int dump_certs_pkeys_bags(BIO* out, const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password,
                                    int passwordLength, int options, char* pemPassphrase);
KV_EXPORT int dump_certs_pkeys_bag(BIO* out, const PKCS12_SAFEBAG* bag, const char* password, int passwordLength,
                                   int options, char* pemPassphrase);
KV_EXPORT int dump_cert_text(BIO* out, X509* cert);
KV_EXPORT int alg_print(BIO* out, const X509_ALGOR* algorithm);
