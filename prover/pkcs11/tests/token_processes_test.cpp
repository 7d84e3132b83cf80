// One disk-token file used by several processes at once, as a user's programs
// do (a signing program open while a PIN tool runs, a browser beside it): each
// process is a token_actor driven through a pipe, held between its steps. A
// change made in one process holds in every other; the PIN's failure counter is
// the token's, not a process's; objects made at once are all kept; a process
// killed at any moment leaves a token that logs in and signs with its key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TokenTestSupport.h"

extern char** environ;

using namespace tokentest;
using orvotest::Bytes;

namespace {

const char kSoPin[] = "87654321";
const char kUserPin[] = "12345671";
const char kSigned[] = "signed by the token actor";  // what token_actor signs

// A token_actor process on the token files of `base`.
class Actor {
 public:
  explicit Actor(const std::string& base) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "PKCS11SLOT=", 11) != 0) env.push_back(*e);
    env.push_back("PKCS11SLOT=" + base);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TOKEN_ACTOR), nullptr};
    if (posix_spawn(&pid, TOKEN_ACTOR, &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to = in[1];
    from = out[0];
  }
  ~Actor() {
    close(to);
    close(from);
    if (pid <= 0) return;
    // Standard input closed: the actor ends; one in a loop is stopped.
    for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
  }
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  void send(const std::string& line) {
    std::string l = line + "\n";
    if (write(to, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ADD_FAILURE() << "cannot send " << line;
  }
  // The next answer line; "timeout" when none comes within two minutes.
  std::string reply() {
    for (;;) {
      size_t nl = buffered.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return line;
      }
      pollfd p = {from, POLLIN, 0};
      if (poll(&p, 1, 120000) <= 0) return "timeout";
      char b[4096];
      ssize_t n = read(from, b, sizeof b);
      if (n <= 0) return "ended";
      buffered.append(b, static_cast<size_t>(n));
    }
  }
  std::string call(const std::string& line) {
    send(line);
    return reply();
  }
  // The CK_RV of the answer.
  std::string rv(const std::string& line) {
    std::string r = call(line);
    return r.substr(0, r.find(' '));
  }
  void kill9() {
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  pid_t pid = -1;
  int to = -1, from = -1;
  std::string buffered;
};

// A token in slot 1 with the SO PIN and user PIN above, holding the private
// signing key "Firma" (private) and its public key.
struct SharedToken {
  orvotest::TempDir dir;
  std::string base = dir.file("V");
  std::unique_ptr<RsaKey> key = makeRsa(2048);
  SharedToken() {
    Token t;
    t.base = base;
    t.reopen();
    std::string so = kSoPin, user = kUserPin;
    t.ki->C_InitToken(1, reinterpret_cast<CK_UTF8CHAR*>(&so[0]), so.size(), (CK_UTF8CHAR*)"Condiviso");
    CK_SESSION_HANDLE h = t.open(1);
    EXPECT_EQ(rv(t.login(h, so, CKU_SO)), rv(CKR_OK));
    EXPECT_EQ(rv(t.ki->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR*>(&user[0]), user.size())), rv(CKR_OK));
    t.ki->C_Logout(h);
    EXPECT_EQ(rv(t.login(h, user)), rv(CKR_OK));
    Template priv = privateKeyTemplate(*key, true, true), pub = publicKeyTemplate(*key, true);
    priv.text(CKA_LABEL, "Firma");
    pub.text(CKA_LABEL, "Firma");
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(rv(t.ki->C_CreateObject(h, priv.data(), priv.size(), &o)), rv(CKR_OK));
    EXPECT_EQ(rv(t.ki->C_CreateObject(h, pub.data(), pub.size(), &o)), rv(CKR_OK));
    t.ki->C_CloseSession(h);
    t.ki.reset();
    t.base.clear();
  }
  // A fresh process signs; OpenSSL verifies with the key's public half.
  bool signs(Actor& a) {
    std::string r = a.call("sign");
    if (r.rfind("0x0 ", 0) != 0) {
      ADD_FAILURE() << "sign: " << r;
      return false;
    }
    Bytes sig = orvotest::unhex(r.substr(4));
    return opensslVerify(key->pkey, "SHA256", Bytes(kSigned, kSigned + strlen(kSigned)), sig);
  }
};

// What must hold of the token at the end of a row, checked by fresh processes:
// the user PIN logs in (or is locked) and signs with the key, the SO PIN logs
// in and the PINs replaced answer as wrong; after three wrong user PINs the SO
// PIN unblocks the token and the new user PIN signs with the same key.
struct Outcome {
  std::string userPin, soPin, oldUserPin, oldSoPin;
  bool locked = false;
};

void checkToken(SharedToken& t, const Outcome& o) {
  {
    Actor p(t.base);
    ASSERT_EQ(p.rv("open"), "0x0");
    if (o.locked) {
      EXPECT_EQ(p.rv("login user " + o.userPin), rv(CKR_PIN_LOCKED)) << "the lock holds for a new process";
    } else {
      if (!o.oldUserPin.empty()) {
        EXPECT_EQ(p.rv("login user " + o.oldUserPin), rv(CKR_PIN_INCORRECT)) << "the old user PIN";
      }
      ASSERT_EQ(p.rv("login user " + o.userPin), "0x0") << "the user PIN that must work";
      EXPECT_TRUE(t.signs(p)) << "the key signs after the login";
      p.call("logout");
      for (int i = 0; i < 3; ++i) EXPECT_EQ(p.rv("login user 99999999"), rv(CKR_PIN_INCORRECT));
      EXPECT_EQ(p.rv("login user " + o.userPin), rv(CKR_PIN_LOCKED));
    }
    if (!o.oldSoPin.empty()) {
      EXPECT_EQ(p.rv("login so " + o.oldSoPin), rv(CKR_PIN_INCORRECT)) << "the old SO PIN";
    }
    ASSERT_EQ(p.rv("login so " + o.soPin), "0x0") << "the SO PIN that must work";
    EXPECT_EQ(p.rv("initpin 55555555"), "0x0") << "the unblock keeps the private key";
  }
  Actor p(t.base);
  ASSERT_EQ(p.rv("open"), "0x0");
  ASSERT_EQ(p.rv("login user 55555555"), "0x0");
  EXPECT_TRUE(t.signs(p)) << "the key signs after the unblock";
}

// Process A opens the token first and takes its first steps; B, meanwhile,
// changes a PIN or locks it; then A goes on. Each step with the answer it
// must give.
struct Step {
  std::string command, answer;
};
struct Interleaving {
  const char* what;
  std::vector<Step> aBefore, bMeanwhile, aAfter;
  Outcome outcome;
};

TEST(TokenProcesses, EveryChangeHoldsInEveryProcess) {
  const std::string so = kSoPin, user = kUserPin;
  const std::vector<Step> soChange = {{"open", "0x0"}, {"login so " + so, "0x0"}, {"setpin " + so + " 88888888", "0x0"}};
  const std::vector<Step> userChange = {
      {"open", "0x0"}, {"login user " + user, "0x0"}, {"setpin " + user + " 22222222", "0x0"}};
  const Step open = {"open", "0x0"}, info = {"info", ""};
  const std::string incorrect = rv(CKR_PIN_INCORRECT), locked = rv(CKR_PIN_LOCKED);
  const Interleaving rows[] = {
      {"token information read; SO PIN changed; user login",
       {open, info},
       soChange,
       {{"login user " + user, "0x0"}},
       {user, "88888888", "", so}},
      {"user logged in; SO PIN changed; user PIN changed",
       {open, {"login user " + user, "0x0"}},
       soChange,
       {{"setpin " + user + " 33333333", "0x0"}},
       {"33333333", "88888888", user, so}},
      {"SO logged in; SO PIN changed; user PIN set by the SO",
       {open, {"login so " + so, "0x0"}},
       soChange,
       {{"initpin 44444444", "0x0"}},
       {"44444444", "88888888", user, so}},
      {"token information read; user PIN changed; login with the old PIN",
       {open, info},
       userChange,
       {{"login user " + user, incorrect}},
       {"22222222", so, user, ""}},
      {"SO logged in; user PIN changed; SO PIN changed",
       {open, {"login so " + so, "0x0"}},
       userChange,
       {{"setpin " + so + " 88888888", "0x0"}},
       {"22222222", "88888888", user, so}},
      {"user logged in; three wrong PINs; user PIN changed",
       {open, {"login user " + user, "0x0"}},
       {open, {"login user 99999999", incorrect}, {"login user 99999999", incorrect}, {"login user 99999999", incorrect}},
       {{"setpin " + user + " 66666666", locked}},
       {user, so, "", "", true}},
  };
  for (const Interleaving& row : rows) {
    SCOPED_TRACE(row.what);
    SharedToken t;
    {
      Actor a(t.base), b(t.base);
      auto play = [](Actor& who, const std::vector<Step>& steps, const char* name) {
        for (const Step& s : steps) {
          std::string got = who.call(s.command);
          if (!s.answer.empty()) {
            EXPECT_EQ(got.substr(0, got.find(' ')), s.answer) << name << ": " << s.command;
          }
        }
      };
      play(a, row.aBefore, "A");
      play(b, row.bMeanwhile, "B");
      play(a, row.aAfter, "A");
    }
    checkToken(t, row.outcome);
  }
}

// A token file from before the SO kept a copy of the master key: an SO login
// prepares a new key with its copy sealed under the SO PIN it logged in with.
// When another process changes the SO PIN meanwhile, that copy no longer fits
// the SO block: the user PIN is not set (the SO's login is void), so the user's
// key stays and the new SO PIN goes on working.
TEST(TokenProcesses, NoCopyIsSealedForAnSoPinReplacedElsewhere) {
  SharedToken t;
  Bytes file = orvotest::readFile(t.base + "01");
  std::fill(file.begin() + 1808, file.begin() + 1808 + 56, 0);
  orvotest::writeFile(t.base + "01", file);
  {
    Actor a(t.base), b(t.base);
    ASSERT_EQ(a.rv("open"), "0x0");
    ASSERT_EQ(a.rv("login so " + std::string(kSoPin)), "0x0");
    ASSERT_EQ(b.rv("open"), "0x0");
    ASSERT_EQ(b.rv("login so " + std::string(kSoPin)), "0x0");
    ASSERT_EQ(b.rv("setpin " + std::string(kSoPin) + " 88888888"), "0x0");
    EXPECT_EQ(a.rv("initpin 44444444"), rv(CKR_USER_NOT_LOGGED_IN));
  }
  Actor p(t.base);
  ASSERT_EQ(p.rv("open"), "0x0");
  EXPECT_EQ(p.rv("login so " + std::string(kSoPin)), rv(CKR_PIN_INCORRECT));
  EXPECT_EQ(p.rv("login so 88888888"), "0x0");
  p.call("logout");
  EXPECT_EQ(p.rv("login user 44444444"), rv(CKR_PIN_INCORRECT));
  ASSERT_EQ(p.rv("login user " + std::string(kUserPin)), "0x0");
  EXPECT_TRUE(t.signs(p)) << "the user's key is the one it was";
}

// Ten processes that each looked at the token: three wrong PINs in all lock it.
TEST(TokenProcesses, WrongPinsCountForTheToken) {
  SharedToken t;
  std::vector<std::unique_ptr<Actor>> actors;
  for (int i = 0; i < 10; ++i) {
    actors.emplace_back(new Actor(t.base));
    ASSERT_EQ(actors.back()->rv("open"), "0x0");
    ASSERT_EQ(actors.back()->rv("info"), "0x0");
  }
  for (auto& a : actors)
    for (int i = 0; i < 3; ++i) a->send("login user 99999999");
  int incorrect = 0, lockedAnswers = 0;
  for (auto& a : actors)
    for (int i = 0; i < 3; ++i) {
      std::string r = a->reply();
      r = r.substr(0, r.find(' '));
      if (r == rv(CKR_PIN_INCORRECT))
        ++incorrect;
      else if (r == rv(CKR_PIN_LOCKED))
        ++lockedAnswers;
      else
        ADD_FAILURE() << "a wrong PIN answered " << r;
    }
  EXPECT_EQ(incorrect, 3) << "wrong PINs answered as wrong before the lock";
  EXPECT_EQ(lockedAnswers, 27);
  Actor fresh(t.base);
  ASSERT_EQ(fresh.rv("open"), "0x0");
  EXPECT_EQ(fresh.rv("login user " + std::string(kUserPin)), rv(CKR_PIN_LOCKED));
  std::string r = fresh.call("info");
  EXPECT_NE(strtoul(r.substr(r.find(' ') + 1).c_str(), nullptr, 16) & CKF_USER_PIN_LOCKED, 0u) << r;
}

// Two processes making and destroying 18 objects each at the same time, round
// after round: every object is kept, and each process finds the other's, also
// after the other changed them.
TEST(TokenProcesses, ObjectsMadeAtOnceAreAllKept) {
  SharedToken t;
  Actor a(t.base), b(t.base);
  ASSERT_EQ(a.rv("open"), "0x0");
  ASSERT_EQ(b.rv("open"), "0x0");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string pa = "A" + std::to_string(round), pb = "B" + std::to_string(round);
    a.send("create " + pa + " 18");
    b.send("create " + pb + " 18");
    EXPECT_EQ(a.reply(), "0x0 18");
    EXPECT_EQ(b.reply(), "0x0 18");
    EXPECT_EQ(a.call("count " + pb), "0x0 18") << "A finds what B made";
    EXPECT_EQ(b.call("count " + pa), "0x0 18") << "B finds what A made";
    {
      Actor fresh(t.base);
      ASSERT_EQ(fresh.rv("open"), "0x0");
      EXPECT_EQ(fresh.call("count " + pa), "0x0 18");
      EXPECT_EQ(fresh.call("count " + pb), "0x0 18");
    }
    if (round == 0) {
      // Objects changed elsewhere are found as they are now.
      EXPECT_EQ(b.call("relabel " + pa + " C"), "0x0 18");
      EXPECT_EQ(a.call("count C"), "0x0 18") << "A finds its objects under the labels B gave them";
      EXPECT_EQ(a.call("count " + pa), "0x0 0");
      EXPECT_EQ(b.call("relabel C " + pa), "0x0 18");
    }
    a.send("destroy " + pa);
    b.send("destroy " + pb);
    EXPECT_EQ(a.reply(), "0x0 18");
    EXPECT_EQ(b.reply(), "0x0 18");
    EXPECT_EQ(a.call("count " + pb), "0x0 0") << "A no longer finds what B destroyed";
  }
  ASSERT_EQ(a.rv("login user " + std::string(kUserPin)), "0x0");
  EXPECT_TRUE(t.signs(a)) << "the key made before is untouched";
}

