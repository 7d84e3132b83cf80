/*
 * Fallbacks for a cipher that overrides nothing: set-up is ignored, both directions return null
 * and the output length is 0.
 */
#include "Cipher.h"

Cipher::~Cipher() = default;
void Cipher::initDecode(Key*, unsigned char) {}
void Cipher::initEncode(Key*, unsigned char) {}
unsigned char* Cipher::encode(const unsigned char*, unsigned long) { return nullptr; }
unsigned char* Cipher::decode(const unsigned char*, unsigned long) { return nullptr; }
unsigned long Cipher::getOutLength(unsigned long) { return 0; }
