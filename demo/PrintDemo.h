// The printer part of the demo: the same command output as text and as JSON.
#pragma once

void printDemo();
