// Which signed manifests the launcher believes, with signatures made by the
// openssl command line and the test keys the build makes.
#include <gtest/gtest.h>

#include <functional>

#include "common/base64.hpp"
#include "support/files.hpp"
#include "support/openssl_signing.hpp"
#include "support/temp_dir.hpp"
#include "version_check/release_trust.hpp"
#include "version_check/signature_file.hpp"
#include "version_check/signed_metadata.hpp"
#include "support/param_name.hpp"

namespace vdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Signatures cover these exact bytes, including the line breaks and the final newline.
// Reformatting the text is harmless only because the signatures are made afresh from it in each
// test.
const std::string MANIFEST = "{\n  \"version\": \"1.0\",\n  \"platforms\": {},\n  \"serial\": 42\n}\n";

// Gives each test its own directory, a manifest file to sign and the public keys to build in. A
// test may append to pems_, and the position there is the key's number in error messages.
class ReleaseTrustTest : public ::testing::Test {
protected:
    // The manifest must be on disk because the openssl command line signs a file, while
    // check_signature is given the same text from memory. Only "first" and "second" are built in;
    // "stranger" signs in some tests but is left out here.
    ReleaseTrustTest() {
        manifest_ = work_ / "version.json";
        test::write_file(manifest_, MANIFEST);
        for (const char* name : {"first", "second"}) pems_.push_back(test::read_file(test::test_public_key(name)));
    }

    // Reads pems_ at the time of the call, so a test that needs another key appends it before
    // calling. The views point into those strings, which therefore must not change while from_pems
    // runs.
    ReleaseTrust built_in(std::size_t threshold = 1) const {
        std::vector<std::string_view> views(pems_.begin(), pems_.end());
        return ReleaseTrust::from_pems(views, threshold);
    }
    // Each call goes through the same version.json.sig, so the content is returned as a string:
    // by_first in a test below stays usable after a later call has signed with another key. The
    // order of the names is the order of the signatures.
    std::string signature_file_by(const std::vector<std::string>& names) const {
        test::write_openssl_signature_file(manifest_, names);
        return test::read_file(fs::path(manifest_.string() + ".sig"));
    }

    test::TempDir work_;
    fs::path manifest_;
    std::vector<std::string> pems_;
};

TEST_F(ReleaseTrustTest, AcceptsASignatureByAnyBuiltInKey) {
    const ReleaseTrust trust = built_in();
    ASSERT_TRUE(trust.enabled());
    struct Case {
        std::vector<std::string> signers;
        std::string accepted_by;
    };
    // With a threshold of 1 the first valid signature settles it: a file signed by "first" and
    // "second" reports "first" alone. A stranger's signature ahead of a good one is passed over
    // and does not refuse the file.
    const Case cases[] = {
        {{"first"}, "first"}, {{"second"}, "second"}, {{"stranger", "second"}, "second"}, {{"first", "second"}, "first"}};
    for (const auto& c : cases) {
        auto checked = trust.check_signature(MANIFEST, signature_file_by(c.signers));
        ASSERT_TRUE(checked) << c.signers.front() << ": " << checked.error();
        EXPECT_EQ(*checked, std::vector<std::string>{test::openssl_key_id(c.accepted_by)});
    }
}

