/*
 * Neutral defaults for the key interface: copies come back null, encoders write nothing and
 * decoders report success without reading, so a concrete key overrides what it supports.
 */
#include "Key.h"

Key::~Key() = default;
unsigned char Key::isBEREncoded() const { return 0xFF; }
unsigned char* Key::getKey() const { return nullptr; }
unsigned int Key::getKeyLen() const { return 0; }
Key* Key::clone() const { return nullptr; }
void Key::wrapPEM(Buffer*) const {}
unsigned int Key::getPEMLength(Buffer*) const { return 1; }
unsigned char Key::unwrapPEM(Buffer*) { return 1; }
void Key::wrapASN1(Buffer*) const {}
unsigned int Key::getWrapLength(Buffer*) const { return 1; }
unsigned char Key::unwrapASN1(Buffer*) { return 1; }
