// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "apps/krtuner-cli/Cli.h"

#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#include "apps/krtuner-cli/NoteNaming.h"
#include "host/AudioEngine.h"
#include "host/HostSupport.h"
#include "midi/MidiBusClient.h"
#include "platform/Log.h"
#include "platform/NumberText.h"
#include "platform/OutputSafety.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "tuner/ReferencePitch.h"

namespace cli {

namespace {

GlobalOptions& options() {
    static GlobalOptions o;
    return o;
}

struct HelpParts {
    std::string synopsis;
    std::string description;
};

std::map<const CLI::App*, HelpParts>& helpParts() {
    static std::map<const CLI::App*, HelpParts> parts;
    return parts;
}

// The help layout of the program: "usage: krtuner-cli NAME SYNOPSIS" first,
// then the description, the options, the options of every command and the
// footer.
class HelpFormat : public CLI::Formatter {
  public:
    HelpFormat() {
        label("Usage", "usage");
        label("Options", "options");
        label("Positionals", "arguments");
        label("Subcommands", "commands");
        label("REQUIRED", "required");
        column_width(26);
    }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        const auto p = helpParts().find(app);
        if (p == helpParts().end()) return CLI::Formatter::make_usage(app, name);
        if (app->get_parent() == nullptr) return "usage: krtuner-cli " + p->second.synopsis + "\n";
        std::string names = app->get_name();
        for (const CLI::App* a = app->get_parent(); a->get_parent() != nullptr; a = a->get_parent())
            names = a->get_name() + " " + names;
        return "usage: krtuner-cli " + names +
               (p->second.synopsis.empty() ? "" : " " + p->second.synopsis) + "\n";
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        std::stringstream out;
        out << make_usage(app, name);
        const auto p = helpParts().find(app);
        const std::string description =
            p != helpParts().end() ? p->second.description : app->get_description();
        if (!description.empty()) out << "\n" << description << "\n";
        out << make_groups(app, mode);
        out << make_subcommands(app, mode);
        if (p != helpParts().end() && app->get_parent() != nullptr)
            out << "\ncommon options (before or after the command's name):\n"
                   "  -v, --verbose           the debug log on standard error (as KRT_LOG=debug)\n"
                   "  --names SCHEME          note names: display (the tuner's screen: A5 is\n"
                   "                          MIDI 69, the default) or scientific (A4 is MIDI "
                   "69);\n"
                   "                          default: the \"notenaming\" setting\n";
        if (!app->get_footer().empty()) out << "\n" << app->get_footer() << "\n";
        return out.str();
    }

    // Option names followed by their value's name, without type badges.
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_size() == 0) return "";
        return " " + opt->get_type_name();
    }

    std::string make_group(std::string group, bool isPositional,
                           std::vector<const CLI::Option*> opts) const override {
        for (auto& c : group) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return CLI::Formatter::make_group(group, isPositional, opts);
    }

    std::string make_option(const CLI::Option* opt, bool isPositional) const override {
        return entry(make_option_name(opt, isPositional) + make_option_opts(opt),
                     make_option_desc(opt));
    }

    std::string make_subcommand(const CLI::App* sub) const override {
        return entry(sub->get_display_name(true), sub->get_description());
    }

  private:
    // "  NAME  description" with the description wrapped at 79 columns under
    // its own column.
    static std::string entry(const std::string& name, const std::string& description) {
        constexpr size_t kColumn = 26, kWidth = 79;
        std::string out = "  " + name;
        std::istringstream words(description);
        std::string word, line;
        bool first = true;
        auto flush = [&] {
            if (first && out.size() + 1 >= kColumn) out += "\n";
            if (first && out.size() < kColumn) out.resize(kColumn, ' ');
            if (!first) out += std::string(kColumn, ' ');
            out += line + "\n";
            line.clear();
            first = false;
        };
        while (words >> word) {
            if (!line.empty() && kColumn + line.size() + 1 + word.size() > kWidth) flush();
            line += (line.empty() ? "" : " ") + word;
        }
        if (!line.empty() || first) flush();
        return out;
    }
};

std::shared_ptr<HelpFormat> helpFormat() {
    static auto f = std::make_shared<HelpFormat>();
    return f;
}

}  // namespace

CLI::App* addCommand(CLI::App& cli, const std::string& name, const std::string& summary,
                     const std::string& synopsis, const std::string& description,
                     const std::string& footer) {
    // The summary lists the command in the top-level help; the long
    // description is the command's own.
    CLI::App* app = cli.add_subcommand(name, summary);
    helpParts()[app] = {synopsis, description};
    app->formatter(helpFormat());
    app->footer(footer);
    app->set_help_flag("-h,--help", "this text");
    app->group("commands");
    // Options of every command (--verbose) are the top level's.
    app->fallthrough();
    return app;
}

