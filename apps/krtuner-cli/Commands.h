#pragma once
// The sub-commands of krtuner-cli. Each takes the arguments after its name and
// returns the process exit status.

#include <optional>
#include <string>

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
int runTrace(int argc, char** argv);

// What `trace` draws: frames of IN's circle trace at moments of the recording.
struct TraceOptions {
    std::string input;
    std::string output;  // OUT.png, or the pattern OUT-0001.png, ... for several frames
    int width = 1280;
    int height = 800;
    std::optional<double> at;  // default: 1 s, or the end of a shorter recording
    int frames = 1;
    double interval = 0.1;
    float referencePitch = 440.0f;
};
// Runs IN through the tuning loop and writes the frames; the exit status.
int traceRecording(const TraceOptions& options);

}  // namespace cli