TEST_F(ReleaseTrustTest, RefusesWhatNoBuiltInKeyVouchesFor) {
    const ReleaseTrust trust = built_in();
    const std::string by_first = signature_file_by({"first"});
    const auto entries = parse_signature_file(by_first);
    ASSERT_TRUE(entries);
    // A real signature over the same manifest, only by a key that is not built in. Put under the
    // id of "first" below, it shows that the id alone proves nothing: the signature has to verify
    // with that key.
    const std::string stranger_sig = (*parse_signature_file(signature_file_by({"stranger"})))[0].sig;
    struct Case {
        std::string name;
        std::string manifest;
        std::string signature_file;
    };
    std::string changed = MANIFEST;
    // Turns serial 42 into 43. The text stays valid JSON of the same length, so only the signature
    // can give the change away.
    changed[changed.find("42") + 1] = '3';
    // A readable signature file without one good signature gives the same error in all six cases,
    // even when its list is empty or an entry is not base64. Dropping the manifest's last newline
    // is enough to fail.
    const Case cases[] = {
        {"a changed manifest", changed, by_first},
        {"a trailing newline less", MANIFEST.substr(0, MANIFEST.size() - 1), by_first},
        {"a key not built in", MANIFEST, signature_file_by({"stranger"})},
        {"a stranger's signature under a trusted key id",
         MANIFEST, render_signature_file({{(*entries)[0].keyid, stranger_sig}})},
        {"a signature that is not base64", MANIFEST, render_signature_file({{(*entries)[0].keyid, "!!"}})},
        {"no signatures", MANIFEST, render_signature_file({})},
    };
    for (const auto& c : cases) {
        auto checked = trust.check_signature(c.manifest, c.signature_file);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), "no valid signature by a trusted key") << c.name;
    }
    // These files lack the expected structure, so the error says they are unreadable, not that no
    // trusted key signed. The last one has an entry with a keyid but no sig.
    for (const char* broken : {"", "[]", "{\"signatures\": {}}", "{\"signatures\": [{\"keyid\": \"a\"}]}"}) {
        auto checked = trust.check_signature(MANIFEST, broken);
        ASSERT_FALSE(checked) << broken;
        EXPECT_TRUE(checked.error().starts_with("unreadable signature file: ")) << checked.error();
    }
}

// The file is signed by "first", which is built in and usable, and is refused all the same: one
// bad built-in key stops the whole check.
TEST_F(ReleaseTrustTest, AnUnusableBuiltInKeyRefusesEverythingInsteadOfCheckingNothing) {
    const fs::path ec_key = work_ / "ec.pub";
    test::run_openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                       (work_ / "ec.key").string()});
    test::run_openssl({"pkey", "-in", (work_ / "ec.key").string(), "-pubout", "-out", ec_key.string()});
    // Appended after "first" and "second", hence "key 3" in the error: the keys are numbered from
    // 1.
    pems_.push_back(test::read_file(ec_key));
    const ReleaseTrust trust = built_in();
    // Still enabled, so a caller that asks this first does not mistake a broken key for having no
    // keys.
    EXPECT_TRUE(trust.enabled());
    auto checked = trust.check_signature(MANIFEST, signature_file_by({"first"}));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "built-in release key 3 is unusable: Cannot read public key: not an Ed25519 key");
}

// Built with "first", "second" and "third" and a threshold of 2: each
// signature file against what it must give, the signers in the file's order
// or the reason.
struct ThresholdCase {
    std::string name;
    // In the order in which they sign, which is also the order of the entries in the file; a name
    // may stand twice.
    std::vector<std::string> signers;
    std::vector<std::string> accepted_by;  // empty: refused with `reason`
    std::string reason;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, beside the one from ReleaseTrustTest.
class ReleaseThresholdTest : public ReleaseTrustTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ReleaseThresholdTest, NeedsSignaturesByTwoDistinctBuiltInKeys) {
    const ThresholdCase& c = GetParam();
    // Has to come before built_in(2), which reads the list as it is at that moment.
    pems_.push_back(test::read_file(test::test_public_key("third")));
    const ReleaseTrust trust = built_in(2);

    auto checked = trust.check_signature(MANIFEST, signature_file_by(c.signers));

    if (c.accepted_by.empty()) {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.reason);
    } else {
        ASSERT_TRUE(checked) << checked.error();
        std::vector<std::string> ids;
        // The result lists key ids, so the names are translated, in order; the comparison
        // therefore checks the sequence as well as the set.
        for (const auto& name : c.accepted_by) ids.push_back(test::openssl_key_id(name));
        EXPECT_EQ(*checked, ids);
    }
}

