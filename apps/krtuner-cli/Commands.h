#pragma once
// The sub-commands of krtuner-cli. Each takes the arguments after its name and
// returns the process exit status.

namespace cli {

int runDetect(int argc, char** argv);
int runAnalyze(int argc, char** argv);
int runInspect(int argc, char** argv);
int runFx(int argc, char** argv);
int runPresets(int argc, char** argv);
int runRender(int argc, char** argv);
int runListen(int argc, char** argv);
int runPlay(int argc, char** argv);
int runDevices(int argc, char** argv);
int runInstrument(int argc, char** argv);

}  // namespace cli