CLI::App* addAction(CLI::App* command, const std::string& name, const std::string& summary,
                    const std::string& synopsis, const std::string& description) {
    CLI::App* app = command->add_subcommand(name, summary);
    helpParts()[app] = {synopsis, description};
    app->formatter(helpFormat());
    app->set_help_flag("-h,--help", "this text");
    // The command's options (--json) and every command's (--verbose) hold here too.
    app->fallthrough();
    return app;
}

void addActions(CLI::App* command, const std::vector<ActionHelp>& actions, std::string* action,
                std::vector<std::string>* operands, const std::string& more) {
    for (const ActionHelp& a : actions) {
        std::string synopsis = a.operands;
        synopsis += synopsis.empty() ? "[--json]" : " [--json]";
        std::string description = std::string(a.summary) + ".\n";
        if (*a.operands) description += "\n" + std::string(a.operands) + ": " + a.operandHelp + ".\n";
        description += "\nexample:\n  " + std::string(a.example);
        if (!more.empty()) description += "\n\n" + more;
        CLI::App* sub = addAction(command, a.name, a.summary, synopsis, description);
        CLI::Option* option = sub->add_option("OPERANDS", *operands)->type_name(a.operands);
        if (!*a.operands) option->group("");  // takes none: not listed
        sub->callback([action, name = std::string(a.name)] { *action = name; });
    }
}

std::string helpText(const CLI::App* app) {
    return app->help();
}

CLI::Option* addNumber(CLI::App* app, const std::string& name, Number* out, const std::string& help,
                       const std::string& typeName) {
    CLI::Validator number(
        [](std::string& text) -> std::string {
            const auto v = krt::parseWholeDouble(text);
            if (v && std::isfinite(*v)) return "";
            return "'" + text + "' is not a number";
        },
        "", "number");
    return app
        ->add_option_function<std::string>(
            name,
            [out](const std::string& text) {
                out->value = krt::parseWholeDouble(text).value_or(0.0);
                out->given = true;
            },
            help)
        ->check(number)
        ->type_name(typeName);
}

CLI::Option* addText(CLI::App* app, const std::string& name, Text* out, const std::string& help,
                     const std::string& typeName) {
    return app
        ->add_option_function<std::string>(
            name,
            [out](const std::string& text) {
                out->value = text;
                out->given = true;
            },
            help)
        ->type_name(typeName);
}

namespace {

CLI::Validator apiCheck(const std::string& what, std::string (*problem)(const std::string&)) {
    return CLI::Validator([problem](std::string& text) { return problem(text); }, "", what);
}

}  // namespace

void addAudioApiOption(CLI::App* app, Text* out) {
    addText(app, "--api", out,
            "audio API: jack, pulse or alsa (default: JACK when a JACK server runs, else "
            "PulseAudio, else ALSA; also KRTUNER_AUDIO_API or the \"audioapi\" setting)",
            "A")
        ->check(apiCheck("audio API", krt::host::audioApiProblem));
}

CLI::Option* addMidiApiOption(CLI::App* app, Text* out) {
    return addText(app, "--midi-api", out,
            "MIDI API: jack or alsa (default: JACK when a JACK server runs, else ALSA; also "
            "KRTUNER_MIDI_API or the \"midiapi\" setting)",
            "M")
        ->check(apiCheck("MIDI API", krt::host::midiApiProblem));
}

void addSoundOption(CLI::App* app, Text* out) {
    addText(app, "--sound", out,
            "the sound to play: a category of the sample library (see 'sounds'); default: the "
            "stored choice, else the first",
            "NAME");
}

const GlobalOptions& globalOptions() {
    return options();
}

void setTopLevel(CLI::App& cli, const std::string& synopsis) {
    helpParts()[&cli] = {synopsis, cli.get_description()};
    cli.formatter(helpFormat());
}

void addGlobalOptions(CLI::App& cli) {
    cli.add_flag("-v,--verbose", options().verbose,
                 "show the debug log on standard error (as KRT_LOG=debug)");
    cli.add_option("--names", options().names,
                   "note names: display (the tuner's screen, A5 = MIDI 69; the default) or "
                   "scientific (A4 = MIDI 69); default: the \"notenaming\" setting")
        ->check(CLI::IsMember({"display", "scientific"}).description(""))
        ->type_name("SCHEME");
}

void applyGlobalOptions() {
    if (options().verbose) krt::setLogLevel(krt::LogLevel::Debug);
    const auto chosen = noteNamingByName(options().names);
    setNoteNaming(chosen ? *chosen : storedNoteNaming());
}

krt::host::EngineChoice chosenEngineOptions(const std::string& command, const Text& api,
                                            const Text& midiApi, const Text& device, bool input) {
    krt::host::DeviceRequest request;
    request.audioApi = api.get();
    request.midiApi = midiApi.get();
    (input ? request.inputDevice : request.outputDevice) = device.get();
    krt::host::EngineChoice choice =
        krt::host::chooseEngineOptions(request, krt::host::storedDevicesOnDisk());
    // Only the direction the command uses is worth a word.
    const std::string unused = input ? "stored output" : "stored input";
    for (const std::string& notice : choice.notices)
        if (notice.find(unused) == std::string::npos)
            std::fprintf(stderr, "krtuner-cli %s: %s\n", command.c_str(), notice.c_str());
    return choice;
}

