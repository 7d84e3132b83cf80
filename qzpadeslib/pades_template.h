// The built-in template document (a PDF in memory) from which the signature
// field, its appearance forms and the signature dictionary are copied.
#pragma once

extern const unsigned char pades_adv[];
extern const unsigned int pades_adv_len;
