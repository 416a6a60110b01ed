// A dialog module built against some other executable: it needs a symbol that this one
// does not export, so it must not load at all.
extern "C" int VelquinSymbolNoExecutableHas(int);

extern "C" __attribute__((visibility("default"))) int VelquinRunDialog(int argc, char**) {
    return VelquinSymbolNoExecutableHas(argc);
}
