// X.509 AlgorithmIdentifier: SEQUENCE { algorithm OBJECT IDENTIFIER,
// parameters ANY OPTIONAL }. The parameters are held as an AlgorithmParameter
// object chosen by the OID when decoding; a flag keeps whether the parameters
// field is written at all, so that absent and NULL parameters both round-trip.
#pragma once

#include "Vector.h"

class Buffer;
class OID;
class AlgorithmParameter;

class AlgorithmIdentifier {
 public:
  AlgorithmIdentifier();
  explicit AlgorithmIdentifier(const char* oid);
  explicit AlgorithmIdentifier(const OID* oid);
  AlgorithmIdentifier(const char* oid, unsigned char useParameters);
  AlgorithmIdentifier(const OID* oid, unsigned char useParameters);
  ~AlgorithmIdentifier();
  AlgorithmIdentifier(const AlgorithmIdentifier&) = delete;
  AlgorithmIdentifier& operator=(const AlgorithmIdentifier&) = delete;
  AlgorithmIdentifier* clone() const;

  // Replace the algorithm (null clears); the flag becomes 0xFF or the one given.
  void setAlgorithm(const char* oid);
  void setAlgorithm(const OID* oid);
  void setAlgorithm(const char* oid, unsigned char useParameters);
  void setAlgorithm(const OID* oid, unsigned char useParameters);
  char* getAlgorithm() const;     // new dotted text or null
  OID* getAlgorithmOID() const;   // clone or null
  const OID* _getAlgorithmOID() const { return algorithm; }

  // Stores a clone (null: no object); the flag becomes 0xFF.
  void setParameters(const AlgorithmParameter* p);
  AlgorithmParameter* getParameters() const;  // clone or null
  AlgorithmParameter* _getParameters() const { return parameters; }
  // 0xFF: the parameters field is written (the object, or NULL without one);
  // any other value: omitted.
  void setUseParameters(unsigned char u) { useParameters = u; }
  unsigned char getUseParameters() const { return useParameters; }

  // Compare the algorithm OIDs only.
  bool isEqual(const char* oid) const;
  bool isEqual(const OID* oid) const;
  bool isEqual(const AlgorithmIdentifier* other) const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  void wrapASN1(unsigned char tag, Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);
  unsigned char unwrapASN1(unsigned char tag, Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;

  OID* algorithm;
  AlgorithmParameter* parameters;
  unsigned char useParameters;
};

// SEQUENCE OF AlgorithmIdentifier.
class AlgorithmIdentifierList {
 public:
  AlgorithmIdentifierList() = default;
  explicit AlgorithmIdentifierList(const AlgorithmIdentifier* a);
  explicit AlgorithmIdentifierList(const char* oid);
  AlgorithmIdentifierList(const char* oid, unsigned char useParameters);
  explicit AlgorithmIdentifierList(const OID* oid);
  AlgorithmIdentifierList(const OID* oid, unsigned char useParameters);
  ~AlgorithmIdentifierList();
  AlgorithmIdentifierList(const AlgorithmIdentifierList&) = delete;
  AlgorithmIdentifierList& operator=(const AlgorithmIdentifierList&) = delete;
  AlgorithmIdentifierList* clone() const;

  void addAlgorithm(const AlgorithmIdentifier* a);  // stores a clone
  void addAlgorithm(const char* oid);
  void addAlgorithm(const char* oid, unsigned char useParameters);
  void addAlgorithm(const OID* oid);
  void addAlgorithm(const OID* oid, unsigned char useParameters);
  AlgorithmIdentifier* getAlgorithm(int i) const;   // clone or null
  AlgorithmIdentifier* _getAlgorithm(int i) const;
  int getCount() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 protected:
  unsigned int contentLength(Buffer* b) const;
  Vector items;
};

// SET OF AlgorithmIdentifier (CMS digestAlgorithms), written in stored order;
// read in the definite and the indefinite form.
class AlgorithmIdentifierSet {
 public:
  AlgorithmIdentifierSet() = default;
  explicit AlgorithmIdentifierSet(const AlgorithmIdentifier* a);
  ~AlgorithmIdentifierSet();
  AlgorithmIdentifierSet(const AlgorithmIdentifierSet&) = delete;
  AlgorithmIdentifierSet& operator=(const AlgorithmIdentifierSet&) = delete;
  AlgorithmIdentifierSet* clone() const;

  void addAlgorithm(const AlgorithmIdentifier* a);
  AlgorithmIdentifier* getAlgorithm(int i) const;
  AlgorithmIdentifier* _getAlgorithm(int i) const;
  int getCount() const;

  unsigned int getWrapLength(Buffer* b) const;
  void wrapASN1(Buffer* b) const;
  unsigned char unwrapASN1(Buffer* b);

 private:
  unsigned int contentLength(Buffer* b) const;
  Vector items;
};
