// The frame both report benchmarks share: one argument naming a setup file, loaded into a
// TDatabazeSetup; exceptions end the program with their message.
#pragma once

#include <cstdio>
#include <exception>

#include "app/core/setup_xml.h"

// Runs `body` with the setup that argv[1] names and returns its exit code; 2 on a wrong
// command line, 1 when loading or the body throws.
template <class Body>
int RunWithSetup(int argc, char** argv, Body body) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SETUP_XML\n", argv[0]);
    return 2;
  }
  try {
    TDatabazeSetup setup;
    ruv::app::LoadSetupXml(argv[1], setup);
    return body(setup);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
