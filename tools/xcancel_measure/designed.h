// designed.h - the designed canceller's figures (xcancel_measure --designed).
#pragma once

#include <vector>

// Prints the table for each angle; 0 on success.
int MeasureDesigned(int rate, const std::vector<int>& angles, bool low_latency);
