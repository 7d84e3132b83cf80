// Result codes of the verification engine (5120 to 5234) with their Italian
// texts, and the numbers and texts of its informational log lines (4614 to
// 4726). One table for every checking class of the library: the text of a code
// is the entry at code minus 5120, so only codes of that range have a text.
#pragma once

namespace resultcodes {

// The verifier's "no error" value, as its 64-bit code and as getErrorCode gives it.
const unsigned long NO_ERROR = 0xFFFFFFFFul;
const unsigned long FIRST = 5120;
const unsigned long LAST = 5234;
const unsigned int COUNT = 115;

// The codes the document verifier and the API layer set or write themselves.
enum Code : unsigned long {
  INTERNAL_ERROR = 5120,
  UNREADABLE_FILE = 5122,
  NOT_AN_ENVELOPE = 5123,
  NO_SIGNED_DATA = 5124,
  OUTPUT_FILE = 5139,
  CRL_CACHE_UPDATE = 5151,
  MIME_DETACHED = 5152,
  CRL_CACHE_SAVE = 5155,
  NO_TIME_STAMP_TOKEN = 5169,
  SERVER_UNREACHABLE = 5174,
  OUT_OF_MEMORY = 5183,
  UNKNOWN_FORMAT = 5184,
  NOT_X509 = 5185,
  NO_DOCUMENT = 5193,
  CA_LIST_ADD = 5195,
  SIGNATURE_NOT_VERIFIED = 5200,
  TIME_STAMP_NOT_VERIFIED = 5201,
  NOT_ALL_SIGNATURES = 5203,
  NOT_XML = 5204,
  NO_PDF_SIGNATURE = 5208,
  BAD_VERIFICATION_TIME = 5226,
  ENVELOPE_NOT_COMPLIANT = 5228,
  // An XML document or its transforms past a bound of the reader: the
  // XPath work of the document, its size, the nesting of its elements, the
  // attributes of one element, the expansion of its entities.
  XPATH_TOO_COSTLY = 5230,
  XML_TOO_LARGE = 5231,
  XML_TOO_DEEP = 5232,
  XML_TOO_MANY_ATTRIBUTES = 5233,
  XML_ENTITIES_TOO_LARGE = 5234,
};

// Informational log numbers used by the document verifier and the API layer.
enum LogNumber : unsigned int {
  LOG_INPUT_FILE = 4616,
  LOG_ALL_VERIFIED = 4622,
  LOG_EXTRACTED = 4624,
  LOG_DOCUMENT = 4657,
  LOG_DIGESTS_BEGIN = 4690,
  LOG_DIGESTS_END = 4691,
};

// The text of a result code, or null outside 5120..5234.
const char* text(unsigned long code);
// The text of a log line number (4614..4726), or null when the number is not used.
const char* logText(unsigned int number);

}  // namespace resultcodes
