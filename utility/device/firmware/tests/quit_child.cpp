// A program that opens a firmware session on the package it is given and then quits at once through
// the emergency export, as a host program does when its user cancels hard.
#include "romwriter.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    RCCVKCCCAPIAttach();
    RomwriterSession* session = nullptr;
    RCCInitialize(argv[1], &session);
    std::printf("session %s\n", session ? "made" : "none");
    std::fflush(stdout);
    RCCEmergencyQuit();
    return 0; // not reached
}