std::string settingsFilePath() {
    return krt::paths::join(krt::paths::join(krt::paths::documentsDirectory(), "Settings"),
                            "main.plist");
}

std::string settingsFileProblem() {
    const std::string path = settingsFilePath();
    if (!krt::paths::exists(path)) return "";
    if (!krt::paths::isRegularFile(path)) return "it is not a file";
    std::string error;
    if (krt::asDictionary(krt::plist::readFile(path, &error))) return "";
    return error.empty() ? "it does not hold settings" : error;
}

std::string settingsResetHint() {
    return "'krtuner-cli settings reset' moves it aside (nothing is deleted) and starts from "
           "the defaults";
}

bool settingsReadable(const std::string& command) {
    static std::optional<std::string> problem;
    if (!problem) {
        problem = settingsFileProblem();
        if (!problem->empty())
            warn(command, "the settings file " + settingsFilePath() + " cannot be read (" +
                              *problem + "); using the defaults. " + settingsResetHint());
    }
    return problem->empty();
}

std::function<void(const std::string&)> audioMessages(const std::string& command,
                                                      const Text& option,
                                                      const std::string& device, const char* key,
                                                      const std::string& lead) {
    const bool stored = !option.given && !device.empty();
    auto named = std::make_shared<bool>(false);
    return [=](const std::string& message) {
        std::fprintf(stderr, "%skrtuner-cli %s: %s\n", lead.c_str(), command.c_str(),
                     message.c_str());
        // Only an error about that device: a server that goes away is not its fault.
        if (stored && !*named && message.find(device) != std::string::npos) {
            *named = true;
            std::fprintf(stderr,
                         "krtuner-cli %s: the device '%s' is the stored setting \"%s\" "
                         "('krtuner-cli settings set %s default' goes back to the default "
                         "device; --device chooses another)\n",
                         command.c_str(), device.c_str(), key, key);
        }
    };
}

double storedReferencePitch(const std::string& command) {
    // Read without creating the settings file: rendering and playing leave a
    // fresh home as it was.
    const double fallback = krt::kDefaultReferencePitch;
    if (!settingsReadable(command)) return fallback;
    const krt::ObjectPtr value = krt::host::storedSetting("referencepitch");
    if (!value) return fallback;
    const float stored = value->floatValue();
    if (krt::isReferencePitch(stored)) return stored;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the stored reference pitch %g Hz (setting \"referencepitch\") is unusable, "
                  "using %.1f Hz",
                  double(stored), fallback);
    warn(command, text);
    return fallback;
}

CLI::Option* addReferenceOption(CLI::App* app, Number* out) {
    return addNumber(app, "--reference", out,
                     "reference pitch (the A of MIDI 69), " + krt::referencePitchRangeText() +
                         "; default: the stored setting (440.0 when unset)",
                     "HZ");
}

std::optional<double> chosenReferencePitch(const Number& given, const std::string& command) {
    const std::optional<double> reference = given.get();
    if (!reference) return storedReferencePitch(command);
    if (krt::isReferencePitch(*reference)) return reference;
    char got[32];
    std::snprintf(got, sizeof got, "%g", *reference);
    fail(command, 2,
         "--reference must be from " + krt::referencePitchRangeText() + " (got " + got + ")");
    return std::nullopt;
}

namespace {
std::string& failure() {
    static std::string text;
    return text;
}
}  // namespace

const std::string& lastFailure() {
    return failure();
}

int fail(const std::string& command, int status, const std::string& message) {
    failure() = message;
    std::fprintf(stderr, "krtuner-cli %s: %s\n", command.c_str(), message.c_str());
    return status;
}

void warn(const std::string& command, const std::string& message) {
    if (krt::logLevel() == krt::LogLevel::Quiet) return;
    std::fprintf(stderr, "krtuner-cli %s: %s\n", command.c_str(), message.c_str());
}

void warnAboutPeaks(const std::string& command, float peak) {
    if (!(peak > 1.0f)) return;
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(double(peak)));
    warn(command, std::string("the output peaks above 0 dBFS (") + text +
                      "); the float file keeps it, but it will clip when converted to integer "
                      "samples");
}

bool outputAllowed(const std::string& command, const std::string& output,
                   const std::vector<std::string>& inputFiles,
                   const std::vector<std::string>& inputFolders) {
    const std::string refusal = krt::outputRefusal(output, inputFiles, inputFolders);
    if (refusal.empty()) return true;
    fail(command, 1, refusal);
    return false;
}

}  // namespace cli
