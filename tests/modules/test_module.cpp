// A module for the loader's tests: one entry function; the build identity comes from the file
// linked beside it (this build's, or another's).
extern "C" const char* brix_test_entry() {
    return "test module";
}
