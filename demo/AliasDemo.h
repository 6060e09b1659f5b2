// The alias and comment part of the demo: creates, updates and removes some, and shows
// what an observer heard and what the maps hold, in map order.
#pragma once

void aliasDemo();