// Distinct keys are counted, not signatures: "third" twice makes 1 of 2. Counting stops once the
// threshold is met, so "second", "first", "third" reports the first two in the file's order, not
// in the order the keys are built in.
INSTANTIATE_TEST_SUITE_P(
    SignatureFiles, ReleaseThresholdTest,
    ::testing::Values(
        ThresholdCase{"OneKey", {"first"}, {}, "signed by 1 trusted key, 2 required"},
        ThresholdCase{"OneKeyTwice", {"third", "third"}, {}, "signed by 1 trusted key, 2 required"},
        ThresholdCase{"OneKeyAndAStranger", {"stranger", "second"}, {}, "signed by 1 trusted key, 2 required"},
        ThresholdCase{"OnlyAStranger", {"stranger"}, {}, "no valid signature by a trusted key"},
        ThresholdCase{"TwoKeys", {"first", "third"}, {"first", "third"}, ""},
        ThresholdCase{"TwoKeysAfterAStranger", {"stranger", "third", "second"}, {"third", "second"}, ""},
        ThresholdCase{"ThreeKeysTheFirstTwoCount", {"second", "first", "third"}, {"second", "first"}, ""}),
    vdk::test::by_name);

// A threshold the built-in keys cannot meet refuses everything, like an
// unusable key: a key built in twice counts once.
TEST_F(ReleaseTrustTest, AThresholdAboveTheDistinctKeysRefusesEverything) {
    const std::string by_both = signature_file_by({"first", "second"});
    auto checked = built_in(3).check_signature(MANIFEST, by_both);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "release threshold 3 exceeds the 2 distinct built-in keys");

    // Now three keys are listed but still two distinct ones, so the message keeps its 2 and a
    // threshold of 3 stays out of reach.
    pems_.push_back(pems_[0]);
    checked = built_in(3).check_signature(MANIFEST, signature_file_by({"first", "second", "first"}));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "release threshold 3 exceeds the 2 distinct built-in keys");
    // The repeated key does no harm as long as the threshold can be met by the distinct ones.
    EXPECT_TRUE(built_in(2).check_signature(MANIFEST, by_both));
    // No threshold at all would take anything: it means one.
    EXPECT_FALSE(built_in(0).check_signature(MANIFEST, signature_file_by({"stranger"})));
    EXPECT_TRUE(built_in(0).check_signature(MANIFEST, signature_file_by({"second"})));
}

// Having no keys is a state of its own, reported by enabled(), and differs from having an unusable
// key, which leaves the check enabled and refusing.
TEST(ReleaseTrust, WithoutKeysNothingIsChecked) {
    EXPECT_FALSE(ReleaseTrust{}.enabled());
    EXPECT_FALSE(ReleaseTrust::from_pems({}).enabled());
}

// One text and one recorded serial against the outcome. The members text begins with its own comma
// because it follows the version member directly.
struct MetadataCase {
    std::string name;
    std::string members;  // added to a manifest object
    // The highest serial accepted so far; nothing when none has been recorded.
    std::optional<std::uint64_t> highest;
    std::string expected;  // the serial, or the reason
};

class SignedMetadataTest : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(SignedMetadataTest, DecidesBySerialAndExpiry) {
    const MetadataCase& c = GetParam();
    // 2026-12-16 06:00:00 UTC, fixed so that the expiry cases can sit exactly on it and one second
    // after it.
    const sys_seconds now = sys_days(year(2026) / 12 / 16) + hours(6);
    const std::string manifest = "{\"version\": \"1\"" + c.members + "}";
    auto checked = check_signed_metadata(manifest, c.highest, now);
    // Brings success and refusal to one string, so a single comparison covers both and a failure
    // prints the reason.
    EXPECT_EQ(checked ? std::to_string(*checked) : checked.error(), c.expected);
}

