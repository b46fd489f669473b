// Reading PKCS #11 URIs: attributes, percent-decoding and every refusal.
#include "pki/pkcs11_uri.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

namespace brevick {
namespace {

using testing::Bytes;

TEST(Pkcs11UriTest, ReadsEveryAttribute) {
  const Pkcs11UriParse parsed = ParsePkcs11Uri(
      "pkcs11:token=release;manufacturer=SoftHSM%20project;serial=a1b2;model=SoftHSM%20v2;"
      "object=signing-key;id=%01%ff;type=private;slot-id=1234"
      "?module-path=/usr/lib/softhsm/libsofthsm2.so&module-name=softhsm2"
      "&pin-source=file:/run/secrets/pin&pin-value=12%2634\n");
  ASSERT_EQ(Pkcs11UriError::kNone, parsed.error) << parsed.detail;
  const Pkcs11Uri& uri = parsed.uri;
  EXPECT_EQ("release", uri.token);
  EXPECT_EQ("SoftHSM project", uri.manufacturer);
  EXPECT_EQ("a1b2", uri.serial);
  EXPECT_EQ("SoftHSM v2", uri.model);
  EXPECT_EQ("signing-key", uri.object);
  EXPECT_EQ(Bytes("\x01\xff"), uri.id);
  EXPECT_EQ("private", uri.type);
  EXPECT_EQ(1234UL, uri.slotId);
  EXPECT_EQ("/usr/lib/softhsm/libsofthsm2.so", uri.modulePath);
  EXPECT_EQ("softhsm2", uri.moduleName);
  EXPECT_EQ("/run/secrets/pin", uri.pinSource);
  EXPECT_EQ("12&34", uri.pinValue);  // a separator, percent-encoded, is data
}

TEST(Pkcs11UriTest, AbsentAttributesStayAbsent) {
  const struct {
    std::string_view text;
  } cases[] = {{"pkcs11:"}, {"PKCS11:"}, {"  pkcs11:?\r\n"}, {"pkcs11:;;?&&"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Pkcs11UriParse parsed = ParsePkcs11Uri(c.text);
    ASSERT_EQ(Pkcs11UriError::kNone, parsed.error);
    EXPECT_FALSE(parsed.uri.token || parsed.uri.object || parsed.uri.id || parsed.uri.slotId ||
                 parsed.uri.modulePath || parsed.uri.pinSource || parsed.uri.pinValue);
  }
}

TEST(Pkcs11UriTest, DecodesValues) {
  const struct {
    std::string_view text;
    std::string object;
  } cases[] = {
      {"pkcs11:object=a%20b", "a b"},
      {"pkcs11:object=%3B%3f%25", ";?%"},             // separators and percent itself, any case
      {"pkcs11:object=%C5%81%C3%B3d%C5%BA", "Łódź"},  // UTF-8 bytes
      {"pkcs11:object=", ""},                         // empty is a value: only the empty label
      {"pkcs11:object=a=b", "a=b"},                   // the first "=" ends the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Pkcs11UriParse parsed = ParsePkcs11Uri(c.text);
    ASSERT_EQ(Pkcs11UriError::kNone, parsed.error) << parsed.detail;
    EXPECT_EQ(c.object, parsed.uri.object);
  }
}

TEST(Pkcs11UriTest, PinSourceNamesALocalFile) {
  const struct {
    std::string_view source;
    std::string path;
  } cases[] = {
      {"file:/run/pin", "/run/pin"},
      {"file:///run/pin", "/run/pin"},
      {"file://localhost/run/pin", "/run/pin"},
      {"FILE:/run/pin", "/run/pin"},
      {"/run/pin", "/run/pin"},
      {"file:pin.txt", "pin.txt"},  // relative to the working directory
      {"file:/run/my%20pin", "/run/my pin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const Pkcs11UriParse parsed =
        ParsePkcs11Uri("pkcs11:token=t?pin-source=" + std::string(c.source));
    ASSERT_EQ(Pkcs11UriError::kNone, parsed.error) << parsed.detail;
    EXPECT_EQ(c.path, parsed.uri.pinSource);
  }
}

TEST(Pkcs11UriTest, RefusesWhatItCannotReadFaithfully) {
  const struct {
    std::string_view text;
    Pkcs11UriError error;
    std::string detail;
  } cases[] = {
      // clang-format off
      {"-----BEGIN PRIVATE KEY-----", Pkcs11UriError::kNotPkcs11Uri, "-----BEGIN PRIVATE KEY-----"},
      {"pkcs11", Pkcs11UriError::kNotPkcs11Uri, "pkcs11"},
      {"pkcs11:object=a%2", Pkcs11UriError::kBadPercentEncoding, "object=a%2"},
      {"pkcs11:object=a%zz", Pkcs11UriError::kBadPercentEncoding, "object=a%zz"},
      {"pkcs11:object=%", Pkcs11UriError::kBadPercentEncoding, "object=%"},
      {"pkcs11:token", Pkcs11UriError::kMissingEquals, "token"},
      {"pkcs11:?pin-value", Pkcs11UriError::kMissingEquals, "pin-value"},
      {"pkcs11:label=x", Pkcs11UriError::kUnknownAttribute, "label"},
      {"pkcs11:x-vendor=1", Pkcs11UriError::kUnknownAttribute, "x-vendor"},
      // Path attributes belong before "?", query attributes after it.
      {"pkcs11:module-path=/lib/m.so", Pkcs11UriError::kUnknownAttribute, "module-path"},
      {"pkcs11:?token=release", Pkcs11UriError::kUnknownAttribute, "token"},
      {"pkcs11:token=a;token=b", Pkcs11UriError::kRepeatedAttribute, "token"},
      {"pkcs11:?module-path=/a&module-path=/b", Pkcs11UriError::kRepeatedAttribute, "module-path"},
      {"pkcs11:type=secret", Pkcs11UriError::kBadType, "type=secret"},
      {"pkcs11:type=Private", Pkcs11UriError::kBadType, "type=Private"},
      {"pkcs11:slot-id=", Pkcs11UriError::kBadSlotId, "slot-id="},
      {"pkcs11:slot-id=-1", Pkcs11UriError::kBadSlotId, "slot-id=-1"},
      {"pkcs11:slot-id=0x10", Pkcs11UriError::kBadSlotId, "slot-id=0x10"},
      {"pkcs11:slot-id=99999999999999999999", Pkcs11UriError::kBadSlotId, "slot-id=99999999999999999999"},
      {"pkcs11:?pin-source=|/bin/pinentry", Pkcs11UriError::kUnsupportedPinSource, "pin-source=|/bin/pinentry"},
      {"pkcs11:?pin-source=file://vault/pin", Pkcs11UriError::kUnsupportedPinSource, "pin-source=file://vault/pin"},
      {"pkcs11:?pin-source=https://x/pin", Pkcs11UriError::kUnsupportedPinSource, "pin-source=https://x/pin"},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Pkcs11UriParse parsed = ParsePkcs11Uri(c.text);
    EXPECT_EQ(c.error, parsed.error);
    EXPECT_EQ(c.detail, parsed.detail);
    EXPECT_NE(std::string(), Pkcs11UriErrorText(c.error));
  }
}

TEST(Pkcs11UriTest, TellsAUriFromAPemKey) {
  EXPECT_TRUE(LooksLikePkcs11Uri("pkcs11:token=a"));
  EXPECT_TRUE(LooksLikePkcs11Uri("\n  Pkcs11:"));
  EXPECT_FALSE(LooksLikePkcs11Uri("-----BEGIN RSA PRIVATE KEY-----\npkcs11:"));
  EXPECT_FALSE(LooksLikePkcs11Uri("pkcs11"));
  EXPECT_FALSE(LooksLikePkcs11Uri(""));
}

}  // namespace
}  // namespace brevick
