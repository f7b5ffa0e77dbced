/*
 * Passes the arguments unchanged to run_conversion, whose 0 or 1 becomes the exit status.
 */
#include "conversion_run.hpp"

int main(int argc, char** argv) { return run_conversion(argc, argv); }
