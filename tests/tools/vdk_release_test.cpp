// vdk-release as a vendor uses it: a release it publishes is installed by the
// real launcher, and whatever the launcher would refuse it refuses up front.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "e2e/e2e_fixture.hpp"
#include "incremental/zip_index.hpp"
#include "installer/fixtures.hpp"
#include "support/files.hpp"
#include "tools/release_tool.hpp"

namespace vdk::test {
namespace {

namespace fs = std::filesystem;

// Publishes components with the release tool into folders below the test server's root and checks
// the result from both sides: the real launcher installs some releases, and the other tests read
// exit status, messages and manifests. The base fixture supplies the server, sample components and
// launcher runs; the derived archive fixture adds helpers that build, damage and publish archives.
// Refused input must give status 2 and leave no output folder, while a warning still publishes
// with status 0. Tests reuse file names, so many remove archives or folders between steps.
class VdkRelease : public LauncherE2ETest {
protected:
    // Component files made by real tools, outside the folder being published.
    fs::path file_of(const ReleaseComponent& component) const { return served() / component.served_path.substr(1); }

    // What a first start against the release published in /vendor asks
    // for: both manifests, and every component the manifest names, each ZIP's
    // index too.
    void expect_first_start() {
        // Needs a finished publish, since the expected requests are read from the manifest it
        // wrote.
        const auto manifest = nlohmann::json::parse(read_file(served() / "vendor/version.json"));
        expect_requests({"/vendor/launcher-version.json", "/vendor/version.json"});
        for (const auto& component : manifest["platforms"]["linux-x64"]["components"]) {
            // Only components with an index entry, the ZIPs, add this request. Urls in the
            // manifest are relative to its own folder, hence the "/vendor/" in front.
            if (component.contains("index")) expect_requests({"/vendor/" + component["index"]["url"].get<std::string>()});
            expect_requests({"/vendor/" + component["url"].get<std::string>()});
        }
    }
};

TEST_F(VdkRelease, APublishedReleaseIsInstalledByTheLauncher) {
    const auto jre = java_runtime();
    const auto backend_jar = backend();
    const auto app = application();
    const auto ui = interface();
    serve_current_launcher();  // launcher-version.json at the server's root stays untouched below

    const fs::path out = served() / "vendor";
    // The components come from outside the output folder, so the tool itself has to put its copies
    // there under the urls it writes.
    auto published = run_release_tool({
        "--release", "7.1.0", "--out", out.string(),
        "-c", "id=jre,file=" + file_of(jre).string() + ",destination=jre,version=21.0.5",
        "-c", "id=backend,file=" + file_of(backend_jar).string() + ",destination=java/electron-backend.jar",
        "-c", "id=app,file=" + file_of(app).string() + ",destination=app",
        "-c", "id=ui,file=" + file_of(ui).string() + ",destination=ui",
        "--launcher", VDK_LAUNCHER_BINARY,
    });
    ASSERT_EQ(published.exit_code, 0) << published.err;
    EXPECT_EQ(published.err, "") << "no warning for a complete release";
    // The launcher finds its own published digest current: no second copy is fetched.
    expect_first_start();

    // The launcher is pointed at the subfolder, so it reads the vendor's manifests and not those
    // at the server's root.
    const Run run = start_launcher(std::nullopt, server_->base_url() + "/vendor");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.err, "");
    // The launcher's exit status alone does not show that the application came up, so this is
    // checked separately.
    ASSERT_TRUE(wait_for_app()) << run.log;

