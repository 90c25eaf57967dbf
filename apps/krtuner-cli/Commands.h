#pragma once
// The commands of krtuner-cli. Each adds its subcommand to the command line
// and returns what runs it (see Cli.h); main.cpp lists them in help order.

#include "apps/krtuner-cli/Cli.h"

namespace cli {

Command addDetect(CLI::App& cli);
Command addListen(CLI::App& cli);
Command addPlay(CLI::App& cli);
Command addDevices(CLI::App& cli);
Command addInstrument(CLI::App& cli);
Command addRender(CLI::App& cli);
Command addFx(CLI::App& cli);
Command addAnalyze(CLI::App& cli);
Command addInspect(CLI::App& cli);
Command addPresets(CLI::App& cli);

}  // namespace cli
