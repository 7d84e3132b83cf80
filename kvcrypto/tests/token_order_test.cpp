// The programs' order of calls in reader mode beside a private pcscd: the
// verification library first, then the certificate list before any PIN (reader
// name from PC/SC), the file read by its four-line rule, the card session with
// the chosen certificate's key identifier, login and close.
#include <string>

#include <gtest/gtest.h>

#include "TokenTestSupport.h"
#include "VirtualCard.h"

namespace {

TEST(ProgramOrder, InitListReadSessionLoginFinalize) {
  std::string caDir = orvotest::TempDir().path();
  orvotest::TempDir dir;
  std::string log = dir.file("proVer.log");
  std::string folder = dir.path();
  char logLevel = 0;
  ASSERT_NE(pvInit(&folder[0], &log[0], static_cast<unsigned char>(logLevel), 0, 4), 0);

  // A card of the national services family in the first reader.
  const std::string atr = "3bff1800ff8131fe55006b020902000101434e531031809f01";
  ASSERT_GT(kvtest::vpcdPort(), 0) << "run through tests/peers/pcsc-session.sh";
  kvtest::VirtualCard card(atr);
  char readers[1024] = {};
  long length = 0;
  ASSERT_EQ(kvGetReaderName(readers, &length), 0) << "no PC/SC reader";
  std::string reader = std::string(readers).substr(0, std::string(readers).find('|'));
  ASSERT_EQ(reader, kvtest::kReader) << readers;
  std::string seen;
  ASSERT_EQ(scInserted(reader, seen), 1);
  EXPECT_EQ(seen, atr);

  kvtest::SoftHsmToken token;  // the signer under CKA_ID 01
  // The forwarding module gives every slot the reader's name without its index.
  setenv("KVFWD_SLOT_DESC", "Virtual PCD 00", 1);
  std::string module = KV_TEST_FWD_MODULE;
  std::string list = dir.file("certificatiFromToken.txt");
  ASSERT_EQ(ReadCertLiteNew(&module[0], &reader[0], &list[0]), 0) << std::hex << kvtok::lastCode();
  std::vector<kvtok::ListRecord> records = kvtok::readList(list);
  ASSERT_FALSE(records.empty());
  const kvtok::ListRecord& chosen = records[0];
  EXPECT_EQ(chosen.id, std::string("\x01"));
  EXPECT_EQ(chosen.nonRepudiation, "1");
  EXPECT_EQ(kvtok::pemToDer(chosen.pem), orvotest::readFile(orvotest::pki("signer.der")));

  // The session on the slot the list came from (the forwarding module's ids).
  bool found = false;
  for (int i = 0; i < 4 && !found; ++i) {
    int s = static_cast<int>(0xC0000000u + static_cast<unsigned>(i));
    if (kvOpenSessionLite(module.c_str(), s) != 0) continue;
    char id[] = "\x01";
    char der[] = "DER";
    std::vector<char> out(16384);
    if (kvGiveMeCert(der, id, out.data(), static_cast<long>(out.size())) > 0) found = true;
    else kvFinalize();
  }
  ASSERT_TRUE(found);
  char pin[] = "12345678";
  EXPECT_EQ(kvLogin(pin), 0);
  EXPECT_EQ(kvFinalize(), 0);
  unsetenv("KVFWD_SLOT_DESC");
}

}  // namespace
