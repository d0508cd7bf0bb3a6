/*
 * Feeds JSON texts to the release and launcher manifest parsers and checks what they decode, set
 * aside or refuse. Small helpers splice a fragment into an otherwise valid release, so a case
 * differs from a good document only in the part it is about. Three outcomes are kept apart: a
 * decoded manifest, a decoded manifest with a note in the platform's ignored list, and a refusal
 * with an error text. A malformed index or deltas member leads to the second, a defect in a
 * required member or in unpackedSize to the third. The tests share nothing but constant texts, so
 * their order does not matter.
 */
#include "version_check/manifest.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/param_name.hpp"

namespace vdk {
namespace {

// Holds the seven required members and no optional one. Several tests splice it in as the known
// good component, so a defect here would make refusal cases pass for the wrong reason.
constexpr const char* COMPONENT =
    R"({"id": "jre", "version": "21.0.2", "url": "jre.tar.gz", "sha256": "ab12", "size": 12,
        "type": "archive", "destination": "jre"})";

// The text goes in unchecked as the content of the components array of linux-x64, so a caller can
// pass a malformed component as easily as a good one.
std::string version_manifest_with(const std::string& component) {
    return R"({"version": "1.4.0", "releaseDate": "2026-01-02", "releaseNotes": null,
               "platforms": {"linux-x64": {"components": [)" +
           component + "]}}}";
}

// The platforms come before the version and an unknown key stands at the end: members are found by
// name in whatever order, and unknown ones are skipped.
TEST(VersionManifestParsing, DecodesEveryField) {
    auto manifest = parse_version_manifest(
        R"({"platforms": {"linux-x64": {"components": [)" + std::string(COMPONENT) +
        R"(]}, "win-x64": {"components": []}}, "version": "1.4.0", "releaseDate": "2026-01-02",
           "unknownKey": [1, 2]})");

    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.4.0");
    EXPECT_EQ(manifest->release_date, "2026-01-02");
    EXPECT_EQ(manifest->release_notes, std::nullopt);
    ASSERT_EQ(manifest->platforms.size(), 2u);
    const auto& components = manifest->platforms.at("linux-x64").components;
    ASSERT_EQ(components.size(), 1u);
    // Comparing the whole struct also pins the optional members as unset. The digest "ab12" is
    // taken as it stands: the 64 digit rule met by an index's sha256 is not applied to the
    // component's own.
    EXPECT_EQ(components[0], (ComponentManifest{"jre", "21.0.2", "jre.tar.gz", "ab12", 12, ComponentKind::TarGzArchive, "jre", std::nullopt, {}, std::nullopt}));
}

// Satisfies the rule of 64 lowercase hex digits, so a case that uses it can only fail for some
// other reason.
const std::string DIGEST(64, 'd');

// The extra members follow the last fixed one directly, so a text that is not empty must begin
// with its own comma. An empty text gives a plain zip component.
std::string zip_component_with(const std::string& members) {
    return R"({"id": "app", "version": "1", "url": "app.zip", "sha256": "s", "size": 5, "type": "archive",
               "destination": "app")" + members + "}";
}

TEST(VersionManifestParsing, ReadsAComponentsIndex) {
    auto manifest = parse_version_manifest(version_manifest_with(zip_component_with(
        R"(, "index": {"url": "app.zip.index.json", "sha256": ")" + DIGEST + R"(", "size": 7})")));
    ASSERT_TRUE(manifest) << manifest.error();
    const PlatformManifest& platform = manifest->platforms.at("linux-x64");
    EXPECT_EQ(platform.components[0].index, (ComponentIndexReference{"app.zip.index.json", DIGEST, 7}));
    EXPECT_EQ(platform.ignored, std::vector<std::string>{});
    // A missing index and a null one mean the same: no index, and no note about it either. Only an
    // index that is present and malformed is reported.
    for (const std::string members : {"", R"(, "index": null)"}) {
        auto without = parse_version_manifest(version_manifest_with(zip_component_with(members)));
        ASSERT_TRUE(without) << without.error();
        EXPECT_EQ(without->platforms.at("linux-x64").components[0].index, std::nullopt);
        EXPECT_EQ(without->platforms.at("linux-x64").ignored, std::vector<std::string>{});
    }
}

