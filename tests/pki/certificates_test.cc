// Certificates: stores (where they are, which one a name opens, which files
// count and which keys can sign, the subject match), the uses and validity a
// signer needs, how a field reads in the listing and in the verify report, and
// certificate files as every reader loads them; and the PKCS #11 URIs by which
// a store's key file names a key on a token.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/hex_text.h"
#include "base/utf8.h"
#include "pki/cert_store.h"
#include "pki/certificate_file.h"
#include "pki/pkcs11_uri.h"
#include "pki/revocation.h"
#include "pki/trust.h"
#include "tests/support/bytes.h"
#include "tests/support/signing_certs.h"

namespace brevick::testing {
namespace {

TEST(CertStoreTest, ARelativeXdgDataHomeIsIgnoredForTheHomeDirectory) {
  const TempDir home;
  const ScopedEnv homeVariable("HOME", home.Path().string());
  const ScopedEnv dataHome("XDG_DATA_HOME", "relative/dir");
  EXPECT_EQ(home.Path().string() + "/.local/share/brevick/certstores", CertStoresDirectory());
}

TEST(CertStoreTest, OpensByExactNameFirstThenIgnoringAsciiCase) {
  const StoreHome home;
  home.AddFile("MY", "a.pem", PemOf(MakeCertificate(TestRsaKey(0), {{"CN", "In MY"}}).get()));
  home.AddFile("my", "a.pem", PemOf(MakeCertificate(TestRsaKey(0), {{"CN", "In my"}}).get()));
  home.AddStore("\xC3\x84rger");
  const std::pair<std::wstring, std::wstring> cases[] = {
      // clang-format off
      {L"MY", L"In MY"},
      {L"my", L"In my"},
      {L"My", L"In MY"},     // no exact match: the first in byte order
      {L"\u00E4rger", L""},  // only ASCII letters fold; empty: the store does not open
      {L"", L""},
      {L"..", L""},
      {L"MY/..", L""},
  };
  // clang-format on
  for (const auto& [name, subject] : cases) {
    const std::optional<CertStore> store = CertStore::Open(name);
    EXPECT_EQ(subject, store ? SubjectText(store->Certificates().at(0).certificate.get()) : L"");
  }
}

TEST(CertStoreTest, ReadsCertificateFilesInNameOrderWithTheirUsableKeysAndPassesOverTheRest) {
  const StoreHome home;
  EVP_PKEY* key = TestRsaKey(0);
  auto pem = [&](const char* name) { return PemOf(MakeCertificate(key, {{"CN", name}}).get()); };
  auto der = [&](const char* name) { return DerOf(MakeCertificate(key, {{"CN", name}}).get()); };
  // A file, and what the store lists for it: the certificate and its key, or
  // why it has none; null: not listed.
  const std::tuple<const char*, std::string, const char*> files[] = {
      // clang-format off
      {"A.CER", der("upper"), "upper: no private key (no file A.key)"},
      {"b.p12", Pkcs12Of(MakeCertificate(key, {{"CN", "p12"}}).get(), key), "p12: key"},
      {"c.pem", pem("inline") + PemOf(key), "inline: key"},
      {"d.crt", der("keyfile"), "keyfile: key"},
      {"d.key", PemOf(key), nullptr},
      {"e.cer", pem("encrypted"), "encrypted: the private key is encrypted"},
      {"e.key", PemOf(key, "secret"), nullptr},
      {"f.pem", pem("foreign") + PemOf(TestRsaKey(1)), "foreign: the private key does not match the certificate"},
      {"g.txt", pem("not a certificate file name"), nullptr},
      {"h.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n", nullptr},
      {"k.cer", der("trailing bytes") + "x", nullptr},
      {"n.cer", der("on a token"), "on a token: token release object signing-key"},
      {"n.key", "\n  pkcs11:token=release;object=signing-key?module-path=/m.so\r\nsecond line\n", nullptr},
      {"o.cer", der("bad URI"), "bad URI: o.key: a PKCS #11 URI attribute that is not understood: 'colour'"},
      {"o.key", "pkcs11:token=release;colour=blue\n", nullptr},
      {"q.cer", der("junk key"), "junk key: the key file q.key holds no readable private key"},
      {"q.key", "junk", nullptr},
      {"r.cer", pem("EC key") + PemOf(MakeEcKey().get()), "EC key: the private key is not an RSA key"},
  };
  // clang-format on
  std::vector<std::string> expected, listed;
  for (const auto& [name, bytes, listedAs] : files) {
    home.AddFile("S", name, bytes);
    if (listedAs != nullptr) expected.emplace_back(listedAs);
  }
  std::filesystem::create_directories(home.StoresDirectory() / "S" / "l.pem");
  ASSERT_EQ(0, mkfifo((home.StoresDirectory() / "S" / "m.pem").c_str(), 0600));  // must not block
  for (const StoredCertificate& stored : CertStore::Open(L"S")->Certificates()) {
    std::string where = stored.privateKey ? "key" : ToUtf8(KeyProblemText(stored.keyStatus));
    if (stored.tokenKey)
      where = "token " + *stored.tokenKey->token + " object " + *stored.tokenKey->object;
    listed.push_back(ToUtf8(SubjectText(stored.certificate.get())) + ": " + where);
  }
  EXPECT_EQ(expected, listed);
}

TEST(CertStoreTest, ContainsIgnoringCase) {
  EXPECT_TRUE(ContainsIgnoringCase(L"DE, Acme GmbH, Release", L"acme gmbh"));
  // Latin-1, Latin Extended-A, Cyrillic and Greek letters fold too.
  EXPECT_TRUE(ContainsIgnoringCase(L"J\u00FCrgen \u0141\u017A", L"\u00DCRGEN \u0142\u0179"));
  EXPECT_TRUE(ContainsIgnoringCase(L"\u0418\u0432 \u03A3\u03C9", L"\u0438\u0412 \u03C3\u03A9"));
  EXPECT_FALSE(ContainsIgnoringCase(L"Acme", L"Acme Ltd"));
  EXPECT_TRUE(ContainsIgnoringCase(L"", L""));
}

TEST(CertificateInfoTest, UsesAndValidityDecideWhetherACertificateMaySign) {
  // Key usage alone, then with code signing required, then validity.
  const std::pair<CertSpec, std::string> cases[] = {
      // clang-format off
      {{}, "||"},
      {{.extendedKeyUsage = "anyExtendedKeyUsage"}, "||"},
      {{.extendedKeyUsage = "serverAuth"}, "|its extended key usage does not allow code signing|"},
      {{.keyUsage = "keyEncipherment", .extendedKeyUsage = "codeSigning"}, "its key usage does not allow digital signatures|its key usage does not allow digital signatures|"},
      {{.notBeforeDays = -30, .notAfterDays = -1}, "||certificate has expired"},
      {{.notBeforeDays = 1, .notAfterDays = 30}, "||certificate is not yet valid"},
  };
  // clang-format on
  for (const auto& [shape, problems] : cases) {
    const X509Ptr cert = MakeCertificate(TestRsaKey(0), {{"CN", "Signer"}}, shape);
    EXPECT_EQ(problems, std::string(SigningUsageText(CheckSigningUsage(cert.get(), false))) + "|" +
                            SigningUsageText(CheckSigningUsage(cert.get(), true)) + "|" +
                            ValidityProblem(cert.get()));
  }
}

TEST(CertificateInfoTest, FieldsReadAsTheListingAndTheReportShowThemAndThumbprintsAsPasted) {
  const X509Ptr cert = MakeCertificate(TestRsaKey(0), {{"CN", "Signer"}});
  const EvpPkeyPtr ec = MakeEcKey();
  const std::pair<std::string, std::string> cases[] = {
      // clang-format off
      {KeyDescription(ec.get(), KeyStyle::kListing) + " / " + KeyDescription(ec.get(), KeyStyle::kReport), "EC prime256v1 256 bits / EC 256"},
      {std::string(CertificateFileResultText(PkiFileResult::kEmpty)) + " / " + CrlFileResultText(PkiFileResult::kEmpty), "holds no certificate / holds no CRL"},
      {TimeText(nullptr, TimeStyle::kListing) + " / " + TimeText(nullptr, TimeStyle::kRfc3339), "(unreadable) / "},
      {HexText(ParseThumbprint(ThumbprintText(Thumbprint(cert.get(), ThumbprintKind::kSha256))).value_or(Bytes(""))), Sha256Thumbprint(cert.get())},
      {HexText(ParseThumbprint(L"AB:cd ef\t01" + std::wstring(32, L'0')).value_or(Bytes(""))), "abcdef01" + std::string(32, '0')},  // any case, colons, blanks, tabs
      {HexText(ParseThumbprint(std::wstring(63, L'a')).value_or(Bytes(""))), ""},
      {HexText(ParseThumbprint(L"0x" + std::wstring(40, L'0')).value_or(Bytes(""))), ""},
  };
  // clang-format on
  for (const auto& [actual, expected] : cases) EXPECT_EQ(expected, actual);
}

TEST(CertificateFileTest, ReadsEveryPemCertificateOrOneDerAndRefusesAFileWithABrokenBlock) {
  const X509Ptr a = MakeCertificate(TestRsaKey(0), {{"CN", "a"}});
  const X509Ptr b = MakeCertificate(TestRsaKey(1), {{"CN", "b"}});
  // clang-format off
  const struct { std::string bytes; PkiFileResult certificates, crls; std::size_t count; } cases[] = {
      {PemOf(a.get()) + "text between\n" + PemOf(TestRsaKey(0)) + PemOf(b.get()), PkiFileResult::kOk, PkiFileResult::kEmpty, 2},
      {DerOf(a.get()), PkiFileResult::kOk, PkiFileResult::kCannotDecode, 1},
      {DerOf(a.get()) + "x", PkiFileResult::kCannotDecode, PkiFileResult::kCannotDecode, 0},
      {PemOf(a.get()) + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + PemOf(b.get()), PkiFileResult::kCannotDecode, PkiFileResult::kEmpty, 0},
      {"", PkiFileResult::kEmpty, PkiFileResult::kEmpty, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    std::vector<X509Ptr> certificates;
    std::vector<X509CrlPtr> crls;
    EXPECT_EQ(c.certificates, DecodeCertificates(Bytes(c.bytes), certificates));
    EXPECT_EQ(c.count, certificates.size());
    EXPECT_EQ(c.crls, DecodeCrls(Bytes(c.bytes), crls));
  }
}

TEST(RevocationTest, ALoneSelfSignedLeafStillNeedsACrlFromItsIssuer) {
  const X509Ptr leaf = MakeCertificate(TestRsaKey(0), {{"CN", "Alone"}});
  X509* const anchors[] = {leaf.get()};
  const std::vector<RevocationFinding> findings =
      CheckRevocation({leaf.get(), {}, anchors, {}, false, true});
  EXPECT_EQ("no CRL from CN=Alone for CN=Alone", findings.size() == 1 ? findings[0].problem : "");
}

// Every attribute the URI sets, "name=value" in declaration order.
std::string Rendered(const Pkcs11Uri& uri) {
  std::string text;
  const auto add = [&text](const char* name, const std::optional<std::string>& value) {
    if (value) text += std::string(text.empty() ? "" : " ") + name + "=" + *value;
  };
  add("token", uri.token), add("manufacturer", uri.manufacturer), add("serial", uri.serial);
  add("model", uri.model), add("object", uri.object), add("type", uri.type);
  if (uri.id) add("id", HexText(*uri.id));
  if (uri.slotId) add("slot-id", std::to_string(*uri.slotId));
  add("module-path", uri.modulePath), add("module-name", uri.moduleName);
  add("pin-source", uri.pinSource), add("pin-value", uri.pinValue);
  return text;
}

TEST(Pkcs11UriTest, ReadsWhatItUnderstandsAndRefusesTheRest) {
  using E = Pkcs11UriError;
  // `expected`: without error, the attributes set; with one, the detail.
  // clang-format off
  const struct { std::string_view text; Pkcs11UriError error; std::string expected; } cases[] = {
      {"pkcs11:token=release;manufacturer=SoftHSM%20project;serial=a1b2;model=v2;object=key;id=%01%ff;type=private;slot-id=1234", E::kNone, "token=release manufacturer=SoftHSM project serial=a1b2 model=v2 object=key type=private id=01ff slot-id=1234"},
      {"pkcs11:?module-path=/usr/lib/m.so&module-name=softhsm2&pin-source=file:/run/pin&pin-value=12%2634\n", E::kNone, "module-path=/usr/lib/m.so module-name=softhsm2 pin-source=/run/pin pin-value=12&34"},
      {"  PKCS11:?\r\n", E::kNone, ""},
      {"pkcs11:;;?&&", E::kNone, ""},
      {"pkcs11:object=%3B%3f%25", E::kNone, "object=;?%"},  // separators and percent itself, any case
      {"pkcs11:object=a=b", E::kNone, "object=a=b"},  // the first "=" ends the name
      {"pkcs11:?pin-source=file:///run/pin", E::kNone, "pin-source=/run/pin"},
      {"pkcs11:?pin-source=file://localhost/run/pin", E::kNone, "pin-source=/run/pin"},
      {"pkcs11:?pin-source=FILE:/run/my%20pin", E::kNone, "pin-source=/run/my pin"},
      {"pkcs11:?pin-source=/run/pin", E::kNone, "pin-source=/run/pin"},
      {"pkcs11:?pin-source=file:pin.txt", E::kNone, "pin-source=pin.txt"},  // relative to the working directory
      {"-----BEGIN PRIVATE KEY-----", E::kNotPkcs11Uri, "-----BEGIN PRIVATE KEY-----"},
      {"pkcs11:object=a%2", E::kBadPercentEncoding, "object=a%2"},
      {"pkcs11:object=a%zz", E::kBadPercentEncoding, "object=a%zz"},
      {"pkcs11:token", E::kMissingEquals, "token"},
      {"pkcs11:label=x", E::kUnknownAttribute, "label"},
      {"pkcs11:module-path=/lib/m.so", E::kUnknownAttribute, "module-path"},  // a query attribute in the path
      {"pkcs11:?token=release", E::kUnknownAttribute, "token"},  // and the other way round
      {"pkcs11:token=a;token=b", E::kRepeatedAttribute, "token"},
      {"pkcs11:type=secret", E::kBadType, "type=secret"},
      {"pkcs11:slot-id=", E::kBadSlotId, "slot-id="},
      {"pkcs11:slot-id=-1", E::kBadSlotId, "slot-id=-1"},
      {"pkcs11:slot-id=99999999999999999999", E::kBadSlotId, "slot-id=99999999999999999999"},
      {"pkcs11:?pin-source=|/bin/pinentry", E::kUnsupportedPinSource, "pin-source=|/bin/pinentry"},
      {"pkcs11:?pin-source=file://vault/pin", E::kUnsupportedPinSource, "pin-source=file://vault/pin"},
  };
  // clang-format on
  for (const auto& c : cases) {
    const Pkcs11UriParse parsed = ParsePkcs11Uri(c.text);
    EXPECT_EQ(c.error, parsed.error) << c.text;
    EXPECT_EQ(c.expected, c.error == E::kNone ? Rendered(parsed.uri) : parsed.detail);
    EXPECT_EQ(c.error == E::kNone, std::string(Pkcs11UriErrorText(c.error)).empty());
    EXPECT_EQ(c.error != E::kNotPkcs11Uri, LooksLikePkcs11Uri(c.text));
  }
}

}  // namespace
}  // namespace brevick::testing
