// The identity of a build other than this one, for a module the loader must refuse.
extern "C" const char* brix_module_build_id() {
    return "another-build";
}