// A malformed index only closes the differential way: the component, and the
// release, stay as good as without one.
struct MalformedIndexCase {
    std::string name;
    std::string members;  // of the component
    // The end of the note only; the test puts "Ignoring the index of app: " in front of it.
    std::string reason;
};

class MalformedIndex : public ::testing::TestWithParam<MalformedIndexCase> {};

// The expected component equals that of a text with no index at all, so nothing half read from the
// bad index may remain in it. The ignored list is compared as a whole, which allows one note and
// no more.
TEST_P(MalformedIndex, IsSetAsideAndTheComponentKept) {
    const MalformedIndexCase& c = GetParam();
    auto manifest = parse_version_manifest(version_manifest_with(zip_component_with(c.members)));
    ASSERT_TRUE(manifest) << manifest.error();
    const PlatformManifest& platform = manifest->platforms.at("linux-x64");
    ASSERT_EQ(platform.components.size(), 1u);
    EXPECT_EQ(platform.components[0], (ComponentManifest{"app", "1", "app.zip", "s", 5, ComponentKind::ZipArchive, "app", std::nullopt, {}, std::nullopt}));
    EXPECT_EQ(platform.ignored, std::vector<std::string>{"Ignoring the index of app: " + c.reason});
}

// The messages name the JSON type that was found: -7 is "an integer" while 5 is "an unsigned
// integer". The repeated index starts with null, which alone would be accepted, so it is the
// repetition that is reported and not a bad value.
INSTANTIATE_TEST_SUITE_P(
    Members, MalformedIndex,
    ::testing::Values(
        MalformedIndexCase{"AString", R"(, "index": "x")", "invalid type for index: a string, expected an object"},
        MalformedIndexCase{"AnArray", R"(, "index": [])", "invalid type for index: an array, expected an object"},
        MalformedIndexCase{"NoSize", R"(, "index": {"url": "i", "sha256": ")" + DIGEST + R"("})",
                           "missing field `size`"},
        MalformedIndexCase{"ANegativeSize", R"(, "index": {"url": "i", "sha256": ")" + DIGEST + R"(", "size": -7})",
                           "invalid type for `size`: an integer, expected an unsigned integer"},
        MalformedIndexCase{"AUrlThatIsNoString", R"(, "index": {"url": 5, "sha256": ")" + DIGEST + R"(", "size": 7})",
                           "invalid type for `url`: an unsigned integer, expected a string"},
        MalformedIndexCase{"AShortDigest", R"(, "index": {"url": "i", "sha256": "d", "size": 7})",
                           "`sha256` is not 64 lowercase hex digits"},
        MalformedIndexCase{"AnUpperCaseDigest",
                           R"(, "index": {"url": "i", "sha256": ")" + std::string(64, 'D') + R"(", "size": 7})",
                           "`sha256` is not 64 lowercase hex digits"},
        MalformedIndexCase{"ARepeatedIndex",
                           R"(, "index": null, "index": {"url": "i", "sha256": ")" + DIGEST + R"(", "size": 7})",
                           "duplicate field `index`"}),
    vdk::test::by_name);

