// A shared object that is not a module: it has no export table.
extern "C" __attribute__((visibility("default"))) int NotAModule() { return 1; }