// A process killed at a random moment of a login, a PIN change, an unblock, a
// key generation or an object's creation, while another makes and destroys
// objects on the same file: a new process, working beside the other one (so a
// lock the killed process held would stop it), logs in with the PIN before or
// after the change and signs with the original key.
TEST(TokenProcesses, KilledProcessLeavesAUsableToken) {
  const std::string user = kUserPin, so = kSoPin;
  struct Case {
    const char* what;
    std::vector<std::string> before;  // the victim's steps before its loop
    std::string loop;
    std::vector<std::string> pins;  // user PINs of which one must work
  };
  const Case cases[] = {
      {"login", {}, "loop login " + user, {user}},
      {"PIN change", {}, "loop setpin " + user + " 22222222", {user, "22222222"}},
      {"unblock", {}, "loop unblock " + so + " " + user, {user}},
      {"key generation", {"login user " + user}, "loop genkey", {user}},
      {"object creation", {}, "loop create K", {user}},
  };
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedToken t;
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Actor other(t.base);
      {
        Actor victim(t.base);
        ASSERT_EQ(other.rv("open"), "0x0");
        ASSERT_EQ(victim.rv("open"), "0x0");
        for (const std::string& s : c.before) ASSERT_EQ(victim.rv(s), "0x0") << s;
        ASSERT_EQ(other.call("loop create W"), "0x0 looping");
        ASSERT_EQ(victim.call(c.loop), "0x0 looping");
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        victim.kill9();
      }
      Actor p(t.base);
      ASSERT_EQ(p.rv("open"), "0x0");
      std::string pin;
      for (const std::string& candidate : c.pins) {
        std::string r = p.rv("login user " + candidate);
        if (r == "0x0") {
          pin = candidate;
          break;
        }
        ASSERT_EQ(r, rv(CKR_PIN_INCORRECT)) << "login with " << candidate;
      }
      ASSERT_FALSE(pin.empty()) << "neither the old nor the new PIN logs in";
      EXPECT_TRUE(t.signs(p)) << "the original key signs";
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
      other.kill9();
      // What the killed loops left goes, so the next round has room.
      p.call("destroy K");
      p.call("destroy W");
      p.call("purge Loop");
    }
  }
}

// A lock held elsewhere and never let go: the call fails after a few seconds
// instead of waiting for ever, and works once the lock is gone.
TEST(TokenProcesses, ALockNeverFreedIsAnError) {
  SharedToken t;
  const std::string file = t.base + "01";
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  Actor a(t.base);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(a.rv("info"), rv(CKR_DEVICE_ERROR));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "the call gives up";
  close(fd);
  EXPECT_EQ(a.rv("info"), "0x0");
  EXPECT_EQ(a.rv("open"), "0x0");
  EXPECT_EQ(a.rv("login user " + std::string(kUserPin)), "0x0");
  EXPECT_TRUE(t.signs(a));
}

}  // namespace