// Two deltas from the same tree are both kept, in the order of the text, and "tree" may be left
// out. Malformed deltas leave the list empty and add one note, while the component stays
// installable from its full archive.
TEST(VersionManifestParsing, ReadsAComponentsDeltasAndIgnoresMalformedOnesKeepingTheComponent) {
    const std::string from(64, 'a');
    // Takes the value of "deltas" as raw JSON, so that the cases below can also pass something
    // that is no array.
    const auto with_deltas = [](const std::string& deltas) {
        return version_manifest_with(R"({"id": "app", "version": "2", "url": "app.zip", "sha256": "s", "size": 5,
                                         "type": "archive", "destination": "app", "deltas": )" + deltas + "}");
    };
    auto manifest = parse_version_manifest(
        with_deltas(R"([{"from": ")" + from + R"(", "url": "app.zip.from-a.delta", "sha256": ")" + DIGEST +
                    R"(", "size": 3}, {"from": ")" + from + R"(", "url": "b", "sha256": ")" + DIGEST +
                    R"(", "size": 4, "tree": ")" + from + R"("}])"));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->platforms.at("linux-x64").components[0].deltas,
              (std::vector<ComponentDeltaReference>{{from, "app.zip.from-a.delta", DIGEST, 3, std::nullopt},
                                                    {from, "b", DIGEST, 4, from}}));
    // In turn: an object in place of the array, a short "from", a negative size, a short "tree" in
    // an otherwise good delta, and a number as an entry. Some of them break more than one rule,
    // which is why only the start of the note is compared below.
    for (const std::string& deltas : {std::string(R"({"from": "x"})"), std::string(R"([{"from": "short", "url": "u",
                                     "sha256": "d", "size": 3}])"),
                                     R"([{"from": ")" + from + R"(", "url": "u", "sha256": "d", "size": -3}])",
                                     R"([{"from": ")" + from + R"(", "url": "u", "sha256": ")" + DIGEST +
                                         R"(", "size": 3, "tree": "short"}])",
                                     std::string("[1]")}) {
        auto ignored = parse_version_manifest(with_deltas(deltas));
        ASSERT_TRUE(ignored) << deltas << ": " << ignored.error();
        const auto& component = ignored->platforms.at("linux-x64").components[0];
        EXPECT_EQ(component.deltas, std::vector<ComponentDeltaReference>{}) << deltas;
        EXPECT_EQ(component.sha256, "s");
        // Must hold before the first note is read: indexing an empty vector is undefined
        // behaviour.
        ASSERT_EQ(ignored->platforms.at("linux-x64").ignored.size(), 1u) << deltas;
        EXPECT_TRUE(ignored->platforms.at("linux-x64").ignored[0].starts_with("Ignoring the deltas of app: ")) << deltas;
    }
}

// The two sizes are the ends of the unsigned 64 bit range, 0 and 18446744073709551615. The third
// text also has blanks, newlines and a tab around the document, which JSON allows.
TEST(VersionManifestParsing, AcceptsOptionalKeysMissingOrNullAndSizeZeroOrMaximal) {
    const std::string accepted[] = {
        R"({"version": "1", "platforms": {}})",
        R"({"version": "1", "releaseDate": null, "releaseNotes": null, "platforms": {}})",
        "  \n" + version_manifest_with(R"({"id": "a", "version": "1", "url": "u", "sha256": "s", "size": 0,
                                            "type": "file", "destination": "d"})") + "\n\t ",
        version_manifest_with(R"({"id": "a", "version": "1", "url": "u", "sha256": "s",
                                  "size": 18446744073709551615, "type": "file", "destination": "d"})"),
    };
    for (const auto& text : accepted) {
        SCOPED_TRACE(text);
        auto manifest = parse_version_manifest(text);
        EXPECT_TRUE(manifest) << manifest.error();
    }
}