// An equal serial passes, since the same manifest may be read again; only a lower one is refused.
// Expiry counts from the very second: 06:00:00Z is expired at 06:00:00, 06:00:01Z is not. 07:30 at
// +02:00 is 05:30 UTC and so already past, although its digits look later. The message repeats the
// time as written.
INSTANTIATE_TEST_SUITE_P(
    Manifests, SignedMetadataTest,
    ::testing::Values(
        MetadataCase{"FirstSerial", ", \"serial\": 17", std::nullopt, "17"},
        MetadataCase{"HigherSerial", ", \"serial\": 43", 42, "43"},
        MetadataCase{"EqualSerial", ", \"serial\": 42", 42, "42"},
        MetadataCase{"LowerSerial", ", \"serial\": 17", 42, "serial 17 is older than 42"},
        MetadataCase{"NoSerial", "", std::nullopt, "signed manifest has no serial"},
        MetadataCase{"NullSerial", ", \"serial\": null", std::nullopt, "signed manifest has no serial"},
        MetadataCase{"FutureExpiry", ", \"serial\": 1, \"expires\": \"2026-12-16T06:00:01Z\"", std::nullopt, "1"},
        MetadataCase{"PastExpiry", ", \"serial\": 1, \"expires\": \"2026-12-16T06:00:00Z\"", std::nullopt,
                     "expired at 2026-12-16T06:00:00Z"},
        MetadataCase{"ExpiryInAnotherZone", ", \"serial\": 1, \"expires\": \"2026-12-16T07:30:00+02:00\"",
                     std::nullopt, "expired at 2026-12-16T07:30:00+02:00"},
        MetadataCase{"UnreadableExpiry", ", \"serial\": 1, \"expires\": \"next year\"", std::nullopt,
                     "expires \"next year\" is not an RFC 3339 time"}),
    vdk::test::by_name);

// With no highest serial and a clock at 1970, neither age nor order can be the cause, which leaves
// the type or the repetition of a member.
TEST(SignedMetadata, WrongTypesAreRefused) {
    for (const char* members : {", \"serial\": -1", ", \"serial\": 1.5", ", \"serial\": \"42\"",
                                ", \"serial\": 1, \"serial\": 2", ", \"serial\": 1, \"expires\": 5"}) {
        EXPECT_FALSE(check_signed_metadata("{\"version\": \"1\"" + std::string(members) + "}", std::nullopt,
                                           sys_seconds{}))
            << members;
    }
}

// Missing and null both mean that no launcher serial is named, which is no error. A negative
// number, a string or a repeated member is one.
TEST(SignedMetadata, TheNamedLauncherSerialIsReadWhenGivenAndRefusedOfTheWrongType) {
    const auto named = [](const std::string& members) {
        return named_launcher_serial("{\"version\": \"1\", \"serial\": 5" + members + "}");
    };
    EXPECT_EQ(named(", \"launcherSerial\": 200").value(), std::optional<std::uint64_t>(200));
    EXPECT_EQ(named("").value(), std::nullopt);
    EXPECT_EQ(named(", \"launcherSerial\": null").value(), std::nullopt);
    for (const char* members : {", \"launcherSerial\": -1", ", \"launcherSerial\": \"200\"",
                                ", \"launcherSerial\": 1, \"launcherSerial\": 2"}) {
        EXPECT_FALSE(named(members)) << members;
    }
}

// The first argument is the launcher manifest's own serial, the second the one the release names.
// Without a named serial anything passes, even a launcher with none; with one, a missing serial
// counts as too old and appears as "none".
TEST(SignedMetadata, ALauncherManifestOlderThanTheNamedSerialIsRefused) {
    using Serial = std::optional<std::uint64_t>;
    EXPECT_TRUE(check_launcher_serial(Serial(200), Serial(200)));
    EXPECT_TRUE(check_launcher_serial(Serial(201), Serial(200)));
    EXPECT_TRUE(check_launcher_serial(Serial(100), Serial()));
    EXPECT_TRUE(check_launcher_serial(Serial(), Serial()));
    EXPECT_EQ(check_launcher_serial(Serial(100), Serial(200)).error(),
              "serial 100 is older than 200, which version.json names");
    EXPECT_EQ(check_launcher_serial(Serial(), Serial(200)).error(),
              "serial none is older than 200, which version.json names");
}

TEST(SignedMetadata, OnlyAHigherSerialIsRecorded) {
    // Passed on from call to call and raised in place: nothing, 5, then 6. The return value tells
    // whether it changed, so an equal, lower or missing serial gives false and leaves it alone.
    std::optional<std::uint64_t> recorded;
    EXPECT_FALSE(raise_serial(recorded, std::nullopt));
    EXPECT_TRUE(raise_serial(recorded, 5));
    EXPECT_FALSE(raise_serial(recorded, 5));
    EXPECT_FALSE(raise_serial(recorded, 4));
    EXPECT_TRUE(raise_serial(recorded, 6));
    EXPECT_EQ(recorded, 6u);
}

}  // namespace
}  // namespace vdk
