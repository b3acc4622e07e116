#pragma once

// The program's entry sequence: single-instance check, log start, data module and windows,
// event loop, log end. Returns the process exit code.
int RunPelloranti(int argc, char *argv[]);
