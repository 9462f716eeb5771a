#pragma once
// Paths of the programs the tests start as other processes. Each test program that starts
// one gets a small generated source file in its build folder that defines the path (see
// velorin_program_path in cmake/Velorin.cmake); the macros the tests use name these
// variables, so that the compiled test sources do not depend on where the build lies and
// are shared by the compiler cache between checkouts.

extern const char* const velorinTableHelperPath;
extern const char* const velorinEngineProbePath;
extern const char* const velorinRemoteServerPath;
