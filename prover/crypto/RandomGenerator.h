// Random sources of the library: key generation, RSA block type 2 padding and
// the software token's random-number function all draw from a RandomGenerator.
#pragma once

class RandomGenerator {
 public:
  RandomGenerator() = default;
  virtual ~RandomGenerator();

  // A new array of 8 random bytes (release with delete[]); null in the base.
  virtual unsigned char* random8();
  // A random signed 32-bit number; 0 in the base.
  virtual int random();
  // A random long; 0 in the base (and in SystemRandomGenerator).
  virtual long lrandom();
  // Fills len bytes of buf; writes nothing in the base.
  virtual void random(unsigned char* buf, unsigned int len);
};

// Every byte comes from the operating system's generator (getrandom(2)). The
// class keeps the interface of the old clock-seeded srand48/mrand48 source,
// whose output could be predicted from the time a key was made.
class SystemRandomGenerator : public RandomGenerator {
 public:
  SystemRandomGenerator() = default;
  ~SystemRandomGenerator() override;

  unsigned char* random8() override;
  int random() override;
  void random(unsigned char* buf, unsigned int len) override;

  // 0 until the first draw of the process, then 0xFF.
  static unsigned char initialized;
};
