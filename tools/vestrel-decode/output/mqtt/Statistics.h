#pragma once

#include "Summary.h"

#include <string>

// The bus's figures for the stats topic: flat and numeric, as exporters to Prometheus take
// them. uptime in seconds; the link's own counts beside the decoder's.
std::string statisticsJson(const Summary& summary, double uptimeSeconds, unsigned long long eventsDropped,
                           unsigned long long brokerConnects);
