/*
 * Hands the command line to mg::app::run, whose result becomes the exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return mg::app::run(argc, argv); }
