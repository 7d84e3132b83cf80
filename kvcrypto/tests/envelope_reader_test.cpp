// The envelope readers of the card library on crafted files: each is refused
// through its error path, as `openssl cms` refuses it, before any token is used.
// The first backup case makes the walk fill the vector that holds the header it
// walks, and run past that vector's first storage (three children in the [0]).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Backup.h"
#include "CmsEnvelope.h"
#include "TestSupport.h"
#include "kvcrypto.h"

namespace {

struct Case {
  const char* name;
  const char* hex;
};

// EnvelopedData ContentInfos the backup reader must refuse.
const Case kBackups[] = {
    {"three empty SEQUENCEs in the [0]", "301306092a864886f70d010703a006300030003000"},
    {"the same in indefinite lengths", "308006092a864886f70d010703a0803000300030000000" "0000"},
    {"nine empty SEQUENCEs in the [0]", "301f06092a864886f70d010703a012300030003000300030003000300030003000"},
    {"an EnvelopedData of three empty SEQUENCEs", "301506092a864886f70d010703a00830063000300030" "00"},
};
// SignedData ContentInfos the signed-envelope reader must refuse.
const Case kSigned[] = {
    {"three empty SEQUENCEs in the [0]", "301306092a864886f70d010702a006300030003000"},
    {"a SignedData of five empty SEQUENCEs", "301906092a864886f70d010702a00c300a30003000300030003000"},
};

std::string opensslVerdict(const std::string& file) {
  return orvotest::run("openssl cms -cmsout -inform DER -in '" + file + "' -out /dev/null", true).status == 0
             ? "read"
             : "refused";
}

TEST(KvEnvelopeReader, CraftedBackupsAreRefusedBeforeTheToken) {
  orvotest::TempDir dir;
  orvotest::Bytes pem = orvotest::readFile(orvotest::pki("ca.pem"));
  std::string certificate(pem.begin(), pem.end());
  ASSERT_FALSE(certificate.empty());
  for (const Case& c : kBackups) {
    SCOPED_TRACE(c.name);
    std::string in = dir.file("in.p7e"), out = dir.file("out.bin");
    orvotest::writeFile(in, orvotest::unhex(c.hex));
    EXPECT_EQ(opensslVerdict(in), "refused");
    EXPECT_EQ(kvDecodeSC(in.c_str(), out.c_str(), "", certificate.data(), static_cast<int>(certificate.size()), "D1"),
              1);
    EXPECT_EQ(static_cast<unsigned long>(kvLastErrno()), 0x90000006ul);
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "no output";
  }
}

TEST(KvEnvelopeReader, CraftedSignedEnvelopesAreRefused) {
  orvotest::TempDir dir;
  for (const Case& c : kSigned) {
    SCOPED_TRACE(c.name);
    std::string in = dir.file("in.p7m");
    orvotest::writeFile(in, orvotest::unhex(c.hex));
    EXPECT_EQ(opensslVerdict(in), "refused");
    kvenv::SignedEnvelope envelope;
    EXPECT_EQ(envelope.read(in.c_str()), kvenv::ReadResult::NotEnvelope);
  }
}

}  // namespace
