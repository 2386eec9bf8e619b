// A module that loads but offers none of a driver's exports.
extern "C" int EmptyModuleAnswer() {
    return 42;
}
