#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runPresets(int, char**) {
    std::fprintf(stderr, "krtuner-cli presets: not available in this build yet\n");
    return 69;
}

}  // namespace cli
