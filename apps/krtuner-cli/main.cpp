// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// krtuner-cli: the tuner, the sample player and their tools without a window.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "apps/krtuner-cli/Cli.h"
#include "apps/krtuner-cli/Commands.h"
#include "apps/krtuner-cli/Json.h"
#include "platform/Licence.h"

#ifndef KRT_VERSION
#define KRT_VERSION "0.0.0"
#endif

namespace {

// The project's wording for CLI11's parse errors.
std::string explain(const CLI::ParseError& e, const CLI::App& cli) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        for (const std::string& extra : cli.remaining(true)) {
            if (extra.size() > 1 && extra[0] == '-') return "unknown option " + extra;
            return "unexpected argument '" + extra + "'";
        }
    }
    // "--tail: 1 required SECONDS missing"
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && what.find(" required ") != std::string::npos &&
        what.find(" missing") != std::string::npos)
        return "option " + what.substr(0, what.find(':')) + " needs a value";
    return what;
}

bool jsonAsked(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (!std::strcmp(argv[i], "--json")) return true;
    return false;
}

CLI::App* chosenCommand(CLI::App& cli) {
    for (CLI::App* sub : cli.get_subcommands({}))
        if (sub->parsed()) return sub;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli("KRTuner, a chromatic instrument tuner and reference-note sampler.",
                 "krtuner-cli");
    cli.set_version_flag("--version", "krtuner-cli " KRT_VERSION, "the program's version and licence");
    cli.set_help_flag("-h,--help", "this text");
    cli.require_subcommand(0, 1);
    cli::setTopLevel(cli, "COMMAND [OPTIONS] [ARGS]");
    cli.footer("Run 'krtuner-cli COMMAND --help' for the options of a command.");
    cli::addGlobalOptions(cli);

    const std::vector<cli::Command> commands = {
        cli::addDetect(cli),     cli::addListen(cli),  cli::addPlay(cli),
        cli::addDevices(cli),    cli::addInstrument(cli), cli::addRender(cli),
        cli::addFx(cli),         cli::addAnalyze(cli), cli::addInspect(cli),
        cli::addPresets(cli),    cli::addSettings(cli), cli::addSounds(cli),
        cli::addTrace(cli),      cli::addTemperaments(cli),
    };

    if (argc < 2) {
        std::fputs(cli.help().c_str(), stderr);
        return 2;
    }
    // "krtuner-cli help [COMMAND]" as in git and many others.
    if (!std::strcmp(argv[1], "help")) {
        if (argc == 2) {
            std::fputs(cli.help().c_str(), stdout);
            return 0;
        }
        for (const auto& c : commands) {
            if (c.app->get_name() != argv[2]) continue;
            // "help presets set": the action's help.
            const CLI::App* shown = c.app;
            if (argc > 3)
                for (const CLI::App* action : c.app->get_subcommands({}))
                    if (action->get_name() == argv[3]) shown = action;
            std::fputs(shown->help().c_str(), stdout);
            return 0;
        }
        std::fprintf(stderr, "krtuner-cli: unknown command '%s'\n\n", argv[2]);
        std::fputs(cli.help().c_str(), stderr);
        return 2;
    }

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        CLI::App* command = chosenCommand(cli);
        // An action's own help ("presets set --help").
        if (command != nullptr)
            for (CLI::App* action : command->get_subcommands({}))
                if (action->parsed()) command = action;
        std::fputs((command ? command->help() : cli.help()).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("krtuner-cli %s\n%s\n", KRT_VERSION, krt::kCopyrightAndLicence);
        return 0;
    } catch (const CLI::ParseError& e) {
        CLI::App* command = chosenCommand(cli);
        if (!command) {
            const auto extras = cli.remaining();
            if (!extras.empty() && extras[0][0] != '-')
                std::fprintf(stderr, "krtuner-cli: unknown command '%s'\n\n", extras[0].c_str());
            else
                std::fprintf(stderr, "krtuner-cli: %s\n\n", explain(e, cli).c_str());
            std::fputs(cli.help().c_str(), stderr);
            return 2;
        }
        const std::string message = explain(e, cli);
        // A tool that asked for JSON gets the error as JSON too.
        if (jsonAsked(argc, argv)) cli::printJson(cli::Json{{"ok", false}, {"error", message}});
        std::fprintf(stderr, "krtuner-cli %s: %s\n(see 'krtuner-cli %s --help')\n",
                     command->get_name().c_str(), message.c_str(), command->get_name().c_str());
        return 2;
    }
    cli::applyGlobalOptions();
    for (const auto& c : commands) {
        if (!c.app->parsed()) continue;
        const std::string name = c.app->get_name();
        // Whatever a library throws ends the command with a message, never an abort.
        int status = 1;
        try {
            status = c.run();
        } catch (const std::bad_alloc&) {
            cli::fail(name, 1, "out of memory");
        } catch (const std::exception& e) {
            cli::fail(name, 1, e.what());
        }
        // A tool that asked for JSON gets every error as JSON.
        if (status != 0 && jsonAsked(argc, argv) && !cli::jsonErrorPrinted())
            cli::printJson(cli::Json{
                {"ok", false},
                {"error", cli::lastFailure().empty()
                              ? name + " failed (exit status " + std::to_string(status) + ")"
                              : cli::lastFailure()}});
        return status;
    }
    std::fputs(cli.help().c_str(), stderr);
    return 2;
}
