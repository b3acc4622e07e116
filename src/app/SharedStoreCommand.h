#pragma once

// The command line option that sets up the shared store instead of starting the program.
inline constexpr const char *SetupSharedStoreOption = "--setup-shared-store";

// Sets up the PostgreSQL database named in the [Database] section of Pelloranti.ini in the
// working folder and imports the recipe.db found there; says what it did on the standard output
// (what failed on the standard error) and in the log. Returns the process exit code.
int RunSharedStoreSetup(int argc, char *argv[]);