    const std::string state = read_file(install_root() / "state.json");
    EXPECT_NE(state.find("\"appVersion\": \"7.1.0\""), std::string::npos) << state;
    // This is the version= given for the jre component, carried through the manifest into the
    // installed state.
    EXPECT_NE(state.find("\"version\": \"21.0.5\""), std::string::npos) << state;
    // A jar is installed as the single file it is, so its bytes must equal the source.
    EXPECT_EQ(read_file(install_root() / "java/electron-backend.jar"), read_file(file_of(backend_jar)));
}

// An archive whose name ends in upper case keeps that ending in its url; the
// launcher reads its kind from it as the tool does, and installs it.
TEST_F(VdkRelease, AnArchiveNamedInUpperCaseIsInstalled) {
    const auto jre = java_runtime();
    const auto app = application();
    serve_current_launcher();
    const fs::path upper = served() / "dist" / "JRE-21.TAR.GZ";
    // copy_file does not create missing folders.
    fs::create_directories(upper.parent_path());
    fs::copy_file(file_of(jre), upper);

    const fs::path out = served() / "vendor";
    // The jre component gives no type, so the tool has to tell from the upper-case ending alone
    // that it is an archive.
    auto published = run_release_tool({
        "--release", "7.1.0", "--out", out.string(),
        "-c", "id=jre,file=" + upper.string() + ",destination=jre",
        "-c", "id=app,file=" + file_of(app).string() + ",destination=app",
        "--launcher", VDK_LAUNCHER_BINARY,
    });
    ASSERT_EQ(published.exit_code, 0) << published.err;
    const std::string manifest = read_file(out / "version.json");
    // The closing quote in the search text ties the ending to the end of a JSON string.
    EXPECT_NE(manifest.find(".TAR.GZ\""), std::string::npos) << manifest;
    expect_first_start();

    const Run run = start_launcher(std::nullopt, server_->base_url() + "/vendor");
    EXPECT_EQ(run.result.exit_code, 0);
    ASSERT_TRUE(wait_for_app()) << run.log;
    // This file exists only if the archive was unpacked; stored as a plain file, it would leave no
    // bin folder.
    EXPECT_TRUE(fs::is_regular_file(install_root() / "jre/bin/java")) << run.log;
}

// Archives made by real tools, then damaged the ways a build or an upload
// damages them.
class VdkReleaseArchives : public VdkRelease {
protected:
    fs::path tree() const { return served() / "tree"; }

    // Runs zip inside tree(), so member names are relative to it. -0 stores data uncompressed,
    // which lets a test find and change content bytes in the archive. zip adds to an archive that
    // already exists, so callers remove the old file before reusing a name.
    fs::path zip_of(const std::string& name, const std::vector<std::string>& members) {
        std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-0", "-X", (served() / name).string()};
        // The list goes in before any other name, so it may start with an option such as -y.
        argv.insert(argv.end(), members.begin(), members.end());
        run_tool(argv, tree());
        return served() / name;
    }
    // Packs everything below tree(), with the tree itself as the archive's root.
    fs::path tar_gz_of(const std::string& name) {
        run_tool({"/usr/bin/tar", "-czf", (served() / name).string(), "-C", tree().string(), "."}, tree());
        return served() / name;
    }
    // Loads the whole file, lets the callback edit or shorten it and writes it back under the same
    // name.
    static void change_bytes(const fs::path& file, const std::function<void(std::string&)>& change) {
        std::string bytes = read_file(file);
        change(bytes);
        write_file(file, bytes);
    }

    // Each entry of components becomes one -c option. The release has no launcher and no
    // signature, so the tests see the checks on components alone.
    ProcessResult publish_one(const std::vector<std::string>& components, const fs::path& out,
                              const std::string& release = "1.0.0") {
        std::vector<std::string> arguments = {"--release", release, "--out", out.string()};
        for (const auto& component : components) {
            arguments.push_back("-c");
            arguments.push_back(component);
        }
        return run_release_tool(arguments);
    }