// Each text has to be refused as a whole. Unlike a bad index or bad deltas, these defects leave no
// release to go on with.
TEST(VersionManifestParsing, RefusesEveryDefect) {
    // The size is inserted without quotes, so the caller decides which JSON token it is: -1 gives
    // a number, "\"12\"" a string.
    auto component_with_size = [](const std::string& size) {
        return version_manifest_with(R"({"id": "a", "version": "1", "url": "u", "sha256": "s", "size": )" + size +
                                     R"(, "type": "file", "destination": "d"})");
    };
    // The size must be written as a plain unsigned integer: 1e3 and 1.0 are whole numbers in value
    // but refused for their form, and 18446744073709551616 is one above the largest 64 bit value.
    // Null is refused for a required member such as id, although releaseDate and releaseNotes
    // accept it. A byte order mark in front, or anything but white space after the document, also
    // refuses it.
    const std::string refused[] = {
        "",
        "   ",
        "not json",
        "\xEF\xBB\xBF" + version_manifest_with(COMPONENT),
        version_manifest_with(COMPONENT) + " {}",
        version_manifest_with(COMPONENT) + "x",
        R"([{"version": "1"}])",
        R"({"platforms": {}})",
        R"({"version": "1"})",
        R"({"version": 1, "platforms": {}})",
        R"({"version": "1", "platforms": []})",
        R"({"version": "1", "version": "2", "platforms": {}})",
        R"({"version": "1", "releaseNotes": 5, "platforms": {}})",
        R"({"version": "1", "platforms": {"linux-x64": {}}})",
        R"({"version": "1", "platforms": {"linux-x64": {"components": {}}}})",
        R"({"version": "1", "platforms": {"linux-x64": {"components": [], "components": []}}})",
        R"({"version": "1", "platforms": {"linux-x64": {"components": [5]}}})",
        component_with_size("-1"),
        component_with_size("1.5"),
        component_with_size("1e3"),
        component_with_size("1.0"),
        component_with_size("18446744073709551616"),
        component_with_size("\"12\""),
        version_manifest_with(R"({"id": "a", "version": "1", "url": "u", "sha256": "s", "size": 1,
                                  "type": "file"})"),
        version_manifest_with(R"({"id": "a", "id": "b", "version": "1", "url": "u", "sha256": "s",
                                  "size": 1, "type": "file", "destination": "d"})"),
        version_manifest_with(R"({"id": null, "version": "1", "url": "u", "sha256": "s", "size": 1,
                                  "type": "file", "destination": "d"})"),
        // A repeated platform key whose earlier value has the wrong type.
        R"({"version": "1", "platforms": {"linux-x64": 5, "linux-x64": {"components": []}}})",
        R"({"version": "1", "platforms": {"linux-x64": {"components": {}}, "linux-x64": {"components": []}}})",
        // Another platform's malformed component spoils the whole document.
        R"({"version": "1", "platforms": {"linux-x64": {"components": []},
            "win-x64": {"components": [{"id": "a", "version": "1", "url": "u", "sha256": "s",
                                        "type": "file", "destination": "d"}]}}})",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        auto manifest = parse_version_manifest(text);
        // Stops this test before error() is asked of a result that holds a manifest. The wording
        // is left open here; it only has to be there.
        ASSERT_FALSE(manifest);
        EXPECT_FALSE(manifest.error().empty());
    }
}

// The kind is decided here, once: the url's ending in any case for an
// archive. An archive of no known format stays an archive (its install fails
// with "Unknown archive format"), and any type but "archive" is a file.
TEST(VersionManifestParsing, TypeAndUrlEndingGiveTheComponentsKind) {
    struct Case {
        std::string name;
        std::string type;
        std::string url;
        ComponentKind kind;
    };
    // The type is compared exactly and the ending without regard to case: "ARCHIVE" with app.zip
    // is a file, "archive" with APP-1.2.ZIP a zip. The ending is that of the whole url, so
    // "app.zip?token=1" ends in the query and has no known format.
    const Case cases[] = {
        {"zip", "archive", "app.zip", ComponentKind::ZipArchive},
        {"zip_upper_case", "archive", "https://cdn.example.test/APP-1.2.ZIP", ComponentKind::ZipArchive},
        {"tar_gz", "archive", "jre.tar.gz", ComponentKind::TarGzArchive},
        {"tar_gz_upper_case", "archive", "jre-21.TAR.GZ", ComponentKind::TarGzArchive},
        {"tgz_mixed_case", "archive", "jre.Tgz", ComponentKind::TarGzArchive},
        {"file", "file", "backend/electron-backend.jar", ComponentKind::File},
        {"file_named_like_an_archive", "file", "bundle.zip", ComponentKind::File},
        {"archive_of_no_known_ending", "archive", "jre.tar.bz2", ComponentKind::UnknownArchive},
        {"archive_with_a_query", "archive", "app.zip?token=1", ComponentKind::UnknownArchive},
        {"unknown_type", "zip", "app.zip", ComponentKind::File},
        {"type_in_upper_case", "ARCHIVE", "app.zip", ComponentKind::File},
    };
    // One loop with a trace instead of a parameterized suite: the trace puts the case's name on a
    // failure, but a failed ASSERT ends the test and leaves the later cases unrun.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = parse_version_manifest(version_manifest_with(
            R"({"id": "c", "version": "1", "url": ")" + c.url + R"(", "sha256": "s", "size": 1, "type": ")" +
            c.type + R"(", "destination": "c"})"));
        ASSERT_TRUE(manifest) << manifest.error();
        EXPECT_EQ(manifest->platforms.at("linux-x64").components[0].kind, c.kind);
    }
}

