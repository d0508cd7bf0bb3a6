// vdk-release: publishes a release of the launcher's components to a folder
// that any static web server or CDN can serve as the update base address.
#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <iostream>

#include "tools/vdk-release/archive_check.hpp"
#include "tools/vdk-release/component_argument.hpp"
#include "tools/vdk-release/content_url.hpp"
#include "tools/vdk-release/folder_signing.hpp"
#include "tools/vdk-release/release_manifest.hpp"
#include "tools/vdk-release/release_signing.hpp"
#include "tools/vdk-release/rollout_publish.hpp"
#include "tools/vdk-release/served_check.hpp"
#include "tools/vdk-release/upload_plan.hpp"

namespace {

// Exit status for a request turned down: bad arguments, an unusable signing setup, a release that
// fails its checks, or a candidate or signing step that returns an error.
constexpr int kRefused = 2;
// Exit status when publishing or writing the upload plan fails, when verify finds problems, and
// when an exception reaches main.
constexpr int kFailed = 1;

// The rollout options, shared by --candidate and `rollout`.
void add_rollout_options(CLI::App& app, vdk::release::RolloutOptions& rollout, bool schedule) {
    app.add_option("--percent", rollout.percent, "Share of the installs offered the candidate, 0 to 100");
    // `rollout` changes only the percentage, so the schedule options exist just for publishing
    // with --candidate.
    if (!schedule) return;
    app.add_option("--start", rollout.start,
                   "With --hours: the share rises from 0 % at this RFC 3339 time (\"2027-01-04T12:00:00Z\")");
    app.add_option("--hours", rollout.hours, "With --start: ... to 100 % this many hours later");
}

// rollout, promote and withdraw: one change to the candidate of an output folder.
struct CandidateCommand {
    explicit CandidateCommand(vdk::release::CandidateStep kind) : step(kind) {}
    // Points to the subcommand owned by the CLI::App; it is set on registration and asked after
    // parsing whether this command was given.
    CLI::App* command = nullptr;
    vdk::release::CandidateStep step;
    std::filesystem::path out;
    vdk::release::RolloutOptions rollout;
    vdk::release::SigningOptions signing;
};

// The options are bound by reference to the members of `command`, so the object must stay at its
// address until parsing is over.
void add_candidate_command(CLI::App& app, CandidateCommand& command, const char* name, const char* help) {
    command.command = app.add_subcommand(name, help);
    command.command->add_option("-o,--out", command.out, "The published folder")->required();
    if (command.step == vdk::release::CandidateStep::Rollout) {
        add_rollout_options(*command.command, command.rollout, false);
        // Required here only: when publishing with --candidate, the share may come from --start
        // and --hours instead.
        command.command->get_option("--percent")->required();
    }
    vdk::release::add_signing_options(*command.command, command.signing);
}

// Makes the signer, changes the candidate, then writes the upload plan anew for the changed
// folder. A step that fails ends the command, so the plan is not touched when the change was
// refused.
int run_candidate_command(const CandidateCommand& command) {
    auto signer = vdk::release::make_signer(command.signing);
    if (!signer) {
        std::cerr << "vdk-release: refused: " << signer.error() << "\n";
        return kRefused;
    }
    std::vector<std::string> notes;
    const auto changed = vdk::release::change_candidate(command.out, command.step, command.rollout, signer->get(), notes);
    // Notes are printed before the result is looked at, so whatever was noted ahead of a failure
    // still reaches the user.
    for (const auto& note : notes) std::cout << "vdk-release: " << note << "\n";
    if (!changed) {
        std::cerr << "vdk-release: refused: " << changed.error() << "\n";
        return kRefused;
    }
    if (auto planned = vdk::release::write_upload_plan(command.out); !planned) {
        std::cerr << "vdk-release: " << planned.error() << "\n";
        // The candidate is already changed at this point, which is why this is a failure and not a
        // refusal.
        return kFailed;
    }
    std::cout << "Changed the candidate of " << command.out.string() << " (" << command.command->get_name() << ")\n";
    return 0;
}

// sign: the folder's manifests signed afresh, nothing else published.
struct SignCommand {
    CLI::App* command = nullptr;
    std::filesystem::path out;
    vdk::release::SigningOptions signing;
};

void add_sign_command(CLI::App& app, SignCommand& sign) {
    sign.command = app.add_subcommand("sign", "Sign the manifests of a published folder afresh (a new serial and "
                                              "--expires-in) without publishing again");
    sign.command->add_option("-o,--out", sign.out, "The published folder")->required();
    vdk::release::add_signing_options(*sign.command, sign.signing);
    // sign_folder takes the signer by reference and cannot do without one, so the key is mandatory
    // for this command.
    sign.command->get_option("--sign-key")->required();
}

// Writes no upload plan of its own, unlike run_candidate_command, because sign_folder already
// does.
int run_sign_command(const SignCommand& sign) {
    auto signer = vdk::release::make_signer(sign.signing);
    if (!signer) {
        std::cerr << "vdk-release: refused: " << signer.error() << "\n";
        return kRefused;
    }
    if (auto signed_again = vdk::release::sign_folder(sign.out, **signer); !signed_again) {
        std::cerr << "vdk-release: refused: " << signed_again.error() << "\n";
        return kRefused;
    }
    std::cout << "Signed the manifests of " << sign.out.string() << " afresh (serial " << (*signer)->serial()
              << ")\n";
    return 0;
}

// verify: the release checked where it is served, one line per problem.
struct VerifyCommand {
    CLI::App* command = nullptr;
    vdk::release::VerifyOptions options;
    // Kept as a plain number of days for the command line; run_verify_command turns it into the
    // duration in `options`.
    unsigned margin_days = 7;
};

void add_verify_command(CLI::App& app, VerifyCommand& verify) {
    verify.command = app.add_subcommand(
        "verify", "Fetch a served release as a launcher would and report each problem (exit status 1 when any)");
    verify.command->add_option("base_url", verify.options.base_url, "The update base address")->required();
    verify.command->add_option("--key", verify.options.key_files,
                               "A release public key (PEM) the signatures must verify with (repeatable)");
    verify.command->add_option("--expiry-margin", verify.margin_days,
                               "Days before \"expires\" from which an expiry counts as near (default 7)");
}

// Tells three outcomes apart by exit status: 2 when the check itself returns an error, 1 when it
// ran and found problems, 0 when the list is empty. The problems go to standard output one per
// line, so a script can read them.
int run_verify_command(VerifyCommand& verify) {
    // The launcher's client logs as it goes (its proxy choice, retries):
    // standard output is left to the problems, standard error gets its
    // warnings only.
    auto client_log = spdlog::stderr_logger_mt("vdk-release");
    client_log->set_level(spdlog::level::warn);
    spdlog::set_default_logger(std::move(client_log));
    // The default of 7 days becomes 168 hours.
    verify.options.expiry_margin = std::chrono::hours(24 * verify.margin_days);
    auto problems = vdk::release::verify_served_release(verify.options);
    if (!problems) {
        std::cerr << "vdk-release: refused: " << problems.error() << "\n";
        return kRefused;
    }
    for (const auto& line : *problems) std::cout << "vdk-release: problem: " << line << "\n";
    if (!problems->empty()) return kFailed;
    std::cout << "Served right: " << verify.options.base_url << "\n";
    return 0;
}

// Declares the options, parses them and hands over to a subcommand if one was given. Otherwise it
// publishes: it fills the request, names the urls, checks the release and its archives, and only
// then writes the folder and its upload plan. The order matters, since each step uses what the
// earlier ones put into the request.
int run(int argc, char** argv) {
    CLI::App app{
        "Publish a release for the VELLORA VDK Client launcher.\n\n"
        "Writes version.json (and, with --launcher, launcher-version.json) into the output\n"
        "folder and copies every file there under its url, so the folder can be uploaded as\n"
        "it is to a static web server or CDN; point VDK_UPDATE_URL (or the build-time\n"
        "default) at the address where it is served.\n\n"
        "A ZIP component also gets its index, <url>.index.json, beside it: with it an\n"
        "installed launcher fetches only the entries that changed (a tar.gz component has\n"
        "no index: only a delta, see --previous, spares it a whole download).\n\n"
        "Before writing anything, every archive is installed with the launcher's own\n"
        "installer into a throwaway folder: one the launcher would refuse is refused here\n"
        "with the launcher's message (exit status 2). Where the launcher's rules change\n"
        "what users get, it warns on standard error and publishes all the same: symbolic\n"
        "links in a ZIP are installed as plain files holding the link text (a tar.gz\n"
        "keeps them), a backslash in a ZIP name splits it into folders, and tar entries\n"
        "that could leave the folder (a \"..\" component, a hard link out of it), FIFOs,\n"
        "devices and hard links to themselves are skipped.\n\n"
        "Example:\n"
        "  vdk-release --release 1.4.0 --out public \\\n"
        "    -c id=jre,file=dist/jre.tar.gz,destination=jre \\\n"
        "    -c id=backend,file=dist/backend.jar,destination=java/electron-backend.jar \\\n"
        "    -c id=app,file=dist/app.zip,destination=app \\\n"
        "    --launcher build/vellora-vdk-client --sign-key release.key\n\n"
        "A staged rollout: --candidate with --percent (or --start and --hours, or both)\n"
        "publishes the release as the candidate of the version.json already in --out,\n"
        "taken by that share of the installs; then `rollout --percent`, `promote` (every\n"
        "launcher takes it) or `withdraw` (its installs go back, by deltas written now).\n\n"
        "Every run writes upload-plan.txt into --out: the files in the order to upload them\n"
        "(payloads, then each signature with its manifest, version.json last), each with the\n"
        "Cache-Control to set. `sign` renews a folder's signatures and expiry; `verify URL`\n"
        "fetches the served release as a launcher would and prints one line per problem.\n",
        "vdk-release"};
    // The options below are bound by reference to these variables, so they must outlive the call
    // to parse, which fills them in.
    vdk::release::ReleaseRequest request;
    std::vector<std::string> component_texts;
    std::string launcher;
    // Not marked as required, since CLI11 would then demand it for `sign`, `verify` and the
    // candidate commands too. The same holds for --out and --component; all three are checked
    // after parsing.
    app.add_option("-r,--release", request.version, "Release version recorded by the launcher");
    app.add_option("-o,--out", request.out, "Output folder to publish");
    app.add_option("-c,--component", component_texts,
                   "A component, in manifest order, as comma-separated key=value pairs:\n"
                   "  id=ID               identifier (no '/', not '.' or '..')\n"
                   "  file=PATH           the file to publish\n"
                   "  destination=PATH    where it goes, relative to the install root\n"
                   "  type=archive|file   default: archive for .zip/.tar.gz/.tgz, else file\n"
                   "  url=URL             default: the file name with its content digest\n"
                   "                      (jre-<16 hex digits>.tar.gz), relative to the base\n"
                   "  version=TEXT        default: the release version");
    // Read into a plain string, where empty means that no launcher is published; it goes into the
    // request only when given.
    app.add_option("--launcher", launcher, "Launcher executable to publish in launcher-version.json");
    app.add_option("--launcher-url", request.launcher_url,
                   "Its url (default: its file name with its content digest)");
    bool plain_urls = false;
    app.add_flag("--plain-urls", plain_urls,
                 "Default urls are the bare file names, without the content digest (a changed file\n"
                 "then reuses its url, which a caching server may answer with the old content)");
    app.add_option("--previous", request.previous,
                   "An earlier output folder of vdk-release (repeatable; keeping the last three is\n"
                   "advised): a component that changed since gets a delta from it beside its file,\n"
                   "<url>.from-<16 hex digits of the old sha256>.delta, when that is under half its size");
    app.add_option("--release-date", request.release_date, "Release date, carried as is");
    app.add_option("--release-notes", request.release_notes, "Release notes, carried as is");
    vdk::release::SigningOptions signing;
    vdk::release::add_signing_options(app, signing);
    bool candidate = false;
    vdk::release::RolloutOptions rollout;
    app.add_flag("--candidate", candidate,
                 "Publish as the candidate of the release already in --out (with --percent, or\n"
                 "--start and --hours, or both: the smaller share counts)");
    add_rollout_options(app, rollout, true);
    using vdk::release::CandidateStep;
    // A fixed array keeps each command at its address after its options are bound; a container
    // that grows could move them. The order must match the three registrations below, which give
    // the steps their names.
    CandidateCommand commands[] = {CandidateCommand(CandidateStep::Rollout), CandidateCommand(CandidateStep::Promote),
                                   CandidateCommand(CandidateStep::Withdraw)};
    add_candidate_command(app, commands[0], "rollout", "Change the candidate's share (--percent)");
    add_candidate_command(app, commands[1], "promote", "Make the candidate the release every launcher takes");
    add_candidate_command(app, commands[2], "withdraw",
                          "Drop the candidate; its installs go back to the release, by deltas where small");
    SignCommand sign;
    add_sign_command(app, sign);
    VerifyCommand verify;
    add_verify_command(app, verify);
    try {
        app.parse(argc, argv);
        // Subcommands return from here, before the options that only publishing needs are asked
        // for.
        if (sign.command->parsed()) return run_sign_command(sign);
        if (verify.command->parsed()) return run_verify_command(verify);
        for (const auto& command : commands) {
            if (command.command->parsed()) return run_candidate_command(command);
        }
        for (const char* name : {"--release", "--out", "--component"}) {
            // Thrown inside the try block, so a missing option is reported in the same way as an
            // error CLI11 finds itself.
            if (app.get_option(name)->count() == 0) throw CLI::RequiredError(name);
        }
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the error message. It returns 0 for --help, which stays a
        // success; CLI11's various error codes all become the one status for a refusal.
        const int status = app.exit(e);
        return status == 0 ? 0 : kRefused;
    }
    // The flag alone decides whether this release becomes a candidate; the rollout options only
    // describe its share.
    if (candidate) request.candidate = rollout;

    // The components are added in the order of the command line, which becomes their order in the
    // manifest. The first argument that cannot be parsed ends the run, with its text quoted in the
    // message.
    for (const auto& text : component_texts) {
        auto component = vdk::release::parse_component_argument(text);
        if (!component) {
            std::cerr << "vdk-release: --component \"" << text << "\": " << component.error() << "\n";
            return kRefused;
        }
        request.components.push_back(*component);
    }
    if (!launcher.empty()) request.launcher = launcher;
    // Made before any check or write, so a bad signing setup is reported before archives are
    // unpacked or files published.
    auto signer = vdk::release::make_signer(signing);
    if (!signer) {
        std::cerr << "vdk-release: refused: " << signer.error() << "\n";
        return kRefused;
    }
    request.signer = *signer;
    // Has to follow the loop above and the launcher's assignment, because it fills in urls for
    // what the request holds by then. It also has to precede the checks, which must see the final
    // urls: an archive's kind is taken from its type and url.
    if (!plain_urls) vdk::release::name_urls_by_content(request);

    if (auto checked = vdk::release::check_release(request); !checked) {
        std::cerr << "vdk-release: refused: " << checked.error() << "\n";
        return kRefused;
    }
    // Comes after check_release, so the costly trial installs run only for a request that has
    // passed the cheaper checks.
    auto archives = vdk::release::check_component_archives(request);
    if (!archives) {
        std::cerr << "vdk-release: refused: " << archives.error() << "\n";
        return kRefused;
    }
    // Warnings go to standard error and do not stop the run; notes about what was published go to
    // standard output.
    for (const auto& warning : archives->warnings) std::cerr << "vdk-release: warning: " << warning << "\n";
    // Hands over the sizes measured in the trial installs, keyed by component id, so that
    // publish_release has them without unpacking anything again.
    request.unpacked_sizes = std::move(archives->unpacked_sizes);
    std::vector<std::string> notes;
    const auto published = vdk::release::publish_release(request, notes);
    // As with the candidate commands, the notes come out even when publishing failed partway.
    for (const auto& note : notes) std::cout << "vdk-release: " << note << "\n";
    if (!published) {
        std::cerr << "vdk-release: " << published.error() << "\n";
        return kFailed;
    }
    // Written last, when the folder holds the files of this release that the plan has to put in
    // order.
    if (auto planned = vdk::release::write_upload_plan(request.out); !planned) {
        std::cerr << "vdk-release: " << planned.error() << "\n";
        return kFailed;
    }
    std::cout << "Published release " << request.version << " with " << request.components.size()
              << " component(s) to " << request.out.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A failure nothing below expected still ends with a message and a status
    // a script can test, not with an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "ERROR: unknown failure\n";
    }
    // Reached only after one of the handlers above; a normal run returns its own status from
    // inside the try block.
    return kFailed;
}