    // `file` published as the one component "<id>file=<file>,<rest>", with
    // `warning` as the one line on standard error; then both removed again.
    void expect_published_with_warning(const fs::path& file, const std::string& id, const std::string& rest,
                                       const std::string& warning) {
        const fs::path out = served() / "out";
        // The id argument carries its own trailing comma, as in "id=ui,", and the rest follows the
        // file.
        auto result = publish_one({id + "file=" + file.string() + "," + rest}, out);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // An exact comparison, so a second warning would fail the test. The caller's text must
        // include the final newline.
        EXPECT_EQ(result.err, "vdk-release: warning: " + warning);
        EXPECT_TRUE(fs::exists(out / "version.json")) << "a warning does not stop the release";
        // Both are removed so the next table row can reuse the names; zip would otherwise add to
        // the old archive.
        fs::remove_all(out);
        fs::remove(file);
    }
};

TEST_F(VdkReleaseArchives, RefusesADamagedArchiveWithTheReadersErrorAndWritesNothing) {
    // The long run of one letter gives the byte-changing case a pattern that cannot be mistaken
    // for a name or a header.
    write_file(tree() / "index.html", std::string(5000, 'x'));
    write_file(tree() / "bin/java", std::string(70000, 'j'));
    // The archive is built only when its row is reached, because several rows write the same file
    // name.
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        std::string url;  // empty: the default
        const char* message;
    };
    const Case cases[] = {
        {"text named .zip", [&] { write_file(served() / "ui.zip", "not a zip\n"); return served() / "ui.zip"; }, "",
         "Cannot read ZIP: "},
        {"an entry's stored bytes changed",
         [&] {
             const fs::path zip = zip_of("ui.zip", {"index.html"});
             // Finds the first run of 100 x and changes the byte 50 places in, well inside the
             // entry's data. Sizes and headers stay right, so only the checksum can reveal the
             // change. This relies on the entry being stored uncompressed.
             change_bytes(zip, [](std::string& bytes) { bytes[bytes.find(std::string(100, 'x')) + 50] = 'y'; });
             return zip;
         },
         "", "CRC-32 mismatch"},
        {"a tar.gz cut in half",
         [&] {
             const fs::path tgz = tar_gz_of("jre.tar.gz");
             // Half the file is gone, so the compressed stream itself breaks off.
             change_bytes(tgz, [](std::string& bytes) { bytes.resize(bytes.size() / 2); });
             return tgz;
         },
         "", "Cannot extract tar.gz: "},
        {"a tar.gz cut inside its gzip trailer",
         [&] {
             const fs::path tgz = tar_gz_of("jre.tar.gz");
             // A gzip file ends in 8 bytes: 4 of CRC-32 and 4 of length. Dropping 3 leaves 5, so
             // all the data and the CRC are there and only the length is incomplete.
             change_bytes(tgz, [](std::string& bytes) { bytes.resize(bytes.size() - 3); });
             return tgz;
         },
         "", ": unexpected end of data"},
        // Archives every reader reads but the launcher refuses to install.
        {"a tar.gz with a file where a folder must go",
         [&] {
             // The first entry makes "a" a plain file, and the second then needs "a" to be a
             // folder.
             make_tar_gz(served() / "jre.tar.gz", "f('a', b'1')\nf('a/b', b'2')");
             return served() / "jre.tar.gz";
         },
         "", "Cannot extract tar.gz: a/b: Not a directory"},
        {"a tar.gz that writes through its own link",
         [&] {
             // The link comes first, so a naive extraction of the second entry would follow it out
             // of the destination.
             make_tar_gz(served() / "jre.tar.gz", "sym('evil', '/nonexistent')\nf('evil/x', b'owned')");
             return served() / "jre.tar.gz";
         },
         "", "Cannot extract tar.gz: evil/x: Cannot extract through symlink evil/x"},
        {"a ZIP with a file where a folder must go",
         [&] {
             // The same clash as in the tar.gz above, but through the ZIP reader, which words its
             // error differently.
             make_zip(served() / "ui.zip", "f('a', b'1')\nf('a/b', b'2')");
             return served() / "ui.zip";
         },
         "", "Cannot create parent dir: a/b: Not a directory"},
        {"a tar.gz whose gzip check value is wrong",
         [&] {
             const fs::path tgz = tar_gz_of("jre.tar.gz");
             // Eight bytes from the end is the first byte of the CRC-32. XOR with a nonzero value
             // is certain to change it, whatever it was, while the data and the length stay right.
             change_bytes(tgz, [](std::string& bytes) { bytes[bytes.size() - 8] ^= 0x55; });
             return tgz;
         },
         "", "Cannot extract tar.gz: incorrect data check (CRC-32 or length in the trailer)"},
        {"an archive under a url of no archive kind", [&] { return zip_of("ui.zip", {"index.html"}); }, "ui.bin",
         "names no archive kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = c.make();
        const fs::path out = served() / "refused";
        // The type is forced to archive, so damaged content cannot slip through as a plain file.
        std::string component = "id=ui,file=" + file.string() + ",destination=ui,type=archive";
        // Only the last row sets a url. Its archive is sound, and the ".bin" ending is what gets
        // it refused.
        if (!c.url.empty()) component += ",url=" + c.url;
        auto result = publish_one({component}, out);
        EXPECT_EQ(result.exit_code, 2) << result.err;
        // The message must name the component as well as the cause, so a vendor with several knows
        // which one to rebuild.
        EXPECT_NE(result.err.find("refused: component \"ui\": "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out)) << "nothing is written for a refused release";
        // Later rows build files of the same name and must start from none.
        fs::remove(file);
    }
}

TEST_F(VdkReleaseArchives, WarnsWhenTheApplicationLacksItsExecutableAtItsRoot) {
    write_file(tree() / "bin/vellora-vdk-client", "#!/bin/sh\n");
    // The only member is bin/vellora-vdk-client: the right file name, but one folder too deep.
    const fs::path nested = zip_of("app.zip", {"bin/vellora-vdk-client"});
    auto result = publish_one({"id=app,file=" + nested.string() + ",destination=app"}, served() / "out");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("vdk-release: warning: component \"app\" (destination app) has no "
                              "vellora-vdk-client at its root"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::exists(served() / "out/version.json")) << "a warning does not stop the release";

    write_file(tree() / "vellora-vdk-client", "#!/bin/sh\n");
    // A new archive name and a new output folder keep this half apart from the first. The tree
    // still holds the nested copy, but only the listed member is packed.
    const fs::path at_root = zip_of("app2.zip", {"vellora-vdk-client"});
    result = publish_one({"id=app,file=" + at_root.string() + ",destination=app"}, served() / "out2");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The same kind of component with the client at its root must give no warning at all.
    EXPECT_EQ(result.err, "");
}

// Where the launcher's rules change what users get, the vendor is told and
// the release is published all the same.
TEST_F(VdkReleaseArchives, WarnsWhereTheLaunchersRulesChangeWhatUsersGet) {
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        const char* warning;  // after "vdk-release: warning: component \"ui\": "
    };
    const Case cases[] = {
        {"symbolic links stored by zip -y",
         [&] {
             write_file(tree() / "lib.so.1", "library");
             fs::create_symlink("lib.so.1", tree() / "lib.so");
             fs::create_symlink("lib.so.1", tree() / "lib.so.0");
             // -y stores links as links instead of the files they point to. Of the three members
             // lib.so.1 is a plain file, so the warning counts 2.
             return zip_of("ui.zip", {"-y", "lib.so.1", "lib.so", "lib.so.0"});
         },
         "2 symbolic links in ui.zip will be installed as plain files; publish a tar.gz to keep them\n"},
        {"ZIP names with backslashes",
         [&] {
             // Four backslashes here become two in the Python text and one in the entry name. Two
             // of the three names contain one, hence "2 names".
             make_zip(served() / "ui.zip", "f('css\\\\site.css', b'1')\nf('js\\\\app.js', b'2')\nf('index.html', b'3')");
             return served() / "ui.zip";
         },
         "2 names in ui.zip hold a backslash, which the launcher reads as a folder separator: they will be "
         "installed split into folders\n"},
        {"a FIFO in a tar.gz",
         [&] {
             // A FIFO has no content to install, so the entry is left out and named in the
             // warning, while index.html is still published.
             make_tar_gz(served() / "ui.tar.gz", "f('index.html', b'1')\nfifo('pipe')");
             return served() / "ui.tar.gz";
         },
         "ui.tar.gz: entry \"pipe\" skipped: a FIFO\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier row left in the tree; creating a symlink over an existing name
        // would fail.
        fs::remove_all(tree());
        fs::create_directories(tree());
        // make() runs while the arguments are evaluated, so the archive exists before the helper
        // publishes it.
        expect_published_with_warning(c.make(), "id=ui,", "destination=ui",
                                      std::string("component \"ui\": ") + c.warning);
    }
}

// Where the launcher's paths would not find what the application expects,
// the vendor is told per component, and the release is published all the same.
TEST_F(VdkReleaseArchives, WarnsWhereTheLaunchersPathsMissWhatTheApplicationExpects) {
    // The id is "x" in each row, so these warnings have to come from the destination or the
    // content, not from an id such as jre or backend.
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        const char* component;  // after "id=<id>,file=<file>,"
        const char* warning;    // after "vdk-release: warning: "
    };
    const Case cases[] = {
        {"a runtime packed with its top folder",
         [&] {
             // All entries sit below jdk-21/, so unpacking into jre would give jre/jdk-21/bin/java
             // instead of jre/bin/java.
             make_tar_gz(served() / "jre.tar.gz", "f('jdk-21/bin/java', b'x', 0o755)\nf('jdk-21/release', b'r')");
             return served() / "jre.tar.gz";
         },
         "destination=jre",
         "component \"x\" (destination jre) has no bin/java at its root: the launcher will not find the Java "
         "runtime (was it packed with its top folder?)\n"},
        {"a backend that is not a jar",
         [&] {
             // The name ends in .jar but the content is a shell script, so the tool must look at
             // the bytes.
             write_file(served() / "backend.jar", "#!/bin/sh\n");
             return served() / "backend.jar";
         },
         "destination=java/electron-backend.jar",
         "component \"x\" (destination java/electron-backend.jar): backend.jar is not a jar: the Java runtime "
         "cannot start it\n"},
        {"a backend published as an archive, which unpacks into a folder",
         [&] {
             // A ZIP and a jar share the same container format. What counts here is that the
             // component is unpacked as an archive, while the destination has to be one file that
             // Java can start.
             make_zip(served() / "backend.zip", "f('Main.class', b'c')");
             return served() / "backend.zip";
         },
         "destination=java/electron-backend.jar",
         "component \"x\" (destination java/electron-backend.jar): backend.zip is not a jar: the Java runtime "
         "cannot start it\n"},
        {"links that leave the component",
         [&] {
             // Three links, of which libz.so stays inside the component. The absolute one and the
             // one climbing with ".." lead out, hence 2. The warning lists data before
             // lib/libssl.so, although the archive holds them the other way round.
             make_tar_gz(served() / "ui.tar.gz", "f('lib/libz.so.1', b'z')\nsym('lib/libz.so', 'libz.so.1')\n"
                                                 "sym('lib/libssl.so', '/usr/lib/x86_64-linux-gnu/libssl.so.3')\n"
                                                 "sym('data', '../../shared/data')");
             return served() / "ui.tar.gz";
         },
         "destination=ui",
         "component \"x\": 2 symbolic links lead out of the component (data -> ../../shared/data, lib/libssl.so "
         "-> /usr/lib/x86_64-linux-gnu/libssl.so.3): they dangle on a machine without those files\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_published_with_warning(c.make(), "id=x,", c.component, c.warning);
    }
}

// Each archive's unpacked size goes into the manifest for the launcher's
// free-space check; a single file has none.
TEST_F(VdkReleaseArchives, PublishesEachArchivesUnpackedSize) {
    // Only file contents count: 1000 + 24 = 1024. The folder and the link add nothing.
    make_tar_gz(served() / "jre.tar.gz",
                "f('bin/java', b'j' * 1000, 0o755)\nd('lib')\nf('lib/modules', b'm' * 24)\nsym('lib/link', 'modules')");
    // 300 + 12 = 312 bytes over two files.
    make_zip(served() / "ui.zip", "f('index.html', b'i' * 300)\nf('js/app.js', b'a' * 12)");
    // The leading bytes are the signature of a ZIP, which is enough to avoid the "not a jar"
    // warning. The space after \x04 matters: a hex escape takes in every hex digit that follows,
    // so "\x04a" would be a different byte.
    write_file(served() / "backend.jar", "PK\x03\x04 a jar");
    auto result = publish_one({"id=jre,file=" + (served() / "jre.tar.gz").string() + ",destination=jre",
                               "id=ui,file=" + (served() / "ui.zip").string() + ",destination=ui",
                               "id=backend,file=" + (served() / "backend.jar").string() +
                                   ",destination=java/electron-backend.jar"},
                              served() / "out");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // An empty standard error also confirms that these layouts, with bin/java at the root and a
    // real jar signature, pass the path checks.
    EXPECT_EQ(result.err, "");
    const auto manifest = nlohmann::json::parse(read_file(served() / "out/version.json"));
    const auto& components = manifest["platforms"]["linux-x64"]["components"];
    // Components keep the order of the -c options: jre, ui, backend.
    EXPECT_EQ(components[0].at("unpackedSize"), 1024);
    EXPECT_EQ(components[1].at("unpackedSize"), 312);
    EXPECT_FALSE(components[2].contains("unpackedSize"));
}

TEST_F(VdkReleaseArchives, UrlsCarryTheContentDigestUnlessPlainUrlsAreAsked) {
    // Maps each component id to its url and checks on the way that the file behind each url was
    // written.
    auto urls_of = [](const fs::path& out) {
        const auto manifest = nlohmann::json::parse(read_file(out / "version.json"));
        std::map<std::string, std::string> urls;
        for (const auto& c : manifest["platforms"]["linux-x64"]["components"]) urls[c["id"]] = c["url"];
        for (const auto& [id, url] : urls) EXPECT_TRUE(fs::exists(out / url)) << url << " is not published";
        return urls;
    };
    write_file(tree() / "index.html", "first");
    write_file(tree() / "backend.jar", "jar");
    const fs::path ui = zip_of("ui.zip", {"index.html"});
    const std::vector<std::string> components = {"id=ui,file=" + ui.string() + ",destination=ui",
                                                 "id=backend,file=" + (tree() / "backend.jar").string() +
                                                     ",destination=java/electron-backend.jar"};
    const fs::path out = served() / "release";
    ASSERT_EQ(publish_one(components, out, "1.0.0").exit_code, 0);
    const auto first = urls_of(out);
    // The name carries the first 16 hex digits of the file's SHA-256, which the test computes on
    // its own from the source file.
    EXPECT_EQ(first.at("ui"), "ui-" + sha256_hex_of_file(ui).substr(0, 16) + ".zip");
    EXPECT_EQ(first.at("backend"), "backend-" + sha256_hex_of_file(tree() / "backend.jar").substr(0, 16) + ".jar");

    // A changed file never reuses a url; an unchanged one keeps it.
    fs::remove(ui);
    write_file(tree() / "index.html", "second");
    // The old archive was removed first, since zip would have updated it in place. The result has
    // the same name but other content.
    zip_of("ui.zip", {"index.html"});
    // Publishes into the same folder as 1.0.0, as a vendor's next release would.
    ASSERT_EQ(publish_one(components, out, "1.1.0").exit_code, 0);
    const auto second = urls_of(out);
    EXPECT_NE(second.at("ui"), first.at("ui"));
    EXPECT_TRUE(std::regex_match(second.at("ui"), std::regex("ui-[0-9a-f]{16}\\.zip")));
    // The release number changed but the jar did not, so its url must depend on the content alone.
    EXPECT_EQ(second.at("backend"), first.at("backend"));

    const fs::path plain_out = served() / "plain";
    auto result = run_release_tool({"--release", "1.1.0", "--out", plain_out.string(), "--plain-urls", "-c",
                                    components[0], "-c", components[1]});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Without digests the urls are plain names, which stay the same when the content changes.
    EXPECT_EQ(urls_of(plain_out), (std::map<std::string, std::string>{{"backend", "backend.jar"}, {"ui", "ui.zip"}}));
}

TEST_F(VdkReleaseArchives, AZipGetsItsIndexBesideItAndBoundIntoTheManifest) {
    write_file(tree() / "index.html", "page");
    write_file(tree() / "js/app.js", "code");
    fs::permissions(tree() / "js/app.js", fs::perms(0755));
    // Naming "js" without recursion adds an entry for the folder itself, so the index has to
    // handle a folder as well as files.
    const fs::path ui = zip_of("ui.zip", {"index.html", "js", "js/app.js"});
    const fs::path jre = tar_gz_of("jre.tar.gz");
    const fs::path out = served() / "release";
    // Plain urls make the index name predictable: the ZIP's url with ".index.json" added.
    auto result = run_release_tool({"--release", "1.0.0", "--out", out.string(), "--plain-urls", "-c",
                                    "id=ui,file=" + ui.string() + ",destination=ui", "-c",
                                    "id=jre,file=" + jre.string() + ",destination=jre"});
    ASSERT_EQ(result.exit_code, 0) << result.err;

    const auto manifest = nlohmann::json::parse(read_file(out / "version.json"));
    const auto& components = manifest["platforms"]["linux-x64"]["components"];
    const fs::path index_file = out / "ui.zip.index.json";
    // Compares the whole object, so the digest and size must describe the index file as written,
    // and no further key may appear.
    EXPECT_EQ(components[0]["index"], (nlohmann::json{{"url", "ui.zip.index.json"},
                                                      {"sha256", sha256_hex_of_file(index_file)},
                                                      {"size", fs::file_size(index_file)}}));
    EXPECT_FALSE(components[1].contains("index")) << "a tar.gz has no index";
    auto index = parse_zip_index(read_file(index_file));
    ASSERT_TRUE(index) << index.error();
    // A folder entry has no data, so its digest is SHA-256 over zero bytes.
    const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // Entries follow the archive's order, and the folder's name ends in a slash. "page" and "code"
    // are 4 bytes each. Only js/app.js had its mode set in this test, and its 0755 shows that
    // execute bits reach the index.
    EXPECT_EQ(*index, (ZipIndex{{{"index.html", 4, sha256_hex_of_file(tree() / "index.html"), 0644},
                                 {"js/", 0, empty_digest, 0755},
                                 {"js/app.js", 4, sha256_hex_of_file(tree() / "js/app.js"), 0755}}}));
}

TEST_F(VdkRelease, RefusesWhatTheLauncherWouldRefuseAndWritesNothing) {
    const fs::path file = served() / "payload.bin";
    write_file(file, "payload");
    // A valid file part shared by most rows, so each fails for the one thing it varies.
    const std::string ok = "file=" + file.string();
    struct Case {
        std::vector<std::string> components;
        std::string message;
    };
    // Where two components are given, the rows separate two rules. The first repeats the id and
    // sets url=other, so that a clash of urls cannot be the cause. The later one has different ids
    // and destinations but the same file, so both components end up with the same url.
    const Case cases[] = {
        {{"id=../x," + ok + ",destination=x"}, "id"},
        {{"id=a/b," + ok + ",destination=x"}, "id"},
        {{"id=," + ok + ",destination=x"}, "id"},
        {{"id=a," + ok + ",destination=../../etc"}, "destination"},
        {{"id=a," + ok + ",destination=/etc/x"}, "destination"},
        {{"id=a," + ok + ",destination=temp"}, "destination"},
        {{"id=a," + ok + ",destination=state.json"}, "destination"},
        {{"id=a," + ok + ",destination=a", "id=a," + ok + ",destination=b,url=other"}, "given twice"},
        {{"id=a,file=/nonexistent,destination=a"}, "not a readable file"},
        {{"id=a," + ok + ",destination=a,url=../up"}, "url"},
        {{"id=a," + ok + ",destination=a", "id=b," + ok + ",destination=b"}, "used twice"},
        {{"id=a," + ok}, "missing \"destination\""},
        {{"id=a," + ok + ",destination=a,colour=red"}, "unknown key"},
        {{"id=a," + ok + ",destination=a,type=zip"}, "unknown type \"zip\""},
        {{"id=a," + ok + ",destination=a,type=archive"}, "names no archive kind"},
    };
    for (const auto& c : cases) {
        const fs::path out = served() / "refused";
        std::vector<std::string> arguments = {"--release", "1.0", "--out", out.string()};
        for (const auto& component : c.components) {
            arguments.push_back("-c");
            arguments.push_back(component);
        }
        // Called directly rather than through publish_one, which belongs to the archive fixture.
        auto result = run_release_tool(arguments);
        EXPECT_EQ(result.exit_code, 2) << c.components[0];
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The checks must all come before the first write: even the output folder itself may not
        // exist.
        EXPECT_FALSE(fs::exists(out)) << "nothing is written for a refused release";
    }
}

TEST_F(VdkRelease, AnUnforeseenFailureEndsWithAnErrorLineAndStatusOne) {
    const fs::path file = served() / "payload.bin";
    write_file(file, "payload");
    // Notes are carried as is, and a manifest cannot hold bytes that are not UTF-8.
    auto result = run_release_tool({"--release", "1.0", "--out", (served() / "out").string(), "-c",
                                    "id=a,file=" + file.string() + ",destination=a", "--release-notes",
                                    "broken \xFF notes"});
    // Status 1 is kept apart from 2, which the tests above expect when input is refused.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.starts_with("ERROR: ")) << result.err;
    // The first newline must also be the last character, so the message is exactly one line.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line";
}

TEST_F(VdkRelease, HelpExplainsTheComponentSyntax) {
    auto help = run_release_tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("destination=PATH"), std::string::npos) << help.out;
    // One keyword for each rule the help has to explain; searching for single words leaves the
    // wording free to change.
    for (const char* rule : {"launcher's own", "symbolic", "backslash", "skipped"}) {
        EXPECT_NE(help.out.find(rule), std::string::npos) << rule << "\n" << help.out;
    }
    // No --release is given, so the tool must stop with a usage error.
    auto missing = run_release_tool({"--out", "/nonexistent"});
    EXPECT_EQ(missing.exit_code, 2);
}

}  // namespace
}  // namespace vdk::test
