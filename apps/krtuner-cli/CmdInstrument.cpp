#include <cstdio>

#include "apps/krtuner-cli/Commands.h"

namespace cli {

int runInstrument(int, char**) {
    std::fprintf(stderr, "krtuner-cli instrument: not available in this build yet\n");
    return 69;
}

}  // namespace cli
