// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The bash completion, sourced from the source tree and asked as bash asks it:
// settings keys and each key's values, preset names (which hold blanks),
// sound names and note names.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"

namespace {

namespace fs = std::filesystem;

std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// What the completion offers for the words typed so far (the last one being
// completed), one candidate a line.
std::string complete(const std::string& home, const std::string& words) {
    // This source's name is relative to the build folder when the compiler was
    // given a relative path.
    fs::path source(__FILE__);
    if (source.is_relative()) source = fs::path(KRT_BUILD_DIR) / source;
    const std::string script =
        (source.parent_path() / "../../apps/krtuner-cli/packaging/krtuner-cli.bash")
            .lexically_normal()
            .string();
    return shell("KRT_LOG=quiet KRTUNER_HOME=" + home + " bash -c 'source " + script +
                 "; complete_words() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                 "_krtuner_cli; printf \"%s\\n\" \"${COMPREPLY[@]}\"; }; complete_words " +
                 KRT_CLI_PATH + " " + words + "' 2>&1");
}

}  // namespace

TEST(Completion, KeysValuesPresetsSoundsAndNotes) {
    TempHome home;
    struct Case {
        std::string words;
        std::string offered;  // the whole answer, or a line of it with `part`
        bool part;
    };
    const std::vector<Case> cases = {
        {"settings \"\"", "list\nget\nset\nreset", false},
        {"settings get audioi", "audioinput", false},
        {"settings set audioo", "audiooutput", false},
        {"settings set midii", "midiinput", false},
        {"settings set noteoption \"\"", "detect\npalette\nchromatic\ndefault", false},
        {"settings set noteintervalshift \"\"", "12\n5\n7\ndefault", false},
        {"settings set inputboost t", "true", false},
        {"settings set notenaming s", "scientific", false},
        {"settings set midiinput no", "none", true},
        {"settings set audioapi p", "pulse", false},
        {"settings set sound Or", "Organ", false},
        {"presets show Ukelele", "Ukelele\\ -\\ Standard\\ C", true},
        {"presets select \"Guitar - D\"", "Guitar\\ -\\ Drop\\ D", true},
        {"presets delete de", "default", true},
        {"presets set E4 A", "A4", true},
        {"presets set E4 no", "none", false},
        {"play C#", "C#5", true},
        {"play A5 --sound G", "Guitar", false},
        {"render out.wav --notes E", "E4", true},
        {"help pre", "presets", false},
        {"settings get temperamentr", "temperamentroot", false},
        {"settings set stre", "stretch", false},
        {"settings set temperament quarter", "quarter-comma-meantone", false},
        {"settings set temperamentroot E", "Eb\nE", false},
        {"settings set stretch t", "true", false},
        {"detect take.wav --temperament werck", "werckmeister-iii", false},
        {"trace --temperament vall", "vallotti", false},
        {"render out.wav --root F", "F\nF#", false},
        {"play A4 --temperament young-ii --root B", "Bb\nB", false},
    };
    for (const Case& c : cases) {
        const std::string got = complete(home.path(), c.words);
        if (c.part) {
            EXPECT_NE(("\n" + got + "\n").find("\n" + c.offered + "\n"), std::string::npos)
                << c.words << ":\n" << got;
        } else {
            EXPECT_EQ(got, c.offered) << c.words;
        }
    }
}
