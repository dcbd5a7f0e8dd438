/*
 * Defines the shared state, ready with default capacities before any parse.
 */
#include "flashfile/state.h"

ParseState processState;
