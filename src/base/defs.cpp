#include "base/defs.hpp"

namespace nimb {

Settings& settings() {
    static Settings instance;
    return instance;
}

}  // namespace nimb