// Platform names are the exception to the rule that a repeated member is refused. The earlier
// value must still be well formed, as the last cases of RefusesEveryDefect show.
TEST(VersionManifestParsing, ARepeatedPlatformKeyLetsTheLaterWin) {
    auto manifest = parse_version_manifest(
        R"({"version": "1", "platforms": {"linux-x64": {"components": []},
            "linux-x64": {"components": [)" + std::string(COMPONENT) + "]}}}");

    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_EQ(manifest->platforms.at("linux-x64").components.size(), 1u);
    EXPECT_EQ(manifest->platforms.at("linux-x64").components[0].id, "jre");
}

// A launcher platform holds one file directly, with url, sha256 and size, and no list of
// components. The platform is given twice here, and the whole second entry counts: "ef" and 8, not
// "cd" and 7.
TEST(LauncherManifestParsing, DecodesAndRefusesLikeTheReleaseManifest) {
    auto manifest = parse_launcher_manifest(
        R"({"version": "2026.0.9", "platforms": {"linux-x64": {"url": "launcher", "sha256": "cd", "size": 7},
            "linux-x64": {"url": "https://x/launcher", "sha256": "ef", "size": 8}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "2026.0.9");
    EXPECT_EQ(manifest->platforms.at("linux-x64"), (LauncherPlatformEntry{"https://x/launcher", "ef", 8}));

    // The rules match those of the release: a negative size, a repeated url and trailing text are
    // refused. So is a bad entry for "mac", the only platform in its text, and a bad earlier value
    // that a good one follows.
    const std::string refused[] = {
        "",
        R"({"platforms": {}})",
        R"({"version": "1", "platforms": {"linux-x64": {"url": "u", "sha256": "s"}}})",
        R"({"version": "1", "platforms": {"linux-x64": {"url": "u", "sha256": "s", "size": -4}}})",
        R"({"version": "1", "platforms": {"linux-x64": {"url": "u", "url": "v", "sha256": "s", "size": 4}}})",
        R"({"version": "1", "platforms": {"mac": {"url": 3, "sha256": "s", "size": 4}}})",
        R"({"version": "1", "platforms": {}} trailing)",
        // A repeated platform key whose earlier value has the wrong type.
        R"({"version": "1", "platforms": {"linux-x64": [], "linux-x64": {"url": "u", "sha256": "s", "size": 4}}})",
        R"({"version": "1", "platforms": {"linux-x64": {"url": "u", "sha256": "s", "size": "4"},
            "linux-x64": {"url": "u", "sha256": "s", "size": 4}}})",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_launcher_manifest(text));
    }
}

// "unpackedSize" is optional; when present it is an unsigned integer or the
// manifest is refused, as a wrong "size" is.
TEST(VersionManifestParsing, ReadsAnUnpackedSizeStrictlyWhenPresent) {
    // The member text brings its own comma, as zip_component_with needs. The separate flag is
    // there because an empty size also stands for an accepted manifest without the member.
    struct Case {
        const char* member;
        std::optional<std::uint64_t> size;  // nothing: refused
        bool refused;
    };
    // 123456789012 does not fit into 32 bits, so a narrower type on the way would show as a wrong
    // value.
    const Case cases[] = {
        {"", std::nullopt, false},
        {R"(, "unpackedSize": 123456789012)", 123456789012u, false},
        {R"(, "unpackedSize": null)", std::nullopt, false},
        {R"(, "unpackedSize": -5)", std::nullopt, true},
        {R"(, "unpackedSize": "5")", std::nullopt, true},
        {R"(, "unpackedSize": 5.5)", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        auto manifest = parse_version_manifest(version_manifest_with(zip_component_with(c.member)));
        if (c.refused) {
            ASSERT_FALSE(manifest);
            // The error has to name the member; otherwise a refusal for some unrelated defect in
            // the spliced text would pass too.
            EXPECT_NE(manifest.error().find("unpackedSize"), std::string::npos) << manifest.error();
            // A refused result holds no manifest, so the checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(manifest) << manifest.error();
        EXPECT_EQ(manifest->platforms.at("linux-x64").components[0].unpacked_size, c.size);
    }
}

}  // namespace
}  // namespace vdk
