// The foreign test module's constructor ends the process: a test that goes on after the loader
// refused the module shows that none of its code ran.
#include <cstdlib>

[[gnu::constructor]] static void end_the_process() {
    std::abort();
}
