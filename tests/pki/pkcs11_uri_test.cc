// Reading PKCS #11 URIs: every attribute, percent-decoding, pin sources and
// every refusal, in one table.
#include "pki/pkcs11_uri.h"

#include <gtest/gtest.h>

#include "base/hex_text.h"

namespace brevick {
namespace {

// Every attribute the URI sets, "name=value" in declaration order.
std::string Rendered(const Pkcs11Uri& uri) {
  std::string text;
  const auto add = [&text](const char* name, const std::optional<std::string>& value) {
    if (value) text += std::string(text.empty() ? "" : " ") + name + "=" + *value;
  };
  add("token", uri.token), add("manufacturer", uri.manufacturer), add("serial", uri.serial);
  add("model", uri.model), add("object", uri.object);
  if (uri.id) add("id", HexText(*uri.id));
  add("type", uri.type);
  if (uri.slotId) add("slot-id", std::to_string(*uri.slotId));
  add("module-path", uri.modulePath), add("module-name", uri.moduleName);
  add("pin-source", uri.pinSource), add("pin-value", uri.pinValue);
  return text;
}

TEST(Pkcs11UriTest, ReadsWhatItUnderstandsAndRefusesTheRest) {
  using E = Pkcs11UriError;
  const struct {
    std::string_view text;
    Pkcs11UriError error;
    std::string expected;  // without error: the attributes set; with one: the detail
  } cases[] = {
      // clang-format off
      {"pkcs11:token=release;manufacturer=SoftHSM%20project;serial=a1b2;model=v2;object=key;id=%01%ff;type=private;slot-id=1234", E::kNone, "token=release manufacturer=SoftHSM project serial=a1b2 model=v2 object=key id=01ff type=private slot-id=1234"},
      {"pkcs11:?module-path=/usr/lib/m.so&module-name=softhsm2&pin-source=file:/run/pin&pin-value=12%2634\n", E::kNone, "module-path=/usr/lib/m.so module-name=softhsm2 pin-source=/run/pin pin-value=12&34"},
      {"  PKCS11:?\r\n", E::kNone, ""},
      {"pkcs11:;;?&&", E::kNone, ""},
      {"pkcs11:object=%3B%3f%25", E::kNone, "object=;?%"},  // separators and percent itself, any case
      {"pkcs11:object=%C5%81%C3%B3d%C5%BA", E::kNone, "object=Łódź"},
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
      {"pkcs11:?module-path=/a&module-path=/b", E::kRepeatedAttribute, "module-path"},
      {"pkcs11:type=secret", E::kBadType, "type=secret"},
      {"pkcs11:type=Private", E::kBadType, "type=Private"},
      {"pkcs11:slot-id=", E::kBadSlotId, "slot-id="},
      {"pkcs11:slot-id=-1", E::kBadSlotId, "slot-id=-1"},
      {"pkcs11:slot-id=99999999999999999999", E::kBadSlotId, "slot-id=99999999999999999999"},
      {"pkcs11:?pin-source=|/bin/pinentry", E::kUnsupportedPinSource, "pin-source=|/bin/pinentry"},
      {"pkcs11:?pin-source=file://vault/pin", E::kUnsupportedPinSource, "pin-source=file://vault/pin"},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Pkcs11UriParse parsed = ParsePkcs11Uri(c.text);
    EXPECT_EQ(c.error, parsed.error);
    EXPECT_EQ(c.expected, c.error == E::kNone ? Rendered(parsed.uri) : parsed.detail);
    EXPECT_EQ(c.error == E::kNone, std::string(Pkcs11UriErrorText(c.error)).empty());
    EXPECT_EQ(c.error != E::kNotPkcs11Uri, LooksLikePkcs11Uri(c.text));
  }
}

}  // namespace
}  // namespace brevick
