// The SASL mechanisms against the published vectors, their readiness and the order in which
// they are tried, the one-time-password parts (MD4, folding, six words, challenges).
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/base64.h"
#include "mail/digest.h"
#include "mail/md4.h"
#include "mail/otp.h"
#include "mail/otp_dictionary.h"
#include "mail/sasl.h"

namespace ruv::mail {
namespace {

// Plays SASL exchanges against known answers, without a server. Mechanism builds the whole list
// for a user and password and hands out the one with the wanted name. Vectors supplies the rows,
// and the first test runs them as a client would: Start, then Respond for each challenge, then one
// challenge too many, which must get no answer. The other tests cover MD4, the word list,
// malformed challenges, the challenge parsers and the try order. An exchange takes a new mechanism
// and calls Start before Respond.
std::unique_ptr<SaslMechanism> Mechanism(std::string_view name, const std::string& user,
                                         const std::string& password) {
  auto list = CreateSaslMechanisms(std::make_shared<SaslCredentials>(user, password));
  // Moving the match out of the list keeps it alive when the list and the other mechanisms are
  // destroyed on return.
  for (auto& m : list)
    if (m->Name() == name) return std::move(m);
  // The ASSERT macros need a function returning void, so the failure is recorded here and the null
  // result lets the caller's own ASSERT_TRUE stop the test.
  ADD_FAILURE() << "no mechanism " << name;
  return nullptr;
}

// One exchange: the client's first message (nothing when the server speaks first), then the
// answer to each challenge.
struct VectorRow {
  const char* source;
  const char* mechanism;
  std::string user, password;
  // No value means the server speaks first, which is not the same as an empty first message; the
  // test compares the optionals, so it tells the two apart.
  std::optional<std::string> initial;
  std::vector<std::string> challenges;
  // Entry i answers challenge i. The test takes its index from the challenges, so this list must
  // not be shorter.
  std::vector<std::string> responses;
  std::string base64 = "";  // of the last client message, when the source gives it
};

// Built from a count and a character, because a string made from the literal "\0" would be empty.
std::string Nul() { return std::string(1, '\0'); }

// Collects the exchanges and, while doing so, checks the six-word form of each table value, so a
// wrong word list shows up as a failure of the test that calls this.
std::vector<VectorRow> Vectors() {
  // The two OTP rows differ in one word: with "ext" in the challenge the answer carries the prefix
  // "hex:", without it the bare digits are sent. PLAIN has no challenges, since its first message
  // already says everything.
  std::vector<VectorRow> rows = {
      {"RFC 2195", "CRAM-MD5", "tim", "tanstaaftanstaaf", std::nullopt,
       {"<1896.697170952@postoffice.reston.mci.net>"},
       {"tim b913a602c7eda7a495b4e6e7334d3890"},
       "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"},
      {"CRAM-SHA1 (RFC 2195 form)", "CRAM-SHA1", "tim", "tanstaaftanstaaf", std::nullopt,
       {"<1896.697170952@postoffice.reston.mci.net>"},
       {"tim 8cb10ed0a8b764ab0e05125dd6eaa295f19b5943"}},
      {"RFC 4616", "PLAIN", "user", "secret", Nul() + "user" + Nul() + "secret", {}, {},
       "AHVzZXIAc2VjcmV0"},
      {"RFC 2444", "OTP", "user", "This is a test.", Nul() + "user",
       {"otp-md5 499 ke1234 ext"}, {"hex:5bf075d9959d036f"}},
      {"RFC 2444 without ext", "OTP", "user", "This is a test.", Nul() + "user",
       {"otp-md5 499 ke1234"}, {"5bf075d9959d036f"}},
      {"LOGIN", "LOGIN", "user", "secret", std::nullopt, {"Username:", "Password:"},
       {"user", "secret"}},
  };
  // hex and words spell the same 64-bit value. Six words of 11 bits make 66 bits; the two left
  // over are a checksum.
  struct Rfc2289 {
    OtpAlgorithm algorithm;
    const char *passphrase, *seed;
    unsigned count;
    const char *hex, *words;
  };
  // RFC 2289 Appendix C.
  const Rfc2289 appendixC[] = {
      {OtpAlgorithm::Md4, "This is a test.", "TeSt", 0, "D185 4218 EBBB 0B51", "ROME MUG FRED SCAN LIVE LACE"},
      {OtpAlgorithm::Md4, "This is a test.", "TeSt", 1, "6347 3EF0 1CD0 B444", "CARD SAD MINI RYE COL KIN"},
      {OtpAlgorithm::Md4, "This is a test.", "TeSt", 99, "C5E6 1277 6E6C 237A", "NOTE OUT IBIS SINK NAVE MODE"},
      {OtpAlgorithm::Md4, "AbCdEfGhIjK", "alpha1", 0, "5007 6F47 EB1A DE4E", "AWAY SEN ROOK SALT LICE MAP"},
      {OtpAlgorithm::Md4, "AbCdEfGhIjK", "alpha1", 1, "65D2 0D19 49B5 F7AB", "CHEW GRIM WU HANG BUCK SAID"},
      {OtpAlgorithm::Md4, "AbCdEfGhIjK", "alpha1", 99, "D150 C82C CE6F 62D1", "ROIL FREE COG HUNK WAIT COCA"},
      {OtpAlgorithm::Md4, "OTP's are good", "correct", 0, "849C 79D4 F6F5 5388", "FOOL STEM DONE TOOL BECK NILE"},
      {OtpAlgorithm::Md4, "OTP's are good", "correct", 1, "8C09 92FB 2508 47B1", "GIST AMOS MOOT AIDS FOOD SEEM"},
      {OtpAlgorithm::Md4, "OTP's are good", "correct", 99, "3F3B F4B4 145F D74B", "TAG SLOW NOV MIN WOOL KENO"},
      {OtpAlgorithm::Md5, "This is a test.", "TeSt", 0, "9E87 6134 D904 99DD", "INCH SEA ANNE LONG AHEM TOUR"},
      {OtpAlgorithm::Md5, "This is a test.", "TeSt", 1, "7965 E054 36F5 029F", "EASE OIL FUM CURE AWRY AVIS"},
      {OtpAlgorithm::Md5, "This is a test.", "TeSt", 99, "50FE 1962 C496 5880", "BAIL TUFT BITS GANG CHEF THY"},
      {OtpAlgorithm::Md5, "AbCdEfGhIjK", "alpha1", 0, "8706 6DD9 644B F206", "FULL PEW DOWN ONCE MORT ARC"},
      {OtpAlgorithm::Md5, "AbCdEfGhIjK", "alpha1", 1, "7CD3 4C10 40AD D14B", "FACT HOOF AT FIST SITE KENT"},
      {OtpAlgorithm::Md5, "AbCdEfGhIjK", "alpha1", 99, "5AA3 7A81 F212 146C", "BODE HOP JAKE STOW JUT RAP"},
      {OtpAlgorithm::Md5, "OTP's are good", "correct", 0, "F205 7539 43DE 4CF9", "ULAN NEW ARMY FUSE SUIT EYED"},
      {OtpAlgorithm::Md5, "OTP's are good", "correct", 1, "DDCD AC95 6F23 4937", "SKIM CULT LOB SLAM POE HOWL"},
      {OtpAlgorithm::Md5, "OTP's are good", "correct", 99, "B203 E28F A525 BE47", "LONG IVY JULY AJAR BOND LEE"},
      {OtpAlgorithm::Sha1, "This is a test.", "TeSt", 0, "BB9E 6AE1 979D 8FF4", "MILT VARY MAST OK SEES WENT"},
      {OtpAlgorithm::Sha1, "This is a test.", "TeSt", 1, "63D9 3663 9734 385B", "CART OTTO HIVE ODE VAT NUT"},
      {OtpAlgorithm::Sha1, "This is a test.", "TeSt", 99, "87FE C776 8B73 CCF9", "GAFF WAIT SKID GIG SKY EYED"},
      {OtpAlgorithm::Sha1, "AbCdEfGhIjK", "alpha1", 0, "AD85 F658 EBE3 83C9", "LEST OR HEEL SCOT ROB SUIT"},
      {OtpAlgorithm::Sha1, "AbCdEfGhIjK", "alpha1", 1, "D07C E229 B5CF 119B", "RITE TAKE GELD COST TUNE RECK"},
      {OtpAlgorithm::Sha1, "AbCdEfGhIjK", "alpha1", 99, "27BC 7103 5AAF 3DC6", "MAY STAR TIN LYON VEDA STAN"},
      {OtpAlgorithm::Sha1, "OTP's are good", "correct", 0, "D51F 3E99 BF8E 6F0B", "RUST WELT KICK FELL TAIL FRAU"},
      {OtpAlgorithm::Sha1, "OTP's are good", "correct", 1, "82AE B52D 9437 74E4", "FLIT DOSE ALSO MEW DRUM DEFY"},
      {OtpAlgorithm::Sha1, "OTP's are good", "correct", 99, "4F29 6A74 FE15 67EC", "AURA ALOE HURL WING BERG WAIT"},
  };
  for (const auto& v : appendixC) {
    std::string hex;
    // Turns the printed form into what the client sends: "9E87 6134 D904 99DD" becomes
    // "9e876134d90499dd". The cast matters because tolower is undefined for negative values.
    for (const char* c = v.hex; *c; ++c)
      if (*c != ' ') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    // An MD4 entry yields two exchanges, this one and the OTP one below, so the 27 entries add 36
    // rows. SKEY opens with the bare user name, whereas OTP puts a zero byte before it.
    if (v.algorithm == OtpAlgorithm::Md4) {
      // SKEY is the MD4 form, answered in six words.
      rows.push_back({"RFC 2289 C", "SKEY", "user", v.passphrase, "user",
                      {std::to_string(v.count) + " " + v.seed}, {v.words}});
    }
    const char* alg = v.algorithm == OtpAlgorithm::Md4   ? "otp-md4"
                      : v.algorithm == OtpAlgorithm::Md5 ? "otp-md5"
                                                         : "otp-sha1";
    rows.push_back({"RFC 2289 C", "OTP", "user", v.passphrase, Nul() + "user",
                    {std::string(alg) + " " + std::to_string(v.count) + " " + v.seed + " ext"},
                    {"hex:" + hex}});
    // The six-word form of the same value.
    EXPECT_EQ(OtpSixWords(OtpCompute(v.algorithm, v.passphrase, v.seed, v.count)), v.words)
        << v.passphrase << " " << v.seed << " " << v.count;
  }
  return rows;
}

TEST(SaslVectors, EveryMechanismAnswersAsPublished) {
  for (const VectorRow& row : Vectors()) {
    // All rows fail on the same source lines, so the trace is what tells them apart in the output.
    SCOPED_TRACE(std::string(row.source) + " " + row.mechanism + " " +
                 (row.challenges.empty() ? "" : row.challenges[0]));
    auto m = Mechanism(row.mechanism, row.user, row.password);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->Ready());
    auto initial = m->Start();
    EXPECT_EQ(initial, row.initial);
    // Holds the latest client message for the base64 check. For PLAIN that stays the first
    // message, as the loop below has nothing to do.
    std::string last = initial.value_or("");
    for (size_t i = 0; i < row.challenges.size(); ++i) {
      auto response = m->Respond(row.challenges[i]);
      // Stops the test here, because the next line reads the answer and an empty optional has
      // none.
      ASSERT_TRUE(response) << "no answer to " << row.challenges[i];
      EXPECT_EQ(*response, row.responses[i]);
      last = *response;
    }
    if (!row.base64.empty()) {
      EXPECT_EQ(Base64Encode(last), row.base64);
    }
    // Nothing more to say after the exchange: a further challenge is cancelled.
    EXPECT_FALSE(m->Respond("one more"));
  }
}

TEST(SaslVectors, Md4AsRfc1320) {
  // MD4 adds at least nine bytes of padding and length. The row of 62 characters thus comes to 71
  // and spills into a second 64-byte block, and the row of 80 digits fills one block and continues
  // in the next.
  const std::pair<std::string, std::string> rows[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& [input, digest] : rows) EXPECT_EQ(ToHex(Md4(input)), digest) << input;
  // Lengths around the padding boundary (55, 56, 63, 64 bytes) against OpenSSL-independent
  // chaining: MD4 of a 64-byte block differs from MD4 of its first 63 bytes.
  EXPECT_NE(ToHex(Md4(std::string(64, 'x'))), ToHex(Md4(std::string(63, 'x'))));
  // With 55 bytes the padding just fits, 55 + 9 = 64, while 56 bytes need a second block.
  EXPECT_NE(ToHex(Md4(std::string(56, 'x'))), ToHex(Md4(std::string(55, 'x'))));
}

// The position of a word is its meaning: it stands for an 11-bit number. A word missing or out of
// place would still give six valid words, but for another value.
TEST(SaslVectors, DictionaryIsTheRfcList) {
  // 571 words of one to three letters, then 1477 of four, each part in alphabetical order.
  EXPECT_EQ(kOtpWords.front(), "A");
  EXPECT_EQ(kOtpWords[570], "YOU");
  EXPECT_EQ(kOtpWords[571], "ABED");
  EXPECT_EQ(kOtpWords.back(), "YOKE");
  for (size_t i = 0; i < kOtpWords.size(); ++i) {
    // Compares two truth values, so it fails both for a short word in the second part and for a
    // four-letter word in the first.
    EXPECT_EQ(kOtpWords[i].size() == 4, i >= 571) << kOtpWords[i];
    EXPECT_TRUE(std::all_of(kOtpWords[i].begin(), kOtpWords[i].end(),
                            [](char c) { return c >= 'A' && c <= 'Z'; }))
        << kOtpWords[i];
  }
  // The parts are checked separately because the list as a whole is not sorted: "YOU" comes
  // directly before "ABED".
  EXPECT_TRUE(std::is_sorted(kOtpWords.begin(), kOtpWords.begin() + 571));
  EXPECT_TRUE(std::is_sorted(kOtpWords.begin() + 571, kOtpWords.end()));
}

// Challenges a mechanism must not answer: the exchange is then cancelled with "*".
TEST(SaslVectors, MalformedChallengesAreNotAnswered) {
  // Most OTP and SKEY rows break one rule of an otherwise good challenge: an unknown algorithm, a
  // sign or letter in the number, an underscore in the seed, a seed of 18 characters, surplus
  // words, or "extended" in place of "ext". The very large numbers are refused as well, since the
  // work grows by one hash for each count.
  const std::pair<const char*, const char*> rows[] = {
      {"OTP", ""},
      {"OTP", "otp-md5 499"},
      {"OTP", "otp-sha256 499 ke1234 ext"},
      {"OTP", "otp-md5 -1 ke1234 ext"},
      {"OTP", "otp-md5 49x ke1234 ext"},
      {"OTP", "otp-md5 499 ke_1234 ext"},
      {"OTP", "otp-md5 499 seedoverseventeen1 ext"},
      {"OTP", "otp-md5 99999999 ke1234 ext"},
      {"OTP", "otp-md5 499 ke1234 ext surplus"},
      {"OTP", "otp-md5 499 ke1234 extended"},
      {"SKEY", ""},
      {"SKEY", "95"},
      {"SKEY", "95 Qa58308 extra"},
      {"SKEY", "x95 Qa58308"},
      {"SKEY", "100001 Qa58308"},
      {"CRAM-MD5", ""},
      {"CRAM-SHA1", ""},
  };
  for (const auto& [name, challenge] : rows) {
    auto m = Mechanism(name, "user", "secret");
    ASSERT_TRUE(m);
    // The exchange is begun properly, so that a refusal is due to the challenge and not to a
    // skipped first step.
    m->Start();
    EXPECT_FALSE(m->Respond(challenge)) << name << " answered \"" << challenge << "\"";
  }
}

TEST(SaslVectors, ChallengeParsing) {
  auto otp = ParseOtpChallenge("otp-sha1 9999 AValidSeed ext");
  ASSERT_TRUE(otp);
  EXPECT_EQ(otp->algorithm, OtpAlgorithm::Sha1);
  EXPECT_EQ(otp->sequence, 9999u);
  EXPECT_EQ(otp->seed, "AValidSeed");
  EXPECT_TRUE(otp->extended);
  // An SKEY challenge names no algorithm, so the parser has to fill in MD4 itself. In both forms
  // the seed keeps the case in which it was sent.
  auto skey = ParseSkeyChallenge("95 Qa58308");
  ASSERT_TRUE(skey);
  EXPECT_EQ(skey->algorithm, OtpAlgorithm::Md4);
  EXPECT_EQ(skey->sequence, 95u);
  EXPECT_EQ(skey->seed, "Qa58308");
}

// Which mechanisms are tried, in which order, for what the server names and the credentials.
struct OrderRow {
  std::string user, password;
  std::vector<std::string> serverNames;
  std::vector<std::string> expected;
};

// The server's own order has no influence: LOGIN, PLAIN, CRAM-MD5 is tried as PLAIN, LOGIN,
// CRAM-MD5. Names match in any case. Without a user name only SKEY and CRAM-MD5 count as ready,
// and ANONYMOUS and EXTERNAL are in the list but not tried in any row.
TEST(SaslOrder, FromTheEndOfTheListAmongNamedAndReady) {
  const OrderRow rows[] = {
      {"u", "p", {"LOGIN", "PLAIN", "CRAM-MD5"}, {"PLAIN", "LOGIN", "CRAM-MD5"}},
      {"u", "p", {"CRAM-MD5"}, {"CRAM-MD5"}},
      {"u", "p", {"plain", "cram-sha1"}, {"PLAIN", "CRAM-SHA1"}},
      {"u", "p",
       {"CRAM-SHA1", "CRAM-MD5", "SKEY", "OTP", "ANONYMOUS", "EXTERNAL", "LOGIN", "PLAIN"},
       {"PLAIN", "LOGIN", "OTP", "SKEY", "CRAM-MD5", "CRAM-SHA1"}},
      {"", "p",
       {"CRAM-SHA1", "CRAM-MD5", "SKEY", "OTP", "ANONYMOUS", "EXTERNAL", "LOGIN", "PLAIN"},
       {"SKEY", "CRAM-MD5"}},
      {"", "p", {"PLAIN", "LOGIN", "OTP", "CRAM-SHA1"}, {}},
      {"u", "p", {"ANONYMOUS", "EXTERNAL"}, {}},
      {"u", "p", {"GSSAPI", "XOAUTH2", "NTLM"}, {}},
      {"u", "p", {}, {}},
  };
  for (const auto& row : rows) {
    auto list = CreateSaslMechanisms(std::make_shared<SaslCredentials>(row.user, row.password));
    std::vector<std::string> names;
    for (const auto& m : list) names.emplace_back(m->Name());
    // Pins the order of creation, because the try order is this list read backwards. Moving an
    // entry here changes which mechanism a server sees first.
    EXPECT_EQ(names, (std::vector<std::string>{"CRAM-SHA1", "CRAM-MD5", "SKEY", "OTP",
                                               "ANONYMOUS", "EXTERNAL", "LOGIN", "PLAIN"}));
    std::vector<std::string> order;
    // These are plain pointers to mechanisms that list owns, so list has to outlive the loop.
    for (auto* m : SaslTryOrder(list, row.serverNames)) order.emplace_back(m->Name());
    EXPECT_EQ(order, row.expected) << "user \"" << row.user << "\"";
  }
}

}  // namespace
}  // namespace ruv::mail
